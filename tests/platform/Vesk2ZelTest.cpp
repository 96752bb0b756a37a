// Conversions between management objects and framework objects, and the conversion memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "support/ZelFrameworkMocks.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelNameValue;
using nxzel::CZelString;
using nxzel::IZelObject;
using testing::ElementsAre;
using testing::Return;
using veskx::CObj;
using veskx::CVeskxException;

// Forwards every IZelObject operation to a framework object but offers no
// in-place entries, so that a conversion of it goes through the copies the
// operations hand out. Lives on the stack; counts nothing.
class CZelForwardingObject final : public IZelObject {
  public:
    explicit CZelForwardingObject(nxatlCComPtr<IZelObject> inner) : m_inner(std::move(inner)) {}

    nxRESULT QueryInterface(const tag_nxGUID&, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 2; }
    unsigned long Release() override { return 1; }

    CZelString getClassName() const override { return m_inner->getClassName(); }
    void setField(const CZelString& name, const CZelString& value) override {
        m_inner->setField(name, value);
    }
    bool hasField(const CZelString& name) const override { return m_inner->hasField(name); }
    CZelString getField(const CZelString& name) const override { return m_inner->getField(name); }
    std::vector<CZelNameValue> getFields() const override { return m_inner->getFields(); }
    void setMetaInfo(const CZelString& name, const CZelString& value) override {
        m_inner->setMetaInfo(name, value);
    }
    bool hasMetaInfo(const CZelString& name) const override { return m_inner->hasMetaInfo(name); }
    CZelString getMetaInfo(const CZelString& name) const override {
        return m_inner->getMetaInfo(name);
    }
    std::vector<CZelNameValue> getMetaInfos() const override { return m_inner->getMetaInfos(); }
    nxatlCComPtr<nxzel::IZelObjectXmlView> getXmlView() override { return m_inner->getXmlView(); }

  private:
    nxatlCComPtr<IZelObject> m_inner;
};

// Every test starts and ends with an empty conversion memory.
class Vesk2ZelTest : public testing::Test {
  protected:
    // The memory outlives a single conversion, so texts left over from one test would shift the
    // byte counts that another test expects.
    void SetUp() override { nxzel::Nxzel2VeskxClearMemory(); }
    void TearDown() override { nxzel::Nxzel2VeskxClearMemory(); }

    // Covers the awkward values: markup characters that must come through unchanged and an empty
    // value that must still count as an attribute. The order of the calls matters too, because the
    // tests compare fields in sequence.
    static CObj person() {
        CObj obj("Person", "42");
        obj.setAttribute("name", "Ada <Lovelace>");
        obj.setAttribute("age", "36");
        obj.setAttribute("note", "");
        return obj;
    }
};

TEST_F(Vesk2ZelTest, ObjectSurvivesTheRoundTrip) {
    CObj source = person();
    nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject("Person");
    nxzel::UpdateZelFields(source, zel);
    // The fields carry only the attributes. The class and id travel as meta information, so
    // without this second call the id would be lost on the way back and the final comparison would
    // fail.
    nxzel::UpdateZelMetaInfo(source, zel, true);

    EXPECT_THAT(zel->getFields(),
                ElementsAre(CZelNameValue{"name", "Ada <Lovelace>"}, CZelNameValue{"age", "36"},
                            CZelNameValue{"note", ""}));
    EXPECT_EQ(zel->getMetaInfo("class"), "Person");
    EXPECT_EQ(zel->getMetaInfo("id"), "42");
    EXPECT_EQ(zel->getMetaInfo("attributes"), "name,age,note");

    CObj back;
    nxzel::Nxzel2VeskxConvert(zel, back);
    EXPECT_EQ(back, source);
}

// The forms for an object that may not be changed set the same entries.
TEST_F(Vesk2ZelTest, UnchangeableSourceSetsWhatAChangeableOneSets) {
    CObj changeable = person();
    const CObj unchangeable = person();
    nxatlCComPtr<IZelObject> fromChangeable = nxzel::CreateZelFrameworkObject("Person");
    nxatlCComPtr<IZelObject> fromUnchangeable = nxzel::CreateZelFrameworkObject("Person");
    for (bool withAttributeList : {false, true}) {
        SCOPED_TRACE(withAttributeList ? "with the attribute list" : "without it");
        nxzel::UpdateZelFields(changeable, fromChangeable);
        nxzel::UpdateZelMetaInfo(changeable, fromChangeable, withAttributeList);
        nxzel::UpdateZelFields(unchangeable, fromUnchangeable);
        nxzel::UpdateZelMetaInfo(unchangeable, fromUnchangeable, withAttributeList);
        EXPECT_EQ(fromUnchangeable->getFields(), fromChangeable->getFields());
        EXPECT_EQ(fromUnchangeable->getMetaInfos(), fromChangeable->getMetaInfos());
    }
    EXPECT_EQ(fromUnchangeable->getMetaInfo("attributes"), "name,age,note");
    EXPECT_EQ(unchangeable, person());
}

TEST_F(Vesk2ZelTest, MetaInfoWithoutAttributeListSetsClassAndIdOnly) {
    CObj source = person();
    nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject("Person");
    // With false, the "attributes" entry with the comma-separated names is left out. Neither form
    // of this call copies the attribute values, which is why the fields stay empty below.
    nxzel::UpdateZelMetaInfo(source, zel, false);
    EXPECT_THAT(zel->getMetaInfos(),
                ElementsAre(CZelNameValue{"class", "Person"}, CZelNameValue{"id", "42"}));
    EXPECT_TRUE(zel->getFields().empty());
}

TEST_F(Vesk2ZelTest, UpdatesRefuseANullTarget) {
    CObj source = person();
    nxatlCComPtr<IZelObject> none;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "UpdateZelFields" : "UpdateZelMetaInfo");
        // A try block instead of EXPECT_THROW, because the code and message are checked as well.
        // ADD_FAILURE is reached only if the call returns normally.
        try {
            if (which == 0)
                nxzel::UpdateZelFields(source, none);
            else
                nxzel::UpdateZelMetaInfo(source, none, true);
            ADD_FAILURE() << "no exception";
        } catch (const CZelException& e) {
            EXPECT_EQ(e.getCode(), nxzel::eZelNullPointer);
            EXPECT_THAT(e.getMessage(), testing::HasSubstr("null"));
        }
    }
}

TEST_F(Vesk2ZelTest, MetaInfoOfAnObjectWithoutClassIsRefusedAndSetsNothing) {
    CObj source("", "42");
    testing::StrictMock<zeltest::MockZelObject> target;  // any call would fail the test
    // Taking this reference does not trip the strict mock: AddRef and Release are real counting
    // functions of its base, not mocked methods. What the mock proves is that the class is checked
    // before the first setMetaInfo, so no half-written meta information remains.
    nxatlCComPtr<IZelObject> ref(&target);
    EXPECT_THROW(nxzel::UpdateZelMetaInfo(source, ref, true), CVeskxException);
}

TEST_F(Vesk2ZelTest, ConversionReplacesEverythingTheTargetHeld) {
    nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject("Host");
    zel->setMetaInfo("id", "h1");
    zel->setField("ip", "10.0.0.1");
    // Class, id and attribute all differ from the source, so a conversion that merged into the
    // target instead of replacing its content would leave "stale" behind.
    CObj target("Old", "old");
    target.setAttribute("stale", "x");
    nxzel::Nxzel2VeskxConvert(zel, target);
    EXPECT_EQ(target.getClassName(), "Host");
    EXPECT_EQ(target.getId(), "h1");
    EXPECT_THAT(target.getAttributes(), ElementsAre(CObj::Attribute{"ip", "10.0.0.1"}));
}

TEST_F(Vesk2ZelTest, ClassFallsBackToTheObjectsOwnClassName) {
    testing::NiceMock<zeltest::MockZelObject> zel;
    // Answers false for every name, so the class has to come from getClassName() and the id, which
    // has no such fallback, ends up empty.
    ON_CALL(zel, hasMetaInfo(testing::_)).WillByDefault(Return(false));
    ON_CALL(zel, getClassName()).WillByDefault(Return(CZelString("Disk")));
    ON_CALL(zel, getFields()).WillByDefault(Return(std::vector<CZelNameValue>{{"size", "9"}}));
    nxatlCComPtr<IZelObject> ref(&zel);
    CObj target;
    nxzel::Nxzel2VeskxConvert(ref, target);
    EXPECT_EQ(target.getClassName(), "Disk");
    EXPECT_EQ(target.getId(), "");
    EXPECT_EQ(target.getAttribute("size"), "9");
}

TEST_F(Vesk2ZelTest, ConversionRefusesNullSourceAndObjectWithoutClass) {
    CObj target("Kept", "1");
    try {
        nxzel::Nxzel2VeskxConvert(nxatlCComPtr<IZelObject>(), target);
        ADD_FAILURE() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelNullPointer);
    }

    testing::NiceMock<zeltest::MockZelObject> classless;
    ON_CALL(classless, hasMetaInfo(testing::_)).WillByDefault(Return(false));
    // Both places a class can come from are now empty, which is reported as a conversion failure
    // rather than as a null pointer.
    ON_CALL(classless, getClassName()).WillByDefault(Return(CZelString()));
    nxatlCComPtr<IZelObject> ref(&classless);
    try {
        nxzel::Nxzel2VeskxConvert(ref, target);
        ADD_FAILURE() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelConversionFailure);
    }
    // Checked after both failures: the target must not be touched until the source has been
    // accepted.
    EXPECT_EQ(target, CObj("Kept", "1"));
}

TEST_F(Vesk2ZelTest, MemoryHoldsTheConvertedTextsUntilCleared) {
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    CObj source = person();
    nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject("Person");
    nxzel::UpdateZelFields(source, zel);
    nxzel::UpdateZelMetaInfo(source, zel, true);
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u) << "only conversions into CObj keep texts";

    CObj first;
    nxzel::Nxzel2VeskxConvert(zel, first);
    const std::size_t afterOne = nxzel::Nxzel2VeskxHeldMemory();
    // Class, id and each field's name and value, with their NULs.
    const std::size_t texts = std::string("Person").size() + std::string("42").size() +
                              std::string("nameAda <Lovelace>age36note").size();
    // The texts are 6 + 2 + 27 = 35 bytes, and the 8 NULs belong to the class, the id, three names
    // and three values, which makes 43. The empty value of "note" adds no characters but still
    // costs its NUL.
    EXPECT_EQ(afterOne, texts + 8);

    CObj second;
    // Converting the same object again stores equal texts a second time, 86 bytes in all, so the
    // memory grows with every conversion until it is cleared.
    nxzel::Nxzel2VeskxConvert(zel, second);
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 2 * afterOne) << "each conversion adds its texts";

    nxzel::Nxzel2VeskxClearMemory();
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    // Compared only after the clear, so an object that merely pointed into the conversion memory
    // would be caught here.
    EXPECT_EQ(first, source) << "converted objects own their texts";
}

// A framework object's lists are read in place; any other object through the
// copies of its operations. Both give the same object and keep the same texts,
// also for texts that outgrow the memory's first block.
TEST_F(Vesk2ZelTest, InPlaceAndCopiedConversionsAgree) {
    struct Case {
        const char* label;
        const char* className;
        std::vector<CZelNameValue> metaInfos;
        std::vector<CZelNameValue> fields;
    };
    std::vector<CZelNameValue> many;
    for (int k = 0; k < 300; ++k)
        many.emplace_back("f" + std::to_string(k), std::string(static_cast<std::size_t>(k), 'v'));
    const std::vector<Case> cases = {
        {"class and id in the meta information", "Router", {{"id", "r-1"}}, {{"name", "core"}}},
        {"a class in the meta information that differs", "Router", {{"class", "Switch"}}, {}},
        {"an empty class entry falls back", "Disk", {{"class", ""}, {"id", "d"}}, {{"a", ""}}},
        {"a field set twice keeps its place", "Host", {}, {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"a text larger than a block",
         "Blob",
         {{"id", std::string(40000, 'i')}},
         {{"data", std::string(70000, 'd')}}},
        {"many fields past the index size", "Wide", {{"id", "w"}}, many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject(c.className);
        for (const auto& [name, value] : c.metaInfos)
            zel->setMetaInfo(name, value);
        for (const auto& [name, value] : c.fields)
            zel->setField(name, value);

        nxzel::Nxzel2VeskxClearMemory();
        CObj inPlace;
        nxzel::Nxzel2VeskxConvert(zel, inPlace);
        const std::size_t heldInPlace = nxzel::Nxzel2VeskxHeldMemory();

        nxzel::Nxzel2VeskxClearMemory();
        CZelForwardingObject forwarding(zel);
        CObj copied;
        nxzel::Nxzel2VeskxConvert(nxatlCComPtr<IZelObject>(&forwarding), copied);
        EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), heldInPlace);
        EXPECT_EQ(inPlace, copied);

        std::size_t expectedHeld = inPlace.getClassName().size() + inPlace.getId().size() + 2;
        const std::vector<CZelNameValue> fields = zel->getFields();
        ASSERT_EQ(inPlace.getAttributes().size(), fields.size());
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const CZelNameValue& field = fields[k];
            EXPECT_EQ(inPlace.getAttributes()[k],
                      CObj::Attribute(field.first.str(), field.second.str()));
            expectedHeld += field.first.size() + field.second.size() + 2;
        }
        EXPECT_EQ(heldInPlace, expectedHeld);
    }
}

TEST_F(Vesk2ZelTest, FailedConversionKeepsWhatItConvertedAndLeavesTheTarget) {
    nxatlCComPtr<IZelObject> zel = nxzel::CreateZelFrameworkObject("Person");
    zel->setMetaInfo("id", "42");
    zel->setField("name", "Ada");
    // The good field comes first, so the failure happens with part of the work done. The refusal
    // comes from the attribute side, hence CVeskxException and not CZelException.
    zel->setField("bad,name", "x");  // valid as a field, not as an attribute
    CObj target("Kept", "1");
    EXPECT_THROW(nxzel::Nxzel2VeskxConvert(zel, target), CVeskxException);
    EXPECT_EQ(target, CObj("Kept", "1"));
    // A failure does not roll the memory back, so callers have to clear it on the error path as
    // well as after success.
    EXPECT_GT(nxzel::Nxzel2VeskxHeldMemory(), 0u) << "the caller must clear";
    nxzel::Nxzel2VeskxClearMemory();
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
}

}  // namespace
