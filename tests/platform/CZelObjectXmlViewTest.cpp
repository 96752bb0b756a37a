// The XML view of a framework object: exact form, escaping checked by parsing, refused texts.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

using nxzel::CZelString;
using nxzel::IZelObject;

std::string utf8(const XMLCh* text) {
    xercesc::TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

struct CParsedObject {
    std::string className;
    std::vector<std::pair<std::string, std::string>> metas;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> unexpected;
};

// Parses the text with the XML library, independently of how it was written.
class CZelObjectXmlViewTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { xercesc::XMLPlatformUtils::Initialize(); }
    static void TearDownTestSuite() { xercesc::XMLPlatformUtils::Terminate(); }

    static CParsedObject parse(const std::string& text) {
        CParsedObject parsed;
        xercesc::XercesDOMParser parser;
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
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
            parsed.unexpected.push_back(utf8(root->getTagName()));
        parsed.className = utf8(root->getAttribute(u"class"));
        for (xercesc::DOMNode* n = root->getFirstChild(); n; n = n->getNextSibling()) {
            auto* e = dynamic_cast<xercesc::DOMElement*>(n);
            if (e == nullptr) {
                parsed.unexpected.push_back("non-element node");
                continue;
            }
            std::pair<std::string, std::string> entry{utf8(e->getAttribute(u"name")),
                                                      utf8(e->getTextContent())};
            std::string tag = utf8(e->getTagName());
            if (tag == "meta")
                parsed.metas.push_back(entry);
            else if (tag == "field")
                parsed.fields.push_back(entry);
            else
                parsed.unexpected.push_back(tag);
        }
        return parsed;
    }

    static std::string xmlOf(const nxatlCComPtr<IZelObject>& obj) {
        return obj->getXmlView()->getXmlText().str();
    }
};

TEST_F(CZelObjectXmlViewTest, TextIsOneLineWithoutDeclaration) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    obj->setMetaInfo("id", "42");
    obj->setField("name", "Ada");
    obj->setField("note", "");
    EXPECT_EQ(xmlOf(obj),
              "<object class=\"Person\"><meta name=\"class\">Person</meta><meta "
              "name=\"id\">42</meta><field name=\"name\">Ada</field><field "
              "name=\"note\"></field></object>");
}

TEST_F(CZelObjectXmlViewTest, CharactersNeedingEscapesParseBackToTheOriginal) {
    const std::string tricky = "a<b & c>\"d\" 'e' ]]> &amp; \xC3\xA9\xE2\x82\xAC";
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("C<&\"'>");
    obj->setMetaInfo("m<&\"'", tricky);
    obj->setField("f<&\"'", tricky);
    obj->setField("tabs", "\tline1\nline2\r\n");
    const std::string text = xmlOf(obj);
    CParsedObject parsed = parse(text);
    EXPECT_TRUE(parsed.unexpected.empty()) << testing::PrintToString(parsed.unexpected);
    EXPECT_EQ(parsed.className, "C<&\"'>");
    using Entry = std::pair<std::string, std::string>;
    EXPECT_THAT(parsed.metas,
                testing::ElementsAre(Entry{"class", "C<&\"'>"}, Entry{"m<&\"'", tricky}));
    EXPECT_THAT(parsed.fields,
                testing::ElementsAre(Entry{"f<&\"'", tricky}, Entry{"tabs", "\tline1\nline2\r\n"}));
}

TEST_F(CZelObjectXmlViewTest, ViewKeepsTheObjectAliveAndShowsItsCurrentState) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    nxatlCComPtr<nxzel::IZelObjectXmlView> view = obj->getXmlView();
    obj->setField("added", "later");
    IZelObject* raw = obj.detach();
    raw->Release();  // the view's reference is now the only one
    CParsedObject parsed = parse(view->getXmlText().str());
    EXPECT_THAT(parsed.fields,
                testing::ElementsAre(std::pair<std::string, std::string>{"added", "later"}));
}

TEST_F(CZelObjectXmlViewTest, TextThatXmlCannotCarryIsRefused) {
    struct Case {
        const char* what;
        std::string className, name, value;
    };
    const Case cases[] = {
        {"invalid UTF-8 in a value", "C", "f", "bad \xFF byte"},
        {"truncated sequence in a name", "C", "f\xE2\x82", "v"},
        {"overlong encoding", "C", "f", "\xC0\xAF"},
        {"encoded surrogate", "C", "f", "\xED\xA0\x80"},
        {"invalid UTF-8 in the class", "C\xFF", "f", "v"},
        {"control character", "C", "f", "bell\x07"},
        {"NUL character in a value", "C", "f", std::string("cut\0here", 8)},
        {"NUL character in a name", "C", std::string("f\0g", 3), "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject(CZelString(c.className));
        obj->setField(CZelString(c.name), CZelString(c.value));
        nxatlCComPtr<nxzel::IZelObjectXmlView> view = obj->getXmlView();
        try {
            view->getXmlText();
            ADD_FAILURE() << "no exception";
        } catch (const nxzel::CZelException& e) {
            EXPECT_EQ(e.getCode(), nxzel::eZelXmlFailure) << e.getFullDataAsString();
            EXPECT_FALSE(e.getMessage().empty());
        }
    }
}

}  // namespace
