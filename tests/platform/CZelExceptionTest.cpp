// The framework's exception: its data, its one-line text, copies and code names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelException;
using veskx::CVeskxException;

TEST(CZelExceptionTest, KeepsEveryPieceAndNullTextsReadBackEmpty) {
    // The arguments are code, code name, message, source file, line and nested exception, the
    // order used throughout these tests.
    CZelException e(nxzel::eZelNoSuchField, "ZEL_NO_SUCH_FIELD", "no field 'x'",
                    "nxzel/CZelFieldPath", 17, nullptr);
    EXPECT_EQ(e.getCode(), nxzel::eZelNoSuchField);
    EXPECT_EQ(e.getCodeText(), "ZEL_NO_SUCH_FIELD");
    EXPECT_EQ(e.getMessage(), "no field 'x'");
    EXPECT_EQ(e.getSourceFile(), "nxzel/CZelFieldPath");
    EXPECT_EQ(e.getLine(), 17u);
    EXPECT_EQ(e.getNested(), nullptr);

    // Null is accepted for each of the three texts and reads back as an empty string, so callers
    // of the getters need no null check.
    CZelException empty(nxzel::eZelNoError, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(empty.getCodeText(), "");
    EXPECT_EQ(empty.getMessage(), "");
    EXPECT_EQ(empty.getSourceFile(), "");
    // The fixed parts of the line stay when the texts are empty. The two spaces before the bracket
    // are the separators on either side of the missing message.
    EXPECT_EQ(empty.getFullDataAsString(), "ZEL exception 0 ():  [:0]");
}

TEST(CZelExceptionTest, FullDataIsOneLineWithTheNestedTextLast) {
    // Without a nested exception the line ends at the bracket, with no "; nested:" part.
    CZelException plain(nxzel::eZelXmlFailure, "ZEL_XML_FAILURE", "bad text", "nxzel/CZelXerces", 9,
                        nullptr);
    EXPECT_EQ(plain.getFullDataAsString(),
              "ZEL exception 15 (ZEL_XML_FAILURE): bad text [nxzel/CZelXerces:9]");

    CVeskxException nested(veskx::eVeskxBadValue, "no class");
    CZelException withNested(nxzel::eZelConversionFailure, "ZEL_CONVERSION_FAILURE", "failed",
                             "vesk2zel/Vesk2Zel", 3, &nested);
    // The nested part is the inner exception's own text, code included, added after the source
    // position.
    EXPECT_EQ(withNested.getFullDataAsString(),
              "ZEL exception 14 (ZEL_CONVERSION_FAILURE): failed [vesk2zel/Vesk2Zel:3]; nested: "
              "VESKX error 3: no class");
}

TEST(CZelExceptionTest, NestedExceptionIsCopiedNotShared) {
    auto nested = std::make_unique<CVeskxException>(veskx::eVeskxBadValue, "inner");
    // get() hands over a plain pointer and the unique_ptr stays the owner, so the exception has to
    // make its own copy during construction.
    CZelException e(nxzel::eZelStoreFailure, "c", "m", "f", 1, nested.get());
    nested.reset();  // the exception must not point at the caller's object
    ASSERT_NE(e.getNested(), nullptr);
    EXPECT_EQ(e.getNested()->getMessage(), "inner");

    CZelException copy(e);
    // Different addresses with equal text show a deep copy. If both held one nested object, its
    // lifetime would be tied to two owners.
    EXPECT_NE(copy.getNested(), e.getNested());
    EXPECT_EQ(copy.getFullDataAsString(), e.getFullDataAsString());

    // Begins without a nested exception, so this assignment has to create one.
    CZelException assigned(nxzel::eZelNoError, "x", "y", "z", 2, nullptr);
    assigned = e;
    EXPECT_EQ(assigned.getFullDataAsString(), e.getFullDataAsString());
    const CZelException& itself = assigned;  // a self-assignment the compiler does not flag
    assigned = itself;
    // The nested text must survive self-assignment; an operator that freed its old nested object
    // before copying from the source would lose it here.
    EXPECT_EQ(assigned.getFullDataAsString(), e.getFullDataAsString());

    CZelException withoutNested(nxzel::eZelNoError, "x", "y", "z", 2, nullptr);
    // The opposite case: the target holds a nested exception and the source has none.
    assigned = withoutNested;
    EXPECT_EQ(assigned.getNested(), nullptr) << "assignment drops the old nested exception";
}

TEST(EZelExceptionCodeTest, EveryCodeHasItsNameAndOtherValuesAreUnknown) {
    // Other values stay within the enumeration's range (0..63).
    struct Case {
        // A plain int, so that values without an enumerator can be listed too; the cast to the
        // enumeration happens in the check.
        int code;
        const char* name;
    };
    // Besides the named codes, 5 and 21 are gaps directly after a named code, and 63 is the top of
    // the range. All three must give the fallback name, not null or a neighbour's name.
    for (const Case& c :
         {Case{0, "ZEL_NO_ERROR"}, Case{1, "ZEL_NOT_SUPPORTED"}, Case{2, "ZEL_INVALID_ARGUMENT"},
          Case{3, "ZEL_NULL_POINTER"}, Case{4, "ZEL_OUT_OF_MEMORY"}, Case{10, "ZEL_UNKNOWN_CLASS"},
          Case{11, "ZEL_NO_SUCH_FIELD"}, Case{12, "ZEL_OBJECT_NOT_FOUND"},
          Case{13, "ZEL_STORE_FAILURE"}, Case{14, "ZEL_CONVERSION_FAILURE"},
          Case{15, "ZEL_XML_FAILURE"}, Case{20, "ZEL_FIELD_PATH_SYNTAX"},
          Case{46, "ZEL_NO_INTERFACE"}, Case{5, "ZEL_UNKNOWN_CODE"}, Case{21, "ZEL_UNKNOWN_CODE"},
          Case{63, "ZEL_UNKNOWN_CODE"}}) {
        SCOPED_TRACE(c.code);
        // Compares the characters; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(nxzel::EZelExceptionCode2String(static_cast<nxzel::EZelExceptionCode>(c.code)),
                     c.name);
    }
}

}  // namespace
