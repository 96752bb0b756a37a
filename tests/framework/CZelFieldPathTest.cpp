// Field path: parsing text into elements, writing it back, and the errors of bad text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxzel/CZelFieldPath.h"
#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelFieldPath;
using nxzel::CZelFPElement;
using nxzel::CZelString;

// interfaceName is an empty string, not null, when no interface is expected, as expectElements
// reads its first character.
struct ElementFields {
    const char* fieldName;
    const char* interfaceName;
    bool reference;
    bool uid;
};

// Compares a parsed path with the expected elements. The size is asserted first because getElement
// throws for an index out of range; a failed assertion leaves only this helper, and the calling
// test goes on.
void expectElements(const CZelFieldPath& path, const std::vector<ElementFields>& expected) {
    ASSERT_EQ(path.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        const CZelFPElement& element = path.getElement(i);
        EXPECT_EQ(element.getFieldName().str(), expected[i].fieldName);
        EXPECT_EQ(element.hasInterface(), *expected[i].interfaceName != '\0');
        // getInterface throws when there is no interface. The guard lets a missing one be reported
        // by the check above instead of ending the test with an exception.
        if (element.hasInterface()) {
            EXPECT_EQ(element.getInterface().str(), expected[i].interfaceName);
        }
        EXPECT_EQ(element.hasReference(), expected[i].reference);
        EXPECT_EQ(element.isUid(), expected[i].uid);
    }
}

TEST(CZelFieldPathTest, ParsesElementsAndWritesTheSameTextBack) {
    struct Row {
        const char* text;
        std::vector<ElementFields> elements;
    };
    // Elements are separated by "/", and each is an optional "#", an optional "@", an optional
    // interface with a dot, and a field name. Empty text gives no elements rather than one empty
    // element. The non-ASCII literal is split before "e" because a hex escape swallows every hex
    // digit after it, and "e" is one.
    const std::vector<Row> rows = {
        {"", {}},
        {"name", {{"name", "", false, false}}},
        {"@owner", {{"owner", "", true, false}}},
        {"IPerson.name", {{"name", "IPerson", false, false}}},
        {"@IPerson.owner", {{"owner", "IPerson", true, false}}},
        {"#id", {{"id", "", false, true}}},
        {"#@IThing.key", {{"key", "IThing", true, true}}},
        {"@owner/address/city",
         {{"owner", "", true, false}, {"address", "", false, false}, {"city", "", false, false}}},
        {"a-b_c:d/x1", {{"a-b_c:d", "", false, false}, {"x1", "", false, false}}},
        {"stra\xC3\x9F"
         "e",
         {{"stra\xC3\x9F"
           "e",
           "", false, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const CZelFieldPath path{CZelString(row.text)};
        expectElements(path, row.elements);
        EXPECT_EQ(path.serialize().str(), row.text);
        // Comparing the paths and not just their texts brings in the UID flag, which path equality
        // respects.
        EXPECT_TRUE(CZelFieldPath(path.serialize()) == path) << "round trip";
    }
}

// Spaces and tabs are accepted before and after an element, so the written text can be shorter
// than the one parsed. Code that compares paths as text should compare serialized forms.
TEST(CZelFieldPathTest, SpacesAroundElementsAreDroppedBySerialize) {
    const CZelFieldPath path{CZelString(" @owner /\tIPerson.name ")};
    expectElements(path, {{"owner", "", true, false}, {"name", "IPerson", false, false}});
    EXPECT_EQ(path.serialize().str(), "@owner/IPerson.name");
}

TEST(CZelFieldPathTest, BadTextThrowsNamingTheFaultThePositionAndTheText) {
    struct Row {
        const char* text;
        std::size_t position;
        const char* problem;
    };
    // Positions are byte offsets from 0 and may equal the length of the text when something is
    // missing at its end, as in "a/" with 2. In "a//b" the fault is at 2, where a name should
    // start. In "a b" the space ends the name, so the "b" at 2 is the unexpected character.
    const std::vector<Row> rows = {
        {"/a", 0, "missing field name"},
        {"a/", 2, "missing field name"},
        {"a//b", 2, "missing field name"},
        {"@", 1, "missing field name"},
        {"#", 1, "missing field name"},
        {"IPerson.", 8, "missing field name"},
        {" ", 1, "missing field name"},
        {".name", 0, "empty interface name"},
        {"a.b.c", 3, "unexpected character '.'"},
        {"a b", 2, "unexpected character 'b'"},
        {"@@a", 1, "unexpected character '@'"},
        {"@#a", 1, "unexpected character '#'"},
        {"a#", 1, "unexpected character '#'"},
        {"ok/na\x01me", 5, "unexpected byte 0x01"},
        // DEL is a control byte like those below the space, not a name byte.
        {"ok/na\x7F"
         "me",
         5, "unexpected byte 0x7F"},
        {"name\x7F", 4, "unexpected byte 0x7F"},
        {"IPer\x7F"
         "son.id",
         4, "unexpected byte 0x7F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            CZelFieldPath path{CZelString(row.text)};
            // ADD_FAILURE does not return, so the remaining rows still run.
            ADD_FAILURE() << "parsed into " << path.size() << " elements";
        } catch (const CZelException& e) {
            EXPECT_EQ(e.getCode(), nxzel::eZelFieldPathSyntax);
            EXPECT_EQ(e.getCodeText(), nxzel::EZelExceptionCode2String(nxzel::eZelFieldPathSyntax));
            // For "a//b" this builds: missing field name at position 2 in "a//b". It is searched
            // for within the message, so the message may hold more text around it.
            const std::string expected = std::string(row.problem) + " at position " +
                                         std::to_string(row.position) + " in \"" + row.text + "\"";
            EXPECT_NE(e.getMessage().find(expected), std::string::npos) << e.getMessage();
            EXPECT_EQ(e.getSourceFile(), "nxzelclient/CZelFieldPath");
            // Only a line above 0 is asked for, so the parser can be edited without changing this
            // test.
            EXPECT_GT(e.getLine(), 0u);
        }
    }
}

TEST(CZelFieldPathTest, AssigningBadTextLeavesThePathUnchanged) {
    CZelFieldPath path{CZelString("@owner/name")};
    // The fault comes after "owner" has already been read, so a parser that stored elements
    // straight into the path would leave it with one element or none.
    EXPECT_THROW(path = CZelString("owner//name"), CZelException);
    EXPECT_EQ(path.serialize().str(), "@owner/name");

    // After the refused assignment the path still accepts good text, which replaces all of its
    // elements.
    path = CZelString("IPerson.id");
    EXPECT_EQ(path.serialize().str(), "IPerson.id");
}

TEST(CZelFieldPathTest, CopiesAreEqualAndIndependent) {
    const CZelFieldPath source{CZelString("#@I.a/b")};
    CZelFieldPath copy(source);
    EXPECT_TRUE(copy == source);
    // Changing the copy must not reach the source, so the two cannot share one changeable list of
    // elements.
    copy = CZelString("c");
    EXPECT_FALSE(copy == source);
    EXPECT_EQ(source.serialize().str(), "#@I.a/b");

    CZelFieldPath assigned;
    assigned = source;
    EXPECT_TRUE(assigned == source);
    CZelFieldPath& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned.serialize().str(), "#@I.a/b");
}

TEST(CZelFieldPathTest, EqualityTakesTheUidFlagIntoAccount) {
    // CZelFPElement::compare returns 0 for elements that differ only in the UID flag, so path
    // equality needs more than that comparison.
    EXPECT_FALSE(CZelFieldPath(CZelString("#id")) == CZelFieldPath(CZelString("id")));
    EXPECT_TRUE(CZelFieldPath() == CZelFieldPath(CZelString("")));
}

TEST(CZelFieldPathTest, ElementIndexOutOfRangeThrows) {
    // Two elements make 1 the last valid index, so index 2 below is the first one out of range.
    const CZelFieldPath path{CZelString("a/b")};
    EXPECT_EQ(path.getElements().size(), 2u);
    try {
        (void)path.getElement(2);
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelInvalidArgument);
        EXPECT_NE(e.getMessage().find("index 2"), std::string::npos) << e.getMessage();
    }
    EXPECT_TRUE(CZelFieldPath().empty());
}

}  // namespace
