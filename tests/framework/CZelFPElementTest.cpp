// Field-path element: comparison order, text form, the missing-interface failure and copying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxzel/CZelFieldPath.h"
#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelFPElement;
using nxzel::CZelString;

// Reduces a comparison result to -1, 0 or 1, because the size of the number is not what the rows
// are about: 7 gives 1 - 0 = 1 and -7 gives 0 - 1 = -1.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// The fields stand in the order of the constructor, field name first, while the text form puts the
// interface first: {"f", "i", true, false} is written "@i.f". An empty interfaceName means that
// the element has no interface.
struct ElementFields {
    const char* fieldName;
    const char* interfaceName;
    bool reference;
    bool uid;
    CZelFPElement make() const { return CZelFPElement(fieldName, interfaceName, reference, uid); }
};

// expectedSign is for a compared with b. The loop also compares b with a and expects the opposite
// sign, so a row need not be listed twice.
struct CompareRow {
    const char* what;
    ElementFields a;
    ElementFields b;
    int expectedSign;
};

TEST(CZelFPElementTest, CompareIsAnOrderOverFlagsInterfaceAndFieldName) {
    // The reference flag decides first, then the interface, then the field name, with a missing
    // interface before a present one. The field names often pull the other way to prove it: "z"
    // with interface "a" comes before "a" with interface "b". The UID flag plays no part, so a
    // result of 0 does not mean that two elements are the same in every field.
    const std::vector<CompareRow> rows = {
        {"equal plain", {"f", "", false, false}, {"f", "", false, false}, 0},
        {"equal full", {"f", "i", true, false}, {"f", "i", true, false}, 0},
        {"only the UID flag differs", {"f", "i", true, true}, {"f", "i", true, false}, 0},
        {"both empty", {"", "", false, false}, {"", "", false, false}, 0},
        {"reference flag only on b", {"z", "", false, false}, {"a", "", true, false}, -1},
        {"reference flag only on a", {"a", "", true, false}, {"z", "", false, false}, 1},
        {"reference decides before interface",
         {"f", "i", false, false},
         {"f", "", true, false},
         -1},
        {"interface only on b", {"z", "", false, false}, {"a", "i", false, false}, -1},
        {"interface only on a", {"a", "i", false, false}, {"z", "", false, false}, 1},
        {"interfaces decide before field names",
         {"z", "a", false, false},
         {"a", "b", false, false},
         -1},
        {"different interfaces, equal fields",
         {"f", "b", false, false},
         {"f", "a", false, false},
         1},
        {"field names with same interface", {"a", "i", true, false}, {"b", "i", true, false}, -1},
        {"field names without interface", {"b", "", false, false}, {"a", "", false, false}, 1},
        {"prefix orders first", {"ab", "", false, false}, {"abc", "", false, false}, -1},
        {"empty field name orders first", {"", "i", false, false}, {"a", "i", false, false}, -1},
    };
    for (const CompareRow& row : rows) {
        SCOPED_TRACE(row.what);
        const CZelFPElement a = row.a.make();
        const CZelFPElement b = row.b.make();
        EXPECT_EQ(sign(a.compare(b)), row.expectedSign);
        EXPECT_EQ(sign(b.compare(a)), -row.expectedSign) << "the reverse comparison";
    }
}

// The table above looks at signs only. Here the exact number must be the one the string comparison
// returns, first when the field names decide and then when the interfaces do.
TEST(CZelFPElementTest, CompareHandsOnTheStringComparisonUnchanged) {
    const CZelFPElement byField("apple", "", false, false);
    const CZelFPElement otherField("cherry", "", false, false);
    EXPECT_EQ(byField.compare(otherField), CZelString("apple").compare("cherry"));
    EXPECT_EQ(otherField.compare(byField), CZelString("cherry").compare("apple"));

    const CZelFPElement byInterface("same", "IAlpha", false, false);
    const CZelFPElement otherInterface("same", "IOmega", false, false);
    EXPECT_EQ(byInterface.compare(otherInterface), CZelString("IAlpha").compare("IOmega"));
}

// getInterface throws for an element without an interface, so compare must not let that failure
// out. The three calls cover neither side having one, only the argument, and only the object
// itself.
TEST(CZelFPElementTest, CompareNeverThrowsForElementsWithoutInterface) {
    const CZelFPElement plain("f", "", false, false);
    const CZelFPElement qualified("f", "i", false, false);
    EXPECT_NO_THROW(plain.compare(plain));
    EXPECT_NO_THROW(plain.compare(qualified));
    EXPECT_NO_THROW(qualified.compare(plain));
}

TEST(CZelFPElementTest, SerializeWritesReferenceInterfaceAndFieldName) {
    struct Row {
        ElementFields element;
        const char* text;
    };
    // The text is "@" for a reference, then the interface and a dot if there is one, then the
    // field name. Empty names are written as they are, so "i." can come out although a field path
    // refuses such text. The UID flag is not written: the last row gives "@i.f" and no "#".
    const std::vector<Row> rows = {
        {{"f", "", false, false}, "f"},    {{"f", "", true, false}, "@f"},
        {{"f", "i", false, false}, "i.f"}, {{"f", "i", true, false}, "@i.f"},
        {{"", "i", false, false}, "i."},   {{"", "", true, false}, "@"},
        {{"", "", false, false}, ""},      {{"f", "i", true, true}, "@i.f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.element.make().serialize().str(), row.text);
    }
}

TEST(CZelFPElementTest, GetInterfaceWithoutInterfaceThrowsCode46AndLeavesElement) {
    const CZelFPElement element("field", "", true, true);
    EXPECT_FALSE(element.hasInterface());
    try {
        (void)element.getInterface();
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelNoInterface);
        // The number is checked beside the name, so that renumbering the enumeration does not go
        // unnoticed.
        EXPECT_EQ(static_cast<int>(e.getCode()), 46);
        EXPECT_EQ(e.getCodeText(), nxzel::EZelExceptionCode2String(nxzel::eZelNoInterface));
        EXPECT_EQ(e.getMessage(), "CZelFPElement --> No interface for this Element");
        // File and line are expected as fixed values, so the exception must go on reporting 75
        // even if the throw moves within its source.
        EXPECT_EQ(e.getSourceFile(), "nxzel/CZelFieldPath");
        EXPECT_EQ(e.getLine(), 75u);
        EXPECT_EQ(e.getNested(), nullptr);
    }
    // The element must stay usable after the throw, with its other fields unchanged.
    EXPECT_EQ(element.getFieldName().str(), "field");
    EXPECT_TRUE(element.hasReference());
    EXPECT_TRUE(element.isUid());
}

TEST(CZelFPElementTest, AccessorsReturnCopiesOfTheFields) {
    // One name is empty and the other set, one flag is false and the other true, so a constructor
    // or getter that mixed up a pair would be caught.
    const CZelFPElement element("", "IThing", false, true);
    EXPECT_TRUE(element.getFieldName().empty());
    EXPECT_TRUE(element.hasInterface());
    EXPECT_EQ(element.getInterface().str(), "IThing");
    EXPECT_FALSE(element.hasReference());
    EXPECT_TRUE(element.isUid());
}

TEST(CZelFPElementTest, CopyAndAssignmentTakeAllFourFields) {
    const CZelFPElement source("field", "IFace", true, true);
    const CZelFPElement copy(source);
    // Every field starts out different from the source's, so an assignment that skipped one would
    // show.
    CZelFPElement assigned("other", "", false, false);
    assigned = source;
    // The cast gives both pointers the same type. Without it the list would mix const and
    // non-const pointers and its element type could not be deduced.
    for (const CZelFPElement* element : {&copy, static_cast<const CZelFPElement*>(&assigned)}) {
        EXPECT_EQ(element->compare(source), 0);
        EXPECT_EQ(element->serialize().str(), "@IFace.field");
        // Checked separately because neither compare nor serialize takes the UID flag into
        // account.
        EXPECT_TRUE(element->isUid());
    }

    CZelFPElement self("keep", "I", true, false);
    CZelFPElement& alias = self;
    self = alias;
    EXPECT_EQ(self.serialize().str(), "@I.keep");
    EXPECT_FALSE(self.isUid());
}

}  // namespace
