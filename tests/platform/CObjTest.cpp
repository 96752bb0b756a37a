// Management objects: value semantics, attribute order and refused names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// Sets, replacements and removals in a fixed random order, with the count
// going past the point where names start to be found through an index and
// back below it, each step checked against a plain list: every name finds its
// own value, the order is the first-set order, and copies taken on the way
// stay exact and independent.
TEST(CObjTest, ManyAttributesKeepOrderAndEveryNameFindsItsValueThroughChanges) {
    CObj obj("Host", "h1");
    std::vector<Attr> model;
    std::vector<std::pair<CObj, std::vector<Attr>>> copies;
    std::mt19937 random(16);
    auto check = [](const CObj& o, const std::vector<Attr>& expected) {
        ASSERT_EQ(o.getAttributes(), expected);
        for (const Attr& a : expected) {
            ASSERT_TRUE(o.hasAttribute(a.first)) << a.first;
            ASSERT_EQ(o.getAttribute(a.first), a.second) << a.first;
        }
        for (int n = 0; n < 48; ++n) {
            const std::string name = "f" + std::to_string(n);
            const bool there = std::any_of(expected.begin(), expected.end(),
                                           [&](const Attr& a) { return a.first == name; });
            ASSERT_EQ(o.hasAttribute(name), there) << name;
        }
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(model.size()) +
                     " attributes");
        // Grows towards 40 attributes in the first third, shrinks towards a
        // few in the second, and wanders in the last.
        const int phase = step / 1000;
        const unsigned roll = random() % 10;
        const bool remove = phase == 1 ? roll < 7 : phase == 0 ? roll < 2 : roll < 5;
        const std::string name = "f" + std::to_string(random() % 48);
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const Attr& a) { return a.first == name; });
        if (remove) {
            ASSERT_EQ(obj.removeAttribute(name), it != model.end());
            if (it != model.end())
                model.erase(it);
        } else {
            const std::string value = "v" + std::to_string(step);
            obj.setAttribute(name, value);
            if (it != model.end())
                it->second = value;
            else
                model.emplace_back(name, value);
        }
        check(obj, model);
        if (step % 250 == 0)
            copies.emplace_back(obj, model);
    }
    // A name removed through a view of the attribute itself.
    if (!model.empty()) {
        const std::string_view first = obj.getAttributes().front().first;
        ASSERT_TRUE(obj.removeAttribute(first));
        model.erase(model.begin());
        check(obj, model);
    }
    for (auto& [copy, expected] : copies) {
        check(copy, expected);
        copy.setAttribute("f0", "changed in the copy");
    }
    check(obj, model);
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
