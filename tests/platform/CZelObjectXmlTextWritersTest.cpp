// The view's streaming writer against the DOM writer it replaced: the same text, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "support/CZelDomXmlTextWriter.h"

namespace {

using nxzel::CZelString;
using nxzel::IZelObject;

using CZelEntries = std::vector<std::pair<std::string, std::string>>;

// One input for both writers. The texts are std::string and the entries are ordered lists, so a
// case can hold any bytes, including NUL, and fixes the order in which entries are set. The label
// in what names the case in a failure trace.
struct CZelObjectCase {
    const char* what;
    std::string className;
    CZelEntries metas;
    CZelEntries fields;
};

// Names and values carry their index, so a swapped or missing field shows in the text: a count of
// 2 gives field0 with "value of field 0" and field1 with "value of field 1".
CZelEntries numberedFields(int count) {
    CZelEntries fields;
    for (int i = 0; i < count; ++i)
        fields.emplace_back("field" + std::to_string(i), "value of field " + std::to_string(i));
    return fields;
}

// A text of about length bytes made of piece repeated, so that characters
// and escapes fall on every offset of the formatter's internal buffers.
std::string repeated(const std::string& piece, std::size_t length) {
    // Only whole pieces are added, so a multi-byte character is never cut, and the text may exceed
    // length by up to one byte less than a piece. "value " has 6 bytes, so for 1048576 bytes the
    // loop adds 174763 pieces and ends at 1048578. An empty piece would never end the loop.
    std::string text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    return text;
}

// Goes through the ordinary setters, so their rules apply to the cases: class and entry names must
// not be empty, and a name used twice in one list would replace the earlier value instead of
// adding an entry.
nxatlCComPtr<IZelObject> objectOf(const CZelObjectCase& c) {
    nxatlCComPtr<IZelObject> object = nxzel::CreateZelFrameworkObject(CZelString(c.className));
    for (const auto& [name, value] : c.metas)
        object->setMetaInfo(CZelString(name), CZelString(value));
    for (const auto& [name, value] : c.fields)
        object->setField(CZelString(name), CZelString(value));
    return object;
}

std::vector<CZelObjectCase> objectCases() {
    const std::string markup = "<>&\"'";
    // The length has to be given: built from the literal alone, the string would stop at the NUL
    // and hold just "cut". The 8 bytes are three letters, the NUL and four letters.
    const std::string nul("cut\0here", 8);
    // Three four-byte UTF-8 characters with spaces between them: U+1F600, then U+10000 and
    // U+10FFFF, the first and last code points beyond the BMP.
    const std::string outsideBmp = "\xF0\x9F\x98\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF";
    const std::size_t mb = std::size_t{1} << 20;
    std::string allAscii;
    // Runs from the space at 0x20 to '~' at 0x7E, 95 characters in all. DEL at 0x7F is left out
    // here and has a case of its own.
    for (int c = 0x20; c < 0x7F; ++c)
        allAscii.push_back(static_cast<char>(c));
    // The table holds inputs only, as the expected text comes from the DOM writer at run time.
    // Most awkward texts appear as class, name and value, since a name ends up in an attribute and
    // is escaped by other rules than element content.
    return {
        {"empty object", "C", {}, {}},
        {"meta info only", "Host", {{"id", "h1"}, {"version", "3"}}, {}},
        {"one field", "Host", {{"id", "h1"}}, numberedFields(1)},
        {"four fields", "Host", {{"id", "h1"}}, numberedFields(4)},
        {"64 fields", "Host", {{"id", "h1"}}, numberedFields(64)},
        {"empty values", "C", {{"m", ""}}, {{"f", ""}, {"g", ""}}},
        {"XML's own characters everywhere",
         "C" + markup,
         {{"m" + markup, markup}},
         {{"f" + markup, markup}, {markup, "x" + markup + "y"}}},
        {"every printable ASCII character",
         allAscii,
         {{allAscii, allAscii}},
         {{allAscii, allAscii}}},
        {"end of a CDATA section", "C]]>", {{"]]>", "]]>"}}, {{"a]]>b", "]]]]>>"}}},
        {"entity and character references as text",
         "&amp;",
         {{"&lt;", "&#x41;&#65;&quot;"}},
         {{"&apos;", "&amp;&amp;"}}},
        {"tab, newline and carriage return",
         "a\tb\nc\rd",
         {{"m\t", "\t\n\r"}},
         {{"n\r\n", "line1\r\nline2\nline3\r"}, {"t", "\t"}}},
        {"DEL and C1 controls, allowed in XML 1.0",
         "C\x7F",
         {{"m", "\x7F\xC2\x80\xC2\x85"}},
         {{"\xC2\x9F", "\xC2\x85\xE2\x80\xA8"}}},
        {"characters outside the BMP", outsideBmp, {{outsideBmp, outsideBmp}}, {{"f", outsideBmp}}},
        {"edges of the allowed ranges",
         "C",
         {},
         {{"f", "\x20\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}}},
        {"control bytes in base64", "C", {{"m", "a\x01"}}, {{"f", "\x1B[31mred\x07"}}},
        {"NUL inside a value, a name and the class", nul, {{nul, "v"}}, {{"f", nul}, {nul, nul}}},
        {"invalid UTF-8 in base64",
         "bad \xFF",
         {{"\x80", "f\xE2\x82"}},
         {{"\xC0\xAF", "\xE0\x80\xAF"}, {"f", "\xF4\x90\x80\x80"}}},
        {"encoded surrogates and non-characters in base64",
         "C",
         {{"\xED\xA0\x80", "\xED\xBF\xBF"}},
         {{"f", "\xEF\xBF\xBE"}, {"g", "x\xEF\xBF\xBFy"}}},
        {"base64 longer than one of the library's lines",
         "C",
         {},
         {{"f", std::string(200, '\x01')}, {std::string(100, '\x02'), "v"}}},
        {"plain and base64 side by side",
         "C",
         {{"m", "\x01"}},
         {{"plain", "v"}, {"\x01", "\x02"}, {"after", "w"}}},
        {"a value of 1 MB", "C", {}, {{"f", repeated("value ", mb)}}},
        {"a value of 1 MB of escapes", "C", {}, {{"f", repeated("<&>\r", mb)}}},
        {"a value of 1 MB of characters outside the BMP",
         "C",
         {},
         {{"f", repeated("\xF0\x9F\x98\x80", mb)}}},
        {"a value of 1 MB of three-byte characters and escapes",
         "C",
         {},
         {{"f", repeated("\xE2\x82\xAC&", mb)}}},
        {"a name of 1 MB in an attribute", "C", {}, {{repeated("n\t\"", mb), "v"}}},
        {"a value of 1 MB in base64", "C", {}, {{"f", repeated("a\x01", mb)}}},
        {"a class of 1 MB", repeated("C&", mb), {}, {}},
    };
}

TEST(CZelObjectXmlTextWritersTest, StreamingWriterWritesTheDomWritersTextByteForByte) {
    for (const CZelObjectCase& c : objectCases()) {
        SCOPED_TRACE(c.what);
        nxatlCComPtr<IZelObject> object = objectOf(c);
        const std::string expected = zeltest::CZelDomXmlTextWriter::write(*object);
        // The view is a temporary that lasts until the end of this statement, so its text is
        // copied into a string that outlives it.
        const std::string written = object->getXmlView()->getXmlText().str();
        EXPECT_EQ(written.size(), expected.size());
        // A plain comparison is used because some texts exceed a megabyte, and a failing EXPECT_EQ
        // on the strings would print both in full.
        if (written != expected) {
            // Finds the first differing byte. If one text is just the beginning of the other, the
            // search stops at the end of the shorter one, and that length is reported.
            std::size_t at = 0;
            while (at < written.size() && at < expected.size() && written[at] == expected[at])
                ++at;
            // Shows up to 40 bytes before the difference: at byte 100 the extract covers bytes 60
            // to 139. Below 40 it starts at 0, because the unsigned subtraction would wrap round
            // to a huge offset and substr would throw.
            const std::size_t from = at < 40 ? 0 : at - 40;
            ADD_FAILURE() << "texts differ at byte " << at << "\n  streaming: ..."
                          << written.substr(from, 80) << "\n        DOM: ..."
                          << expected.substr(from, 80);
        }
    }
}

}  // namespace
