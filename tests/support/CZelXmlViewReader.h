// Reads an object's XML view text with the XML library and undoes its base64 escape.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zeltest {

using CZelXmlEntry = std::pair<std::string, std::string>;

// What a reader gets back from the text: the bytes of the class name and of
// each entry's name and value, and whether any of them came in base64.
// unexpected lists whatever the text holds beyond the documented form.
struct CZelParsedXmlObject {
    std::string className;
    std::vector<CZelXmlEntry> metas;
    std::vector<CZelXmlEntry> fields;
    std::vector<std::string> unexpected;
    bool anyBase64 = false;
};

// Parses independently of how the text was written: a real parse (DOCTYPE
// and external entities off), then the escape undone as documented for the
// view. A text that is not well-formed is a test failure.
class CZelXmlViewReader {
  public:
    static CZelParsedXmlObject read(const std::string& text) {
        xercesc::XMLPlatformUtils::Initialize();  // counted; paired below
        CZelParsedXmlObject parsed = readStarted(text);
        xercesc::XMLPlatformUtils::Terminate();
        return parsed;
    }

    static std::string utf8(const XMLCh* text) {
        xercesc::TranscodeToStr bytes(text, "UTF-8");
        return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
    }

  private:
    static CZelParsedXmlObject readStarted(const std::string& text) {
        CZelParsedXmlObject parsed;
        xercesc::XercesDOMParser parser;
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        xercesc::HandlerBase errors;  // throws on errors
        parser.setErrorHandler(&errors);
        xercesc::MemBufInputSource input(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                         "xml-view");
        try {
            parser.parse(input);
        } catch (const xercesc::SAXParseException& e) {
            ADD_FAILURE() << "not well-formed: " << utf8(e.getMessage()) << "\n" << text;
            return parsed;
        }
        xercesc::DOMElement* root = parser.getDocument()->getDocumentElement();
        if (utf8(root->getTagName()) != "object")
            parsed.unexpected.push_back("root " + utf8(root->getTagName()));
        parsed.className = textAttribute(*root, u"class", u"class-base64", parsed);
        expectAttributes(*root, {u"class", u"class-base64"}, parsed);
        for (xercesc::DOMNode* n = root->getFirstChild(); n; n = n->getNextSibling()) {
            auto* e = dynamic_cast<xercesc::DOMElement*>(n);
            if (e == nullptr) {
                parsed.unexpected.push_back("non-element node");
                continue;
            }
            CZelXmlEntry entry;
            entry.first = textAttribute(*e, u"name", u"name-base64", parsed);
            const std::string encoding = utf8(e->getAttribute(u"encoding"));
            entry.second = utf8(e->getTextContent());
            if (e->hasAttribute(u"encoding")) {
                if (encoding == "base64")
                    entry.second = base64Bytes(e->getTextContent(), parsed);
                else
                    parsed.unexpected.push_back("encoding " + encoding);
            }
            expectAttributes(*e, {u"name", u"name-base64", u"encoding"}, parsed);
            const std::string tag = utf8(e->getTagName());
            if (tag == "meta")
                parsed.metas.push_back(entry);
            else if (tag == "field")
                parsed.fields.push_back(entry);
            else
                parsed.unexpected.push_back(tag);
        }
        return parsed;
    }

    // The attribute plain, or the bytes of its base64 form; exactly one of
    // the two must be there.
    static std::string textAttribute(const xercesc::DOMElement& element, const XMLCh* plain,
                                     const XMLCh* base64, CZelParsedXmlObject& parsed) {
        const bool hasPlain = element.hasAttribute(plain);
        const bool hasBase64 = element.hasAttribute(base64);
        if (hasPlain == hasBase64) {
            parsed.unexpected.push_back("attribute " + utf8(plain) + " present " +
                                        (hasPlain ? "in both forms" : "in neither form"));
            return {};
        }
        return hasPlain ? utf8(element.getAttribute(plain))
                        : base64Bytes(element.getAttribute(base64), parsed);
    }

    static std::string base64Bytes(const XMLCh* text, CZelParsedXmlObject& parsed) {
        parsed.anyBase64 = true;
        const std::string ascii = utf8(text);
        if (ascii.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789+/=") != std::string::npos) {
            parsed.unexpected.push_back("not plain base64: " + ascii);
            return {};
        }
        XMLSize_t length = 0;
        XMLByte* bytes = xercesc::Base64::decodeToXMLByte(
            text, &length, xercesc::XMLPlatformUtils::fgMemoryManager,
            xercesc::Base64::Conf_Schema);
        if (bytes == nullptr) {
            parsed.unexpected.push_back("invalid base64: " + ascii);
            return {};
        }
        std::string result(reinterpret_cast<const char*>(bytes), length);
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
        return result;
    }

    static void expectAttributes(const xercesc::DOMElement& element,
                                 std::initializer_list<const XMLCh*> known,
                                 CZelParsedXmlObject& parsed) {
        const xercesc::DOMNamedNodeMap* attributes = element.getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const std::string name = utf8(attributes->item(i)->getNodeName());
            bool found = false;
            for (const XMLCh* k : known)
                found = found || name == utf8(k);
            if (!found)
                parsed.unexpected.push_back("attribute " + name);
        }
    }
};

}  // namespace zeltest
