// Management objects: value semantics, attribute order and refused names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "veskx/CObj.h"
#include "veskx/CVeskxException.h"

namespace {

using veskx::CObj;
using veskx::CVeskxException;
using Attr = CObj::Attribute;

TEST(CObjTest, DefaultObjectIsEmpty) {
    CObj obj;
    EXPECT_TRUE(obj.empty());
    EXPECT_EQ(obj.getClassName(), "");
    EXPECT_EQ(obj.getId(), "");
    EXPECT_TRUE(obj.getAttributes().empty());
    // A class name or an id alone is enough to make an object non-empty.
    for (CObj nonEmpty : {CObj("C", ""), CObj("", "1")})
        EXPECT_FALSE(nonEmpty.empty());
    // Emptiness counts attributes, not their text, so one with an empty value ends it.
    obj.setAttribute("a", "");
    EXPECT_FALSE(obj.empty());
}

TEST(CObjTest, AttributesKeepFirstSetOrderAndReplaceInPlace) {
    CObj obj("Person", "42");
    obj.setAttribute("name", "Ada");
    obj.setAttribute("age", "36");
    // Setting a known name replaces the value where it stands: "name" stays ahead of "age"
    // although it was set last.
    obj.setAttribute("name", "Grace");
    obj.setAttribute("empty", "");
    EXPECT_THAT(obj.getAttributes(),
                testing::ElementsAre(Attr{"name", "Grace"}, Attr{"age", "36"}, Attr{"empty", ""}));
    EXPECT_EQ(obj.getAttribute("age"), "36");
    // hasAttribute tells an attribute with an empty value from one that was never set.
    EXPECT_TRUE(obj.hasAttribute("empty"));

    EXPECT_TRUE(obj.removeAttribute("name"));
    // The second removal finds nothing and reports that by returning false; it does not throw.
    EXPECT_FALSE(obj.removeAttribute("name"));
    EXPECT_FALSE(obj.hasAttribute("name"));
    EXPECT_THAT(obj.getAttributes(), testing::ElementsAre(Attr{"age", "36"}, Attr{"empty", ""}));
}

TEST(CObjTest, CopiesAndMovesAreIndependentOfTheirSource) {
    CObj original("Person", "42");
    original.setAttribute("name", "Ada");

    CObj copy(original);
    copy.setAttribute("name", "Grace");
    copy.setId("43");
    EXPECT_EQ(original.getAttribute("name"), "Ada");
    EXPECT_EQ(original.getId(), "42");
    // Objects compare by content, so a changed id and name make the copy unequal to its source.
    EXPECT_NE(copy, original);

    CObj assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    // Changes the source this time, to show that independence holds in both directions.
    original.setAttribute("extra", "x");
    EXPECT_FALSE(assigned.hasAttribute("extra"));

    CObj moved(std::move(assigned));
    EXPECT_EQ(moved.getAttribute("name"), "Ada");
    // The target starts with content of its own, which move assignment must replace and not merge:
    // "stale" may not survive.
    CObj target("Old", "1");
    target.setAttribute("stale", "y");
    target = std::move(moved);
    EXPECT_EQ(target.getClassName(), "Person");
    EXPECT_FALSE(target.hasAttribute("stale"));
}

TEST(CObjTest, BadAttributeNamesAreRefusedAndChangeNothing) {
    CObj obj("C", "1");
    obj.setAttribute("kept", "v");
    // Refused are the empty name and names with a comma or a zero byte. The last one needs its
    // explicit length of 3; built from the bare literal it would end at the zero byte and become
    // the acceptable name "a".
    for (std::string_view name : {std::string_view(""), std::string_view("a,b"),
                                  std::string_view(","), std::string_view("a\0b", 3)}) {
        SCOPED_TRACE(std::string(name));
        try {
            obj.setAttribute(name, "x");
            // Records a failure without leaving the loop, so the remaining names are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const CVeskxException& e) {
            EXPECT_EQ(e.getCode(), veskx::eVeskxBadAttributeName);
            EXPECT_THAT(e.getMessage(), testing::HasSubstr("attribute name"));
        }
        // The refused call must leave the list as it was, with neither a new entry nor a changed
        // one.
        EXPECT_THAT(obj.getAttributes(), testing::ElementsAre(Attr{"kept", "v"}));
    }
}

TEST(CObjTest, ReadingAMissingAttributeThrowsNamingIt) {
    CObj obj("Person", "42");
    try {
        (void)obj.getAttribute("salary");
        ADD_FAILURE() << "no exception";
    } catch (const CVeskxException& e) {
        EXPECT_EQ(e.getCode(), veskx::eVeskxNoSuchAttribute);
        // The quotes are part of the message and set the missing name off from the text around it.
        EXPECT_THAT(e.getMessage(), testing::HasSubstr("'salary'"));
        // The number in the text is the exception's code, here that of eVeskxNoSuchAttribute.
        EXPECT_THAT(e.ToString().str(), testing::StartsWith("VESKX error 1: "));
    }
}

TEST(CVeskxExceptionTest, TextCarriesCodeAndMessageAndCopiesAreEqual) {
    CVeskxException e(veskx::eVeskxConversion, "cannot convert 'x'");
    EXPECT_EQ(e.ToString(), veskx::CVeskxStr("VESKX error 4: cannot convert 'x'"));
    EXPECT_STREQ(e.ToString().c_str(), "VESKX error 4: cannot convert 'x'");
    CVeskxException copy(e);
    // Starts with another code and an empty message, so the checks below pass only if assignment
    // replaces both.
    CVeskxException assigned(veskx::eVeskxNoError, "");
    assigned = copy;
    EXPECT_EQ(assigned.getCode(), veskx::eVeskxConversion);
    EXPECT_EQ(std::string(assigned.ToString()), "VESKX error 4: cannot convert 'x'");
}

TEST(CVeskxStrTest, NullTextIsEmpty) {
    // The cast makes the argument a character pointer, so this covers null text and not some other
    // constructor.
    EXPECT_STREQ(veskx::CVeskxStr(static_cast<const char*>(nullptr)).c_str(), "");
    // Length comes from the string, not from a search for the terminator: "a\0b" keeps its 3
    // characters.
    EXPECT_EQ(veskx::CVeskxStr(std::string("a\0b", 3)).str().size(), 3u);
}

}  // namespace
