// The JSON and TSV forms of objects: hostile bytes carried back byte for byte, ASCII output that
// JSON tools accept, base64 where the text is not UTF-8, and the parser's refusals naming where.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/CZelObjectJson.h"
#include "host/CZelObjectTsv.h"
#include "host/CZelTextForms.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelManagementObjects.h"

namespace zeltest {
namespace {

using namespace std::string_literals;
using nxzel::host::CZelObjectJsonError;
using nxzel::host::CZelObjectJsonWriter;
using nxzel::host::zelObjectJsonText;
using nxzel::host::zelObjectTsvLines;
using nxzel::host::zelParseObjectJson;
using nxzel::host::zelTsvField;
using nxzel::host::zelTsvFieldText;
using ::testing::HasSubstr;

// Texts that break a naive writer, a terminal or a UTF-8 decoder.
const std::vector<veskx::CObj> kHostile = {
    makeObject("Router", "r1", {{"host", "a"}, {"port", "22"}}),
    makeObject("Nul\0Class"s, "id\0with nul"s, {{"v", "\0\0"s}}),
    makeObject("Ctl", "\x01\x1b[2J\x7f", {{"tab\there", "line\nfeed\rreturn"}}),
    makeObject("\xff\xfe", "\xc3\x28", {{"\x80name", "\xed\xa0\x80 surrogate"}}),
    makeObject("Quotes", "\"'\\", {{"q\"", "back\\slash \\u0041 \\n"}}),
    makeObject("Separators", "\xe2\x80\xa8\xe2\x80\xa9",
               {{"bidi",
                 "\xe2\x80\xae"
                 "evil\xe2\x81\xa6"}}),
    makeObject("Astral", "\xf0\x9f\x98\x80",
               {{"c1",
                 "\xc2\x9b"
                 "31m"},
                {"empty", ""}}),
    makeObject("Overlong", "\xc0\xaf", {{"cut", "\xe2\x82"}}),
    makeObject("Bare", "none", {}),
};

// Holds whether char is signed or not: a byte above 0x7F is either negative and below 0x20, or
// larger than 0x7E. Tabs and line breaks are refused too, and an empty text passes.
bool isPrintableAscii(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Takes each object to text and back, then reads the same text with an independent JSON parser, so
// an error that the writer and the parser here share would still show.
TEST(CZelObjectJsonTest, EveryObjectComesBackByteForByteFromAsciiJson) {
    for (const veskx::CObj& object : kHostile) {
        SCOPED_TRACE(object.getClassName());
        const std::string text = zelObjectJsonText(object);
        EXPECT_TRUE(isPrintableAscii(text)) << text;
        EXPECT_EQ(zelParseObjectJson(text, "test"), object) << text;
        // Base64 stands exactly for the texts that are not UTF-8.
        const nlohmann::json parsed = nlohmann::json::parse(text);
        // A text is written either as a JSON string or as an object with a base64 member, so
        // is_object() tells which form was chosen for the class, the identifier and each value.
        EXPECT_EQ(parsed["class"].is_object(), !nxzel::host::zelIsUtf8(object.getClassName()));
        EXPECT_EQ(parsed["id"].is_object(), !nxzel::host::zelIsUtf8(object.getId()));
        ASSERT_EQ(parsed["attributes"].size(), object.getAttributes().size());
        for (std::size_t i = 0; i < object.getAttributes().size(); ++i) {
            EXPECT_EQ(parsed["attributes"][i]["value"].is_object(),
                      !nxzel::host::zelIsUtf8(object.getAttributes()[i].second));
        }
    }
    // Pins the exact text: class, id, attributes in that order, without spaces, and the attributes
    // in the object's own order.
    EXPECT_EQ(zelObjectJsonText(kHostile[0]),
              R"({"class":"Router","id":"r1","attributes":[{"name":"host","value":"a"},)"
              R"({"name":"port","value":"22"}]})");
    // The single byte 0xFF gives the six-bit groups 111111 and 110000, which are "/" and "w", and
    // two padding signs fill the group of four.
    EXPECT_EQ(zelObjectJsonText(makeObject("C", "\xff", {})),
              R"({"class":"C","id":{"base64":"/w=="},"attributes":[]})");
    // U+2028 and NUL are both valid UTF-8, so the value stays a string and they appear as escapes,
    // not as base64.
    EXPECT_EQ(zelObjectJsonText(makeObject("C", "x", {{"a", "\xe2\x80\xa8\0"s}})),
              R"({"class":"C","id":"x","attributes":[{"name":"a","value":"\u2028\u0000"}]})");
}

TEST(CZelObjectJsonTest, WrittenArrayIsValidJsonForTheToolsAndGivesEveryObjectBack) {
    std::ostringstream out;
    {
        CZelObjectJsonWriter writer(out, "out");
        for (const veskx::CObj& object : kHostile)
            writer.writeObject(object);
        // Closes the array. The writer takes no object after this, as the next line checks; one
        // more would stand behind the closing bracket.
        writer.finish();
        EXPECT_THROW(writer.writeObject(kHostile[0]), CZelObjectJsonError);
    }
    const std::string document = out.str();
    // Each object is followed by a line break or a separator before the next, and the closing
    // bracket has a line of its own, so the document ends with a line break as text tools expect.
    EXPECT_TRUE(document.starts_with("[{") && document.ends_with("}\n]\n")) << document;
    const nlohmann::json array = nlohmann::json::parse(document);
    ASSERT_EQ(array.size(), kHostile.size());
    // dump() writes the element anew with its keys sorted and its UTF-8 unescaped, so this also
    // shows that the parser does not depend on the writer's own order or escapes.
    for (std::size_t i = 0; i < kHostile.size(); ++i)
        EXPECT_EQ(zelParseObjectJson(array[i].dump(), "element"), kHostile[i]);

    std::ostringstream empty;
    // Without a single object, finish() still has to write the opening bracket, so that the output
    // is an empty array and not an empty document.
    CZelObjectJsonWriter(empty, "empty").finish();
    EXPECT_EQ(empty.str(), "[]\n");

    // The tools that read it on a shell, when installed.
    CZelScratchFolder scratch;
    const std::string path = scratch.file("objects.json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool opens it.
    std::ofstream(path) << document;
    int tools = 0;
    for (const std::string& tool : {"jq"s, "python3"s}) {
        // The shell's command -v exits with a status other than 0 for a tool that is not
        // installed, and that tool is passed over.
        if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0)
            continue;
        ++tools;
        // With -e, jq turns a false result into a failing exit status, so it checks the number of
        // elements too. The Python module only checks that the document parses.
        const std::string command = tool == "jq"
                                        ? "jq -e 'length == " + std::to_string(kHostile.size()) +
                                              "' " + path + " >/dev/null"
                                        : "python3 -m json.tool " + path + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    if (tools == 0)
        GTEST_SKIP() << "neither jq nor python3 is installed";
}

TEST(CZelObjectJsonTest, WriterReportsAFailedOutputAndWritesNoPartOfAnObject) {
    std::ostringstream out;
    CZelObjectJsonWriter writer(out, "broken\x1b");
    writer.writeObject(kHostile[0]);
    // Marks the stream as broken by hand between two objects, so the second write must notice it
    // and throw.
    out.setstate(std::ios::badbit);
    try {
        writer.writeObject(kHostile[1]);
        ADD_FAILURE() << "a failed output was not reported";
    } catch (const CZelObjectJsonError& e) {
        // The escape byte in the output's name shows as \x1B in the message, so it cannot act on a
        // terminal.
        EXPECT_THAT(e.what(), HasSubstr("broken\\x1B: the output failed"));
    }
    out.clear();
    // The text ends right after the first object: not even the separator of the second was
    // written. The closing bracket is absent because finish() was not called.
    EXPECT_EQ(out.str(), "[" + zelObjectJsonText(kHostile[0]));
}

TEST(CZelObjectJsonTest, ParserRefusesAnythingButOneObjectNamingWhere) {
    // Text that is not JSON is placed by a byte position counted from 1: in the row with trailing
    // text the object takes 22 bytes and a space, so the "x" is byte 24. Text cut off after 9
    // bytes gives 10. The other refusals have position 0, and those about a member name it by its
    // path, as in attributes[1].name.
    const struct {
        const char* name;
        std::string text;
        std::string member;
        std::uint64_t position;
        const char* reason;
    } rows[] = {
        {"not JSON", R"({"class":)", "", 10, "not JSON"},
        {"trailing text", R"({"class":"C","id":"i"} x)", "", 24, "not JSON"},
        {"raw bytes that are not UTF-8", "{\"class\":\"\xff\",\"id\":\"i\"}", "", 11, "not JSON"},
        {"a lone surrogate escape", R"({"class":"\ud800","id":"i"})", "", 17, "not JSON"},
        {"an array", R"([{"class":"C","id":"i"}])", "", 0, "not a JSON object"},
        {"no class", R"({"id":"i"})", "class", 0, "missing"},
        {"an empty identifier", R"({"class":"C","id":""})", "id", 0, "empty"},
        {"an unknown member", R"({"class":"C","id":"i","ids":[]})", "ids", 0, "unknown member"},
        {"a member twice", R"({"class":"C","id":"i","id":"j"})", "id", 0, "given twice"},
        {"a number as class", R"({"class":1,"id":"i"})", "class", 0, "neither a string"},
        {"attributes as an object", R"({"class":"C","id":"i","attributes":{}})", "attributes", 0,
         "not an array"},
        {"an attribute without value", R"({"class":"C","id":"i","attributes":[{"name":"a"}]})",
         "attributes[0].value", 0, "missing"},
        {"an attribute with more",
         R"({"class":"C","id":"i","attributes":[{"name":"a","value":"","x":1}]})",
         "attributes[0].x", 0, "unknown member"},
        {"an attribute name twice",
         R"({"class":"C","id":"i","attributes":[{"name":"a","value":"1"},{"name":"a","value":"2"}]})",
         "attributes[1].name", 0, "given twice"},
        {"a name with a comma",
         R"({"class":"C","id":"i","attributes":[{"name":"a,b","value":""}]})", "attributes[0].name",
         0, "holds no ','"},
        {"an empty name", R"({"class":"C","id":"i","attributes":[{"name":"","value":""}]})",
         "attributes[0].name", 0, "not empty"},
        {"base64 without padding", R"({"class":"C","id":{"base64":"/w"}})", "id.base64", 0,
         "canonical base64"},
        {"base64 with bits left over", R"({"class":"C","id":{"base64":"/x=="}})", "id.base64", 0,
         "canonical base64"},
        {"base64 with a foreign character", R"({"class":"C","id":{"base64":"a-b="}})", "id.base64",
         0, "canonical base64"},
        {"base64 beside another member", R"({"class":"C","id":{"base64":"/w==","x":1}})", "id", 0,
         "neither a string"},
        {"nesting deeper than the form", R"({"class":"C","id":{"base64":[[[[[]]]]]}})", "", 0,
         "nested deeper"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            zelParseObjectJson(row.text, "doc.json");
            ADD_FAILURE() << "accepted: " << row.text;
        } catch (const CZelObjectJsonError& e) {
            // The place is checked through member() and position() and not only in the message, so
            // a caller can rely on them without reading text.
            EXPECT_EQ(e.member(), row.member) << e.what();
            EXPECT_EQ(e.position(), row.position) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(row.reason));
            // The name passed to the parser leads the message, which tells the reader which
            // document was refused.
            EXPECT_TRUE(std::string(e.what()).starts_with("doc.json: ")) << e.what();
        }
    }
    // White space around, members in any order, attributes left out.
    EXPECT_EQ(zelParseObjectJson(" \n{\"id\":\"i\",\"class\":\"C\"}\n", "doc"),
              makeObject("C", "i", {}));
}

TEST(CZelObjectTsvTest, EachLineHoldsFourFieldsThatReadBackByteForByte) {
    for (const veskx::CObj& object : kHostile) {
        SCOPED_TRACE(object.getClassName());
        // Splitting these lines at line breaks and tabs works only because both are escaped inside
        // the fields; a raw one would change the count of lines or fields checked below.
        const std::string lines = zelObjectTsvLines(object);
        veskx::CObj back;
        std::istringstream in(lines);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            ++count;
            std::vector<std::string> fields;
            std::istringstream row(line);
            for (std::string field; std::getline(row, field, '\t');)
                fields.push_back(field);
            // std::getline gives no last field when the line ends in a tab. The object without
            // attributes writes "none\tBare\t\t", which splits into three fields, so the empty
            // fourth is added here.
            if (line.ends_with('\t'))
                fields.emplace_back();
            ASSERT_EQ(fields.size(), 4u) << line;
            std::vector<std::string> texts;
            for (const std::string& field : fields) {
                const std::optional<std::string> text = zelTsvFieldText(field);
                ASSERT_TRUE(text) << field;
                texts.push_back(*text);
            }
            back.setId(texts[0]);
            back.setClassName(texts[1]);
            // An object without attributes still has one line, with name and value empty, to carry
            // its identifier and class. An empty name therefore means there is nothing to set.
            if (!texts[2].empty())
                back.setAttribute(texts[2], texts[3]);
        }
        // One line per attribute, but at least one, so that an object without attributes is not
        // lost.
        EXPECT_EQ(count, std::max<std::size_t>(1, object.getAttributes().size()));
        EXPECT_EQ(back, object);
    }
    EXPECT_EQ(zelObjectTsvLines(makeObject("C", "i", {{"a", "x\ty"}})), "i\tC\ta\tx\\ty\n");
    // A field that the escaping cannot have written.
    for (const std::string& field : {"a\tb"s, "end\\"s, "\\q"s, "\\x4"s, "\\xZZ"s, "\x01"s}) {
        // Each text breaks the escaping in its own way: a raw tab, a lone backslash at the end, an
        // unknown escape, one hex digit where two are needed, digits that are not hex, and a raw
        // control byte. The trace shows the field escaped, so the log stays readable.
        SCOPED_TRACE(zelTsvField(field));
        EXPECT_FALSE(zelTsvFieldText(field));
    }
}

}  // namespace
}  // namespace zeltest
