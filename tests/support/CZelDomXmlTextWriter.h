// The reference writer of an object's XML view text: a DOM document written by DOMLSSerializer.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"

namespace zeltest {

// For tests and benchmarks only. Writes the same text as the view's own
// writer (see IZelObjectXmlView) by the slow road the view took before it
// streamed: a DOM document is built for each call and serialised by
// DOMLSSerializer into UTF-16, which is then transcoded to UTF-8. It keeps
// its own copy of the rule that sends a text to base64, so it checks the
// view's writer rather than repeating it. Starts the XML library on the
// first call (counted, so it lives beside the view's own start). Throws
// std::runtime_error when the library fails. Any thread may call.
class CZelDomXmlTextWriter {
  public:
    static std::string write(const nxzel::IZelObject& object) {
        started();
        using namespace xercesc;
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
        if (implementation == nullptr)
            throw std::runtime_error("no DOM implementation");
        Owned<DOMDocument> document(implementation->createDocument(nullptr, u"object", nullptr));
        DOMElement* root = document->getDocumentElement();
        setTextAttribute(*root, u"class", u"class-base64", object.getClassName());
        for (const nxzel::CZelNameValue& meta : object.getMetaInfos())
            appendEntry(*document, *root, u"meta", meta);
        for (const nxzel::CZelNameValue& field : object.getFields())
            appendEntry(*document, *root, u"field", field);

        Owned<DOMLSSerializer> serializer(implementation->createLSSerializer());
        DOMConfiguration* config = serializer->getDomConfig();
        config->setParameter(XMLUni::fgDOMXMLDeclaration, false);
        config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false);
        XMLCh* text = serializer->writeToString(document.get(), XMLPlatformUtils::fgMemoryManager);
        if (text == nullptr)
            throw std::runtime_error("the DOM serializer failed");
        std::string utf8 = toUtf8(text);
        XMLPlatformUtils::fgMemoryManager->deallocate(text);
        return utf8;
    }

    // Whether the bytes are UTF-8 in shortest form of characters that XML
    // 1.0 allows; any other text goes in base64.
    static bool carriesAsXmlText(std::string_view bytes) {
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
                return false;
            }
            if (bytes.size() - i < length)
                return false;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(bytes[i + k]);
                if ((next & 0xC0u) != 0x80u)
                    return false;
                code = (code << 6) | (next & 0x3Fu);
            }
            if ((length == 3 && code < 0x800) ||
                (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
                return false;
            const bool xmlChar = code == 0x9 || code == 0xA || code == 0xD ||
                                 (code >= 0x20 && code <= 0xD7FF) ||
                                 (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
            if (!xmlChar)
                return false;
            i += length;
        }
        return true;
    }

  private:
    struct Releaser {
        template <class T>
        void operator()(T* object) const noexcept {
            object->release();
        }
    };
    template <class T>
    using Owned = std::unique_ptr<T, Releaser>;

    // One counted start for the program, stopped when it ends.
    static void started() {
        struct Started {
            Started() { xercesc::XMLPlatformUtils::Initialize(); }
            ~Started() { xercesc::XMLPlatformUtils::Terminate(); }
        };
        static Started once;
    }

    static std::string toUtf8(const XMLCh* text) {
        xercesc::TranscodeToStr utf8(text, "UTF-8");
        return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
    }

    // The text as UTF-16, or its base64 form (no line breaks) when XML
    // cannot carry it; base64 tells which.
    static std::u16string xmlText(const nxzel::CZelString& text, bool& base64) {
        base64 = !carriesAsXmlText(text.str());
        if (!base64) {
            xercesc::TranscodeFromStr chars(reinterpret_cast<const XMLByte*>(text.c_str()),
                                            text.size(), "UTF-8");
            return std::u16string(chars.str(), chars.length());
        }
        XMLSize_t length = 0;
        XMLByte* encoded =
            xercesc::Base64::encode(reinterpret_cast<const XMLByte*>(text.c_str()), text.size(),
                                    &length, xercesc::XMLPlatformUtils::fgMemoryManager);
        if (encoded == nullptr)
            throw std::runtime_error("base64 encoding failed");
        std::u16string result;
        for (XMLSize_t i = 0; i < length; ++i)
            if (encoded[i] != '\n')
                result.push_back(static_cast<char16_t>(encoded[i]));
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(encoded);
        return result;
    }

    static void setTextAttribute(xercesc::DOMElement& element, const XMLCh* name,
                                 const XMLCh* base64Name, const nxzel::CZelString& value) {
        bool base64 = false;
        const std::u16string text = xmlText(value, base64);
        element.setAttribute(base64 ? base64Name : name, text.c_str());
    }

    static void appendEntry(xercesc::DOMDocument& document, xercesc::DOMElement& root,
                            const XMLCh* tag, const nxzel::CZelNameValue& entry) {
        xercesc::DOMElement* element = document.createElement(tag);
        root.appendChild(element);
        setTextAttribute(*element, u"name", u"name-base64", entry.first);
        bool base64 = false;
        const std::u16string value = xmlText(entry.second, base64);
        if (base64)
            element->setAttribute(u"encoding", u"base64");
        element->appendChild(document.createTextNode(value.c_str()));
    }
};

}  // namespace zeltest
