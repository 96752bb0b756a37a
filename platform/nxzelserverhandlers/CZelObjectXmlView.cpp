// The XML view of a framework object: a DOM document built and serialised on request.
#include "CZelObjectXmlView.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <string>
#include <utility>

#include "CZelXercesPlatform.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

using namespace xercesc;

constexpr const char* kSourcePath = "nxzelserverhandlers/CZelObjectXmlView";

[[noreturn]] void throwXmlFailure(const std::string& message, unsigned int line) {
    throw CZelException(eZelXmlFailure, EZelExceptionCode2String(eZelXmlFailure), message.c_str(),
                        kSourcePath, line, nullptr);
}

std::string toUtf8(const XMLCh* text) {
    TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

// The text as XML characters. what names the text in the error.
class CZelXmlChars {
  public:
    CZelXmlChars(const CZelString& text, const char* what) {
        // The library's texts end at the first NUL, so one would cut the
        // text short without a word.
        if (text.str().find('\0') != std::string::npos)
            throwXmlFailure(std::string("a NUL character in ") + what, __LINE__);
        try {
            m_text = std::make_unique<TranscodeFromStr>(
                reinterpret_cast<const XMLByte*>(text.c_str()), text.size(), "UTF-8");
        } catch (const XMLException&) {
            // The library's own message quotes the bad bytes; they are left out.
            throwXmlFailure(std::string("invalid UTF-8 in ") + what, __LINE__);
        }
    }
    const XMLCh* get() const noexcept { return m_text->str(); }

  private:
    std::unique_ptr<TranscodeFromStr> m_text;
};

// Keeps the first error the serializer reports, and stops it there.
class CZelSerializerErrors : public DOMErrorHandler {
  public:
    bool handleError(const DOMError& error) override {
        if (m_message.empty())
            m_message = toUtf8(error.getMessage());
        return false;
    }
    const std::string& message() const noexcept { return m_message; }

  private:
    std::string m_message;
};

void appendEntry(DOMDocument& document, DOMElement& root, const XMLCh* tag,
                 const CZelNameValue& entry, const char* what) {
    DOMElement* element = document.createElement(tag);
    root.appendChild(element);
    element->setAttribute(u"name", CZelXmlChars(entry.first, what).get());
    element->appendChild(document.createTextNode(CZelXmlChars(entry.second, what).get()));
}

std::string buildXmlText(const IZelObject& object) {
    ensureXercesStarted();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (implementation == nullptr)
        throwXmlFailure("no DOM implementation", __LINE__);

    CZelXercesPtr<DOMDocument> document(
        implementation->createDocument(nullptr, u"object", nullptr));
    DOMElement* root = document->getDocumentElement();
    root->setAttribute(u"class", CZelXmlChars(object.getClassName(), "the class name").get());
    for (const CZelNameValue& meta : object.getMetaInfos())
        appendEntry(*document, *root, u"meta", meta, "meta information");
    for (const CZelNameValue& field : object.getFields())
        appendEntry(*document, *root, u"field", field, "a field");

    CZelXercesPtr<DOMLSSerializer> serializer(implementation->createLSSerializer());
    DOMConfiguration* config = serializer->getDomConfig();
    config->setParameter(XMLUni::fgDOMXMLDeclaration, false);
    config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false);
    CZelSerializerErrors errors;
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&errors));

    CZelXercesText text(
        serializer->writeToString(document.get(), XMLPlatformUtils::fgMemoryManager));
    if (!text)
        throwXmlFailure(errors.message().empty()
                            ? std::string("the object cannot be written as XML")
                            : "the object cannot be written as XML: " + errors.message(),
                        __LINE__);
    return toUtf8(text.get());
}

class CZelObjectXmlView final
    : public nxatlCComSimpleObject<CZelObjectXmlView, IZelObjectXmlView, IID_IZelObjectXmlView> {
  public:
    explicit CZelObjectXmlView(nxatlCComPtr<IZelObject> object) : m_object(std::move(object)) {}

    CZelString getXmlText() override {
        try {
            return CZelString(buildXmlText(*m_object));
        } catch (const DOMException& e) {
            throwXmlFailure("DOM error " + std::to_string(e.code) + ": " + toUtf8(e.getMessage()),
                            __LINE__);
        } catch (const OutOfMemoryException&) {
            throwXmlFailure("out of memory while writing XML", __LINE__);
        } catch (const XMLException& e) {
            throwXmlFailure("XML error: " + toUtf8(e.getMessage()), __LINE__);
        }
    }

  private:
    nxatlCComPtr<IZelObject> m_object;
};

}  // namespace

nxatlCComPtr<IZelObjectXmlView> CreateZelObjectXmlView(nxatlCComPtr<IZelObject> object) {
    if (!object)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "an XML view needs an object", kSourcePath, __LINE__, nullptr);
    return nxatlCComPtr<IZelObjectXmlView>(new CZelObjectXmlView(std::move(object)));
}

}  // namespace nxzel
