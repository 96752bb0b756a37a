// Outside texts made safe for a terminal: what is escaped, what stays, where an echo is cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/CZelSafeText.h"

namespace zeltest {
namespace {

using nxzel::host::kZelEchoLimit;
using nxzel::host::zelSafeEcho;
using nxzel::host::zelSafeMessage;
using nxzel::host::zelSafeQuoting;
using nxzel::host::zelSafeText;

// The three forms agree on every text without a backslash.
TEST(CZelSafeTextTest, ControlAndMalformedBytesAreEscapedAndUtf8StaysAsItIs) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain ASCII", "/usr/lib/zel/libzelStoragePlugin.so",
         "/usr/lib/zel/libzelStoragePlugin.so"},
        {"UTF-8 of two, three and four bytes", "/tmp/caf\xC3\xA9/\xE5\x90\x8D\xF0\x9F\x98\x80",
         "/tmp/caf\xC3\xA9/\xE5\x90\x8D\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"no-break space, just after the C1 range", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"ESC sequence", "x\x1B[2J\x1B]0;title\x07", "x\\x1B[2J\\x1B]0;title\\x07"},
        {"BEL", "\a", "\\x07"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"line feed, carriage return, tab", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"DEL", "\x7F", "\\x7F"},
        {"C1 controls as UTF-8", "\xC2\x80\xC2\x9B\xC2\x9F", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F"},
        {"invalid bytes", "\xFF\xFE", "\\xFF\\xFE"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"lead byte followed by ASCII", "\xE2(x", "\\xE2(x"},
        {"sequence cut short at the end", "ab\xF0\x9F\x98", "ab\\xF0\\x9F\\x98"},
        // Every byte after the second is checked too: a sequence whose third
        // or fourth byte is not a continuation byte is no character.
        {"third byte of three not a continuation", "\xE2\x82(z", "\\xE2\\x82(z"},
        {"third byte of three a lead byte", "\xE2\x82\xE2\x82\xAC", "\\xE2\\x82\xE2\x82\xAC"},
        {"third byte of four not a continuation", "\xF0\x9F(\x80", "\\xF0\\x9F(\\x80"},
        {"fourth byte of four not a continuation", "\xF0\x9F\x98\x1B[2J",
         "\\xF0\\x9F\\x98\\x1B[2J"},
        {"three-byte C1-looking text is a character", "\xE2\x80\x9B", "\xE2\x80\x9B"},
        // The bidirectional formatting characters reorder what a terminal
        // shows around them, so that one identifier can be made to look like
        // another: each is shown as its UTF-8 bytes.
        {"right-to-left override U+202E", "user\xE2\x80\xAEgpj.exe", "user\\xE2\\x80\\xAEgpj.exe"},
        {"embeddings and overrides U+202A to U+202D",
         "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
        {"isolates U+2066 to U+2069",
         "a\xE2\x81\xA6"
         "b\xE2\x81\xA7"
         "c\xE2\x81\xA8"
         "d\xE2\x81\xA9",
         "a\\xE2\\x81\\xA6b\\xE2\\x81\\xA7c\\xE2\\x81\\xA8d\\xE2\\x81\\xA9"},
        {"left-to-right and right-to-left marks U+200E, U+200F", "\xE2\x80\x8E\xE2\x80\x8F",
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
        {"Arabic letter mark U+061C", "\xD8\x9C", "\\xD8\\x9C"},
        {"characters beside them stay",
         "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xE2\x80\x90",
         "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xE2\x80\x90"},
        {"Hebrew and Arabic letters stay", "\xD7\x90\xD8\xA8", "\xD7\x90\xD8\xA8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zelSafeText(row.text), row.shown);
        EXPECT_EQ(zelSafeEcho(row.text), row.shown);
        EXPECT_EQ(zelSafeMessage(row.text), row.shown);
    }
}

TEST(CZelSafeTextTest, BackslashIsDoubledInPartsAndKeptInWholeMessages) {
    // A part can be read back: "\\x1B" is the text, "\x1B" was the byte.
    EXPECT_EQ(zelSafeText("a\\x1B\x1B"), "a\\\\x1B\\x1B");
    EXPECT_EQ(zelSafeEcho("a\\b"), "a\\\\b");
    // A message made of escaped parts passes unchanged.
    const std::string message = "cannot load " + zelSafeText("/tmp/\x1B\\") + ": gone";
    EXPECT_EQ(zelSafeMessage(message), message);
    EXPECT_EQ(zelSafeMessage("C:\\dir\a"), "C:\\dir\\x07");
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(CZelSafeTextTest, EchoShowsTheFirstBytesAtACharacterBoundaryAndTheWholeLength) {
    const std::string e = "\xC3\xA9";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"exactly the limit is kept whole", std::string(kZelEchoLimit, 'a'),
         std::string(kZelEchoLimit, 'a')},
        {"one byte more is cut", std::string(kZelEchoLimit + 1, 'a'),
         std::string(kZelEchoLimit, 'a') + "... (301 bytes)"},
        {"100000 bytes", std::string(100000, 'b'),
         std::string(kZelEchoLimit, 'b') + "... (100000 bytes)"},
        // 1 + 2 * 149 = 299 bytes fit; the next character would pass the
        // limit and is not split.
        {"two-byte characters", "x" + repeated(e, 50000),
         "x" + repeated(e, 149) + "... (100001 bytes)"},
        {"escaped bytes count as the bytes they stand for", std::string(kZelEchoLimit + 10, '\x1B'),
         repeated("\\x1B", kZelEchoLimit) + "... (310 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zelSafeEcho(row.text), row.shown);
    }
    EXPECT_EQ(zelSafeText(std::string(100000, 'c')), std::string(100000, 'c'))
        << "a listing shows the whole text";
}

TEST(CZelSafeTextTest, LibraryMessageShowsEachQuoteOfTheOutsideTextAsItsEcho) {
    const std::string path = "/tmp/" + std::string(1000, 'p') + "\x1B";
    const std::string echo = zelSafeEcho(path);
    ASSERT_THAT(echo, ::testing::EndsWith("... (1006 bytes)"));
    EXPECT_EQ(zelSafeQuoting(path + ": " + path + ": cannot open\a", path),
              echo + ": " + echo + ": cannot open\\x07");
    // The library's own text before, between and after the quotes is
    // escaped as well.
    EXPECT_EQ(zelSafeQuoting("\x1B[2J" + path + "\r\n" + path + "\x7F", path),
              "\\x1B[2J" + echo + "\\x0D\\x0A" + echo + "\\x7F");
    EXPECT_EQ(zelSafeQuoting("no quote \x1B", path), "no quote \\x1B");
    EXPECT_EQ(zelSafeQuoting("empty \x7F", ""), "empty \\x7F");
}

}  // namespace
}  // namespace zeltest
