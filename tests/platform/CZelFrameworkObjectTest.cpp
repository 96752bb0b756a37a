// Framework objects, stores and frameworks made by the factory functions: contents and identity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "vesk2zel/IZelObjectEntries.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelNameValue;
using nxzel::CZelString;
using nxzel::IZelObject;
using testing::ElementsAre;

// Passes only when f throws CZelException with this code and a message that contains inMessage,
// compared case-sensitively. A normal return reaches ADD_FAILURE, and an exception of another type
// is not caught here, so it leaves the helper and fails the calling test. The checks are
// non-fatal, so the caller goes on with its next line either way.
template <class F>
void expectZelException(F&& f, nxzel::EZelExceptionCode code, const std::string& inMessage) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), code) << e.getFullDataAsString();
        EXPECT_THAT(e.getMessage(), testing::HasSubstr(inMessage));
    }
}

TEST(CZelFrameworkObjectTest, NewObjectHasItsClassAsMetaInfoAndNoFields) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    EXPECT_EQ(obj->getClassName(), "Person");
    // ElementsAre fixes both the number and the order of entries, so this also shows that "class"
    // is the only meta information a new object has.
    EXPECT_THAT(obj->getMetaInfos(), ElementsAre(CZelNameValue{"class", "Person"}));
    EXPECT_TRUE(obj->getFields().empty());
    expectZelException([] { nxzel::CreateZelFrameworkObject(""); }, nxzel::eZelUnknownClass,
                       "class");
}

TEST(CZelFrameworkObjectTest, EntriesKeepFirstSetOrderAndReplaceInPlace) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    obj->setField("b", "1");
    obj->setField("a", "2");
    // Setting "b" again changes its value but not its place: after b=1, a=2, b=3 the list is b=3,
    // a=2, neither three entries nor a first.
    obj->setField("b", "3");
    obj->setMetaInfo("id", "42");
    // The "class" entry has been there since creation, so this replaces the first entry and "id"
    // stays second.
    obj->setMetaInfo("class", "Other");
    EXPECT_THAT(obj->getFields(), ElementsAre(CZelNameValue{"b", "3"}, CZelNameValue{"a", "2"}));
    EXPECT_THAT(obj->getMetaInfos(),
                ElementsAre(CZelNameValue{"class", "Other"}, CZelNameValue{"id", "42"}));
    EXPECT_TRUE(obj->hasField("a"));
    EXPECT_FALSE(obj->hasField("id")) << "fields and meta information are apart";
    EXPECT_EQ(obj->getField("b"), "3");
    EXPECT_EQ(obj->getMetaInfo("id"), "42");
}

// Past a few entries names are found through an index beside the list; with
// names set in a shuffled order and each set again, every name still finds
// its own value and the list keeps the first-set order.
TEST(CZelFrameworkObjectTest, ManyEntriesKeepOrderAndEveryNameFindsItsValue) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Host");
    std::vector<int> order(200);
    for (int k = 0; k < 200; ++k)
        order[k] = (k * 67) % 200;  // each of 0..199 once, shuffled
    std::vector<CZelNameValue> expected;
    for (int n : order) {
        obj->setField(CZelString("f" + std::to_string(n)),
                      CZelString("first " + std::to_string(n)));
        expected.emplace_back(CZelString("f" + std::to_string(n)),
                              CZelString("first " + std::to_string(n)));
        obj->setMetaInfo(CZelString("m" + std::to_string(n)), CZelString(std::to_string(n)));
    }
    for (std::size_t k = 0; k < order.size(); k += 3) {
        const CZelString value("again " + std::to_string(order[k]));
        obj->setField(expected[k].first, value);
        expected[k].second = value;
    }
    EXPECT_EQ(obj->getFields(), expected);
    EXPECT_EQ(obj->getMetaInfos().size(), 201u);
    for (const CZelNameValue& entry : expected) {
        SCOPED_TRACE(entry.first.str());
        ASSERT_TRUE(obj->hasField(entry.first));
        ASSERT_EQ(obj->getField(entry.first), entry.second);
        ASSERT_FALSE(obj->hasField(CZelString("x" + entry.first.str())));
    }
    EXPECT_EQ(obj->getMetaInfo("class"), "Host");
    EXPECT_EQ(obj->getMetaInfo("m150"), "150");
}

TEST(CZelFrameworkObjectTest, EmptyNamesAndMissingEntriesThrow) {
    nxatlCComPtr<IZelObject> obj = nxzel::CreateZelFrameworkObject("Person");
    // One valid entry goes in first, so that the last check can show that none of the four refused
    // calls added, changed or removed a field.
    obj->setField("kept", "v");
    expectZelException([&] { obj->setField("", "x"); }, nxzel::eZelInvalidArgument, "empty");
    expectZelException([&] { obj->setMetaInfo("", "x"); }, nxzel::eZelInvalidArgument, "empty");
    // The quotes in the expected text make sure that the message names the entry asked for, not
    // just that some entry was missing.
    expectZelException([&] { obj->getField("salary"); }, nxzel::eZelNoSuchField, "'salary'");
    expectZelException([&] { obj->getMetaInfo("owner"); }, nxzel::eZelNoSuchField, "'owner'");
    EXPECT_THAT(obj->getFields(), ElementsAre(CZelNameValue{"kept", "v"}));
}

// Each kind of object answers for nxIUnknown and its own interface only, and
// hands out one added reference with each answer.
TEST(CZelFrameworkObjectTest, QueryInterfaceAnswersBaseAndOwnInterfaceOnly) {
    nxatlCComPtr<IZelObject> object = nxzel::CreateZelFrameworkObject("Person");
    nxatlCComPtr<nxzel::IZelObjectStore> store = nxzel::CreateZelMemoryStore();
    nxatlCComPtr<nxzel::IZelFramework> framework = nxzel::CreateZelFramework(store);
    struct Case {
        const char* name;
        nxIUnknown* unknown;
        const tag_nxGUID* own;
        // A second interface of the same object, sharing its count.
        const tag_nxGUID* also = nullptr;
    };
    const Case cases[] = {
        {"object", object.get(), &nxzel::IID_IZelObject, &nxzel::IID_IZelObjectEntries},
        {"xml view", object->getXmlView().detach(), &nxzel::IID_IZelObjectXmlView},
        {"store", store.get(), &nxzel::IID_IZelObjectStore},
        {"framework", framework.get(), &nxzel::IID_IZelFramework},
        {"store reference", framework->getStoreRef().detach(), &nxzel::IID_IZelObjectStoreRef},
    };
    const tag_nxGUID* all[] = {&IID_nxIUnknown,
                               &nxzel::IID_IZelObject,
                               &nxzel::IID_IZelObjectXmlView,
                               &nxzel::IID_IZelObjectStore,
                               &nxzel::IID_IZelFramework,
                               &nxzel::IID_IZelObjectStoreRef,
                               &nxzel::IID_IZelObjectEntries};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long held = c.unknown->AddRef() - 1;
        c.unknown->Release();
        for (const tag_nxGUID* iid : all) {
            void* p = reinterpret_cast<void*>(1);
            nxRESULT hr = c.unknown->QueryInterface(*iid, &p);
            if (iid == &IID_nxIUnknown || iid == c.own || iid == c.also) {
                ASSERT_EQ(hr, S_OK);
                ASSERT_NE(p, nullptr);
                auto* answered = static_cast<nxIUnknown*>(p);
                EXPECT_EQ(answered->Release(), held) << "the answer carried one reference";
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(p, nullptr);
            }
        }
        EXPECT_EQ(c.unknown->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    }
    // The view and the store reference were detached above; give them back.
    cases[1].unknown->Release();
    cases[4].unknown->Release();
}

TEST(CZelFrameworkTest, CreatesObjectsAndHandsOutItsStore) {
    nxatlCComPtr<nxzel::IZelObjectStore> store = nxzel::CreateZelMemoryStore();
    nxatlCComPtr<nxzel::IZelFramework> framework = nxzel::CreateZelFramework(store);
    nxatlCComPtr<IZelObject> obj = framework->createObject("Disk");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->getClassName(), "Disk");
    EXPECT_EQ(obj->getMetaInfo("class"), "Disk");
    // A framework made from a store alone has no context, and getContext then gives an empty
    // pointer instead of throwing.
    EXPECT_FALSE(framework->getContext());
    nxatlCComPtr<nxzel::IZelObjectStoreRef> ref = framework->getStoreRef();
    ASSERT_TRUE(ref);
    // Comparing raw pointers shows that the path from framework to reference to store ends at the
    // very store passed in, not at an equal one.
    EXPECT_EQ(ref->getStore().get(), store.get());

    expectZelException([&] { framework->createObject(""); }, nxzel::eZelUnknownClass, "class");
    // A missing store is refused when the framework is made, so it does not surface later at the
    // first use of the store.
    expectZelException([] { nxzel::CreateZelFramework(nullptr); }, nxzel::eZelNullPointer, "store");
}

}  // namespace
