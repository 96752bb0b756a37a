// The framework's string: construction, appends and byte-wise order.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "nxzelclient/CZelString.h"

namespace {

using nxzel::CZelString;

// Checks how the string is built from C strings, std::string and other strings, how it grows
// through chained appends, and how it compares. A null character pointer counts as empty text when
// constructing, appending and testing for equality. The length belongs to the string and is not
// found by looking for a terminator, so an embedded NUL counts in size and comparison.
TEST(CZelStringTest, ConstructionAndAssignment) {
    EXPECT_TRUE(CZelString().empty());
    EXPECT_TRUE(CZelString(static_cast<const char*>(nullptr)).empty());
    EXPECT_STREQ(CZelString("abc").c_str(), "abc");

    CZelString s("old");
    std::string source = "from std";
    s = source;
    source[0] = 'X';
    EXPECT_EQ(s, "from std") << "the characters were copied";

    CZelString copy(s);
    // Changing the source after the copy must leave the copy as it was.
    s << "!";
    EXPECT_EQ(copy, "from std");
    const CZelString& itself = copy;
    copy = itself;  // self-assignment keeps the text
    EXPECT_EQ(copy, "from std");
    CZelString moved(std::move(copy));
    EXPECT_EQ(moved, "from std");
    EXPECT_EQ(static_cast<const char*>(moved), moved.str());
}

TEST(CZelStringTest, AppendsChainAndIgnoreNull) {
    CZelString s("a");
    CZelString& same = (s << "b" << CZelString("c") << static_cast<const char*>(nullptr) << "");
    EXPECT_EQ(&same, &s);
    EXPECT_EQ(s, "abc");
    // The source is the very buffer that grows here, so the append must not read characters that a
    // reallocation has already freed.
    s << s;
    EXPECT_EQ(s, "abcabc") << "appending a string to itself";
    EXPECT_EQ(s.size(), 6u);
}

TEST(CZelStringTest, CompareOrdersByUnsignedBytes) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // The rows with 0x80 and 0xFF tell unsigned from signed order: as a signed char 0x80 is -128
    // and would sort before "a" (97), as an unsigned one it is 128 and sorts after it.
    for (const Case& c : {Case{"abc", "abc", 0}, Case{"", "", 0}, Case{"abc", "abd", -1},
                          Case{"abd", "abc", 1}, Case{"ab", "abc", -1}, Case{"", "a", -1},
                          Case{"\x80", "a", 1}, Case{"a", "\xff", -1}, Case{"B", "a", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = CZelString(c.a).compare(CZelString(c.b));
        // Reduces the result to -1, 0 or 1, since only its sign is relied on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(CZelString(c.a) < CZelString(c.b), c.sign < 0);
        EXPECT_EQ(CZelString(c.a) == CZelString(c.b), c.sign == 0);
    }
    EXPECT_TRUE(CZelString() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(CZelString("a") == static_cast<const char*>(nullptr));
}

TEST(CZelStringTest, EmbeddedNulIsPartOfTheString) {
    CZelString s(std::string("a\0b", 3));
    EXPECT_EQ(s.size(), 3u);
    EXPECT_FALSE(s == CZelString("a"));
    EXPECT_NE(s.compare(CZelString("a")), 0);
}

}  // namespace
