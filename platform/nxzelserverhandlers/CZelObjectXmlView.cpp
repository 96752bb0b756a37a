// The XML view of a framework object: a DOM document built and serialised on request.
#include "CZelObjectXmlView.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>
#include <string_view>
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

// Whether the bytes are UTF-8 in shortest form and every character is one
// that XML 1.0 allows, so the text is written as it is and a parser gives
// the same bytes back. Tab, newline and carriage return are allowed: the
// serializer writes them as character references where a parser would
// normalise them (in attribute values, and carriage return in text).
bool carriesAsXmlText(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        char32_t code = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1Fu;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07u;
            length = 4;
        } else {
            return false;  // a continuation byte, an overlong lead or beyond U+10FFFF
        }
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;  // overlong or out of range
        const bool xmlChar = code == 0x9 || code == 0xA || code == 0xD ||
                             (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
        if (!xmlChar)
            return false;  // NUL, other controls, surrogates, U+FFFE, U+FFFF
        i += length;
    }
    return true;
}

// The bytes in base64 (RFC 4648 alphabet, padded, no line breaks) as XML
// characters.
std::u16string base64Of(std::string_view bytes) {
    XMLSize_t length = 0;
    CZelXercesBytes encoded(Base64::encode(reinterpret_cast<const XMLByte*>(bytes.data()),
                                           bytes.size(), &length,
                                           XMLPlatformUtils::fgMemoryManager));
    if (!encoded)
        throwXmlFailure("the bytes cannot be encoded in base64", __LINE__);
    std::u16string text;
    text.reserve(length);
    for (XMLSize_t i = 0; i < length; ++i) {
        const XMLByte c = encoded.get()[i];
        if (c != '\n')  // the library folds its output into lines
            text.push_back(static_cast<char16_t>(c));
    }
    return text;
}

// A text as the XML view writes it: the characters themselves when XML can
// carry them, otherwise their base64 form, which the element or attribute
// marks.
class CZelXmlText {
  public:
    explicit CZelXmlText(const CZelString& text) {
        if (carriesAsXmlText(text.str())) {
            m_asIs = std::make_unique<TranscodeFromStr>(
                reinterpret_cast<const XMLByte*>(text.c_str()), text.size(), "UTF-8");
        } else {
            m_base64 = base64Of(text.str());
        }
    }
    bool isBase64() const noexcept { return !m_asIs; }
    const XMLCh* get() const noexcept { return m_asIs ? m_asIs->str() : m_base64.c_str(); }

  private:
    std::unique_ptr<TranscodeFromStr> m_asIs;
    std::u16string m_base64;
};

// Sets attribute name, or name + "-base64" with the encoded form.
void setTextAttribute(DOMElement& element, const XMLCh* name, const XMLCh* base64Name,
                      const CZelString& value) {
    const CZelXmlText text(value);
    element.setAttribute(text.isBase64() ? base64Name : name, text.get());
}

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
                 const CZelNameValue& entry) {
    DOMElement* element = document.createElement(tag);
    root.appendChild(element);
    setTextAttribute(*element, u"name", u"name-base64", entry.first);
    const CZelXmlText value(entry.second);
    if (value.isBase64())
        element->setAttribute(u"encoding", u"base64");
    element->appendChild(document.createTextNode(value.get()));
}

std::string buildXmlText(const IZelObject& object) {
    ensureXercesStarted();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (implementation == nullptr)
        throwXmlFailure("no DOM implementation", __LINE__);

    CZelXercesPtr<DOMDocument> document(
        implementation->createDocument(nullptr, u"object", nullptr));
    DOMElement* root = document->getDocumentElement();
    setTextAttribute(*root, u"class", u"class-base64", object.getClassName());
    for (const CZelNameValue& meta : object.getMetaInfos())
        appendEntry(*document, *root, u"meta", meta);
    for (const CZelNameValue& field : object.getFields())
        appendEntry(*document, *root, u"field", field);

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
