// The XML view of a framework object: exact form, escapes checked by parsing, base64 for the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "support/CZelXmlViewReader.h"

namespace {

using nxzel::CZelString;
using nxzel::IZelObject;

using zeltest::CZelParsedXmlObject;
using zeltest::CZelXmlEntry;

// Creates framework objects through the factory, fills them with meta entries and fields, and
// checks the XML text their view returns. Some tests compare the whole string, which pins the
// layout readers depend on. Others send the text through the support reader and compare the class
// name, metas and fields it finds with what was set, which shows that escapes and base64 lead back
// to the original bytes. The expected metas begin with an entry named "class" that repeats the
// object's class, although no test sets that entry itself.
class CZelObjectXmlViewTest : public testing::Test {
  protected:
    static CZelParsedXmlObject parse(const std::string& text) {
        return zeltest::CZelXmlViewReader::read(text);
    }

    // The text is returned by value, so it stays usable after the temporary view is released at
    // the end of the statement.
    static std::string xmlOf(const nxatlCComPtr<IZelObject>& obj) {
        return obj->getXmlView()->getXmlText().str();
    }
};

TEST_F(CZelObjectXmlViewTest, TextIsOneLineWithoutDeclaration) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    obj->setMetaInfo("id", "42");
    obj->setField("name", "Ada");
    obj->setField("note", "");
    // Fixes the order: the class meta first, then the metas that were set, then the fields in the
    // order they were set. An empty value keeps its start and end tag instead of becoming a
    // self-closing element.
    EXPECT_EQ(xmlOf(obj),
              "<object class=\"Person\"><meta name=\"class\">Person</meta><meta "
              "name=\"id\">42</meta><field name=\"name\">Ada</field><field "
              "name=\"note\"></field></object>");
}

TEST_F(CZelObjectXmlViewTest, CharactersNeedingEscapesParseBackToTheOriginal) {
    // XML does not allow "]]>" as it is in element text, and the literal "&amp;" must come back as
    // five characters, not as one ampersand. The last five bytes are two characters in UTF-8, of
    // two and three bytes.
    const std::string tricky = "a<b & c>\"d\" 'e' ]]> &amp; \xC3\xA9\xE2\x82\xAC";
    // The class is written both as an attribute and as the text of the class meta, so its markup
    // characters need escapes that hold in both places.
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("C<&\"'>");
    obj->setMetaInfo("m<&\"'", tricky);
    obj->setField("f<&\"'", tricky);
    // A parser turns a raw CR LF into a single LF, so the CR comes back only if it was written as
    // a character reference.
    obj->setField("tabs", "\tline1\nline2\r\n");
    const std::string text = xmlOf(obj);
    CZelParsedXmlObject parsed = parse(text);
    EXPECT_TRUE(parsed.unexpected.empty()) << testing::PrintToString(parsed.unexpected);
    EXPECT_EQ(parsed.className, "C<&\"'>");
    using Entry = CZelXmlEntry;
    EXPECT_THAT(parsed.metas,
                testing::ElementsAre(Entry{"class", "C<&\"'>"}, Entry{"m<&\"'", tricky}));
    EXPECT_THAT(parsed.fields,
                testing::ElementsAre(Entry{"f<&\"'", tricky}, Entry{"tabs", "\tline1\nline2\r\n"}));
}

TEST_F(CZelObjectXmlViewTest, ViewKeepsTheObjectAliveAndShowsItsCurrentState) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    nxatlCComPtr<nxzel::IZelObjectXmlView> view = obj->getXmlView();
    // Set after the view was taken: the text has to be built when getXmlText is called, not when
    // getXmlView is.
    obj->setField("added", "later");
    // detach hands over the reference without releasing it, so the Release below gives it up
    // exactly once and obj does nothing more when it goes out of scope.
    IZelObject* raw = obj.detach();
    raw->Release();  // the view's reference is now the only one
    CZelParsedXmlObject parsed = parse(view->getXmlText().str());
    EXPECT_THAT(parsed.fields, testing::ElementsAre(CZelXmlEntry{"added", "later"}));
}

// Every byte string comes back from a real parse as it was written: what
// XML 1.0 can hold as it is stays plain, anything else goes in base64.
TEST_F(CZelObjectXmlViewTest, EveryByteStringComesBackFromAParse) {
    std::string allControls;
    // Gathers 28 bytes: 0x01 to 0x1F are 31, less tab, line feed and carriage return, which XML
    // 1.0 allows. NUL has rows of its own below.
    for (char c = 0x01; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            allControls.push_back(c);
    // The same bytes go into the class, a meta and a field, as names and as values. The flag says
    // whether base64 is expected anywhere in the resulting text.
    struct Case {
        const char* what;
        std::string bytes;
        bool base64;
    };
    // Strings holding a NUL are built with an explicit length, since a plain literal would end at
    // it: "cut\0here" is 3 + 1 + 4 = 8 bytes. The row with the edges of the allowed ranges holds
    // U+0020, U+D7FF, U+E000, U+FFFD, U+10000 and U+10FFFF, the characters next to the surrogates,
    // U+FFFE and the end of Unicode, so a check that is off by one fails here.
    const Case cases[] = {
        {"NUL alone", std::string(1, '\0'), true},
        {"NUL inside", std::string("cut\0here", 8), true},
        {"control byte 0x01", "a\x01", true},
        {"escape and bell", "\x1B[31mred\x07", true},
        {"control byte 0x1F", "\x1F", true},
        {"every control byte but tab, newline and CR", allControls, true},
        {"U+FFFE", "\xEF\xBF\xBE", true},
        {"U+FFFF", "x\xEF\xBF\xBFy", true},
        {"encoded high surrogate", "\xED\xA0\x80", true},
        {"encoded low surrogate", "\xED\xBF\xBF", true},
        {"invalid byte", "bad \xFF byte", true},
        {"lone continuation byte", "\x80", true},
        {"truncated sequence", "f\xE2\x82", true},
        {"overlong two-byte form", "\xC0\xAF", true},
        {"overlong three-byte form", "\xE0\x80\xAF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", true},
        {"long text of control bytes", std::string(200, '\x01'), true},
        {"XML's own characters", "a<b & c>\"d\" 'e' ]]> &amp;", false},
        {"tab, newline, CR and CRLF", "\tline1\nline2\rline3\r\n", false},
        {"DEL and C1 controls", "\x7F\xC2\x80\xC2\x85\xC2\x9F", false},
        {"edges of the allowed ranges",
         "\x20\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The class may not be empty; the meta entry "class" repeats it.
        const std::string className = c.bytes.empty() ? "C" : c.bytes;
        nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject(CZelString(className));
        // The prefix keeps the name from being empty in the last row and still carries the row's
        // bytes into an attribute.
        const std::string name = "n" + c.bytes;
        obj->setMetaInfo(CZelString(name), CZelString(c.bytes));
        obj->setField(CZelString(name), CZelString(c.bytes));
        obj->setField("plain", "v");

        const std::string text = xmlOf(obj);

        // The row of 200 control bytes makes this check count: it encodes to 67 groups of four,
        // 268 characters, far beyond the 76 at which MIME encoders break lines.
        if (c.base64) {
            EXPECT_EQ(text.find('\n'), std::string::npos) << "base64 without line breaks";
        }
        EXPECT_THAT(text, testing::HasSubstr("<field name=\"plain\">v</field>"))
            << "plain entries stay plain next to escaped ones";
        const CZelParsedXmlObject parsed = parse(text);
        EXPECT_TRUE(parsed.unexpected.empty()) << testing::PrintToString(parsed.unexpected);
        // Without this check a view that put everything in base64 would pass too, as the parsed
        // values would still be right.
        EXPECT_EQ(parsed.anyBase64, c.base64) << text;
        EXPECT_EQ(parsed.className, className);
        EXPECT_THAT(parsed.metas, testing::ElementsAre(CZelXmlEntry{"class", className},
                                                       CZelXmlEntry{name, c.bytes}));
        EXPECT_THAT(parsed.fields,
                    testing::ElementsAre(CZelXmlEntry{name, c.bytes}, CZelXmlEntry{"plain", "v"}));
    }
}

// The exact marked forms, so a reader can rely on them.
TEST_F(CZelObjectXmlViewTest, EscapedTextsHaveTheirMarkedForm) {
    // Each row gives the complete expected text of an object that has this class and one field.
    struct Case {
        const char* what;
        std::string className, name, value, xml;
    };
    // A value in base64 is marked by an encoding attribute on its element, while a name or class
    // in base64 changes the attribute itself to name-base64 or class-base64, so each part can be
    // encoded without the others. The bytes 00 01 become "AAE=", FF becomes "/w==" and 1B becomes
    // "Gw==". In the last row the tab is a reference in the attribute but stays raw in the element
    // text, because parsers replace it only in attributes; the CR is a reference in both.
    const Case cases[] = {
        {"value", "C", "f", std::string("\0\x01", 2),
         "<object class=\"C\"><meta name=\"class\">C</meta><field encoding=\"base64\" "
         "name=\"f\">AAE=</field></object>"},
        {"name", "C", "\xFF", "v",
         "<object class=\"C\"><meta name=\"class\">C</meta><field name-base64=\"/w==\">v</field>"
         "</object>"},
        {"class", "\x1B", "f", "v",
         "<object class-base64=\"Gw==\"><meta encoding=\"base64\" name=\"class\">Gw==</meta><field "
         "name=\"f\">v</field></object>"},
        {"attribute characters a parser would normalise", "a\tb", "n\r\n", "x\ry",
         "<object class=\"a&#x9;b\"><meta name=\"class\">a\tb</meta><field "
         "name=\"n&#xD;&#xA;\">x&#xD;y</field></object>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject(CZelString(c.className));
        obj->setField(CZelString(c.name), CZelString(c.value));
        EXPECT_EQ(xmlOf(obj), c.xml);
    }
}

}  // namespace
