// Identifier texts: exact form, round trip, refused texts and short buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/nxIUnknown.h"

namespace {

// Checks the conversion between identifiers and their text in both directions against one table of
// known pairs. Each pair is formatted into a marked buffer, compared, then parsed back to the same
// identifier. The other tests cover the limits: buffers that are too small or null, lower-case
// digits, and malformed texts, which must give an empty optional.
struct GuidCase {
    tag_nxGUID guid;
    const char* text;
};

// The first two of the eight trailing bytes form the fourth group: 0x8B, 0x98 becomes "8B98". The
// last row shows that leading zeros are kept, as 0xA becomes "0000000A".
const GuidCase kGuidCases[] = {
    {{0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x33}},
     "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}"},
    {IID_nxIUnknown, "{00000000-0000-0000-C000-000000000046}"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0x0000000A, 0x00B0, 0x0C00, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     "{0000000A-00B0-0C00-0102-030405060708}"},
};

TEST(nxGUIDStringTest, TextIsBracedUpperCaseHexAndParsesBack) {
    for (const GuidCase& c : kGuidCases) {
        SCOPED_TRACE(c.text);
        // 32 hex digits, 4 dashes and 2 braces make 38 characters, and the terminating NUL makes
        // 39.
        char buffer[39];
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(nxStringFromGUID2(c.guid, buffer, sizeof buffer), 39);
        EXPECT_EQ(buffer[38], '\0');
        EXPECT_STREQ(buffer, c.text);
        std::optional<tag_nxGUID> parsed = nxGUIDFromString(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(*parsed == c.guid);
    }
}

TEST(nxGUIDStringTest, TooSmallOrNullBufferIsLeftUntouched) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // 38 is the edge case: the characters would fit but the NUL would not, so nothing may be
    // written at all.
    for (int size : {0, 1, 38}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(nxStringFromGUID2(IID_nxIUnknown, buffer, size), 0);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    }
    EXPECT_EQ(nxStringFromGUID2(IID_nxIUnknown, nullptr, 39), 0);
    // The result is the length written including the NUL, not the size of the buffer.
    EXPECT_EQ(nxStringFromGUID2(IID_nxIUnknown, buffer, 64), 39) << "a larger buffer is fine";
}

TEST(nxGUIDStringTest, LowerCaseHexIsAccepted) {
    std::optional<tag_nxGUID> parsed = nxGUIDFromString("{8568aee8-b84b-42aa-8b98-57ecdb2da133}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == kGuidCases[0].guid);
}

TEST(nxGUIDStringTest, OtherTextsAreRefused) {
    // Most rows differ from a valid text in one respect. Those that keep the length of 38 show
    // that checking the length alone is not enough.
    for (const char* text : {
             "",
             "8568AEE8-B84B-42AA-8B98-57ECDB2DA133",     // no braces
             "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133",    // no closing brace
             "{8568AEE8-B84B-42AA-8B98-57ECDB2DA1333}",  // one digit too many
             "{8568AEE8-B84B-42AA-8B98-57ECDB2DA13}",    // one digit too few
             "{8568AEE8B-84B-42AA-8B98-57ECDB2DA133}",   // dash misplaced
             "{8568AEE8-B84B-42AA-8B98-57ECDB2DA13G}",   // not hex
             "{8568AEE8-B84B-42AA-8B98+57ECDB2DA133}",   // not a dash
             "{ 568AEE8-B84B-42AA-8B98-57ECDB2DA133}",   // space
             "(8568AEE8-B84B-42AA-8B98-57ECDB2DA133)",   // wrong brackets
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(nxGUIDFromString(text).has_value());
    }
}

}  // namespace
