// Ordered rulebase and rulebase data: reference counts of every pointer member, casts, failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CZelOrderedRulebase.h"
#include "CZelRulebaseData.h"
#include "ZelFrameworkFakes.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelClient;
using nxzel::CZelException;
using nxzel::CZelOrderedRulebase;
using nxzel::CZelRulebaseData;
using nxzel::CZelVectObjectContainer;
using nxzel::IZelOrderedRulebase;
using zelframeworktest::CCountedClient;
using zelframeworktest::CLiveInstancesTest;
using zelframeworktest::refCount;

// Counts how many of its instances are alive, so a test can tell that the last release really
// destroyed the object and not merely that a count reached zero.
class CCountedRulebase final : public CZelOrderedRulebase {
  public:
    static inline int s_live = 0;
    CCountedRulebase() { ++s_live; }
    // Hands both members to the base and fixes its third argument at true, which isInDerefAllState
    // later reports. The default constructor leaves that state false.
    CCountedRulebase(nxatlCComPtr<nxzel::IZelObject> data,
                     nxatlCComPtr<CZelRulebaseData> rulebaseData)
        : CZelOrderedRulebase(std::move(data), std::move(rulebaseData), true) {
        ++s_live;
    }
    // The override works only because the base destructor is virtual, so the counter drops even
    // when the object is deleted through a base pointer.
    ~CCountedRulebase() override { --s_live; }
};

// The same live counter for the data class, which the fixture checks after each test.
class CCountedRulebaseData final : public CZelRulebaseData {
  public:
    static inline int s_live = 0;
    CCountedRulebaseData() { ++s_live; }
    ~CCountedRulebaseData() override { --s_live; }
};

// The client's count, read without changing it; the client must hold a reference.
unsigned long clientCount(CZelClient& client) {
    // AddRef comes first so the following Release cannot be the last one. With one holder the
    // count goes 1, 2, 1 and Release returns 1; with no holder it would go 0, 1, 0 and destroy the
    // client.
    client.AddRef();
    return client.Release();
}

class CZelOrderedRulebaseTest : public CLiveInstancesTest {
  protected:
    // Runs after the test body, when its local smart pointers are gone, so a nonzero counter here
    // means a leaked reference. The counters are static, so a leak would also show up in later
    // tests.
    void TearDown() override {
        EXPECT_EQ(CCountedRulebase::s_live, 0);
        EXPECT_EQ(CCountedRulebaseData::s_live, 0);
        EXPECT_EQ(CCountedClient::s_live, 0);
        CLiveInstancesTest::TearDown();
    }

    // The returned pointer is the only holder: a new object starts at count 0 and the smart
    // pointer brings it to 1.
    static nxatlCComPtr<CZelOrderedRulebase> newRulebase() {
        return nxatlCComPtr<CZelOrderedRulebase>(new CCountedRulebase());
    }
};

// One row per container property, as pointers to the setter and getter, so both properties go
// through the same sequence of checks.
struct ContainerMember {
    const char* name;
    void (CZelOrderedRulebase::*set)(nxatlCComPtr<CZelVectObjectContainer>);
    nxatlCComPtr<CZelVectObjectContainer> (CZelOrderedRulebase::*get)();
};

const std::vector<ContainerMember> kContainerMembers = {
    {"Eli container", &CZelOrderedRulebase::setEliContainer, &CZelOrderedRulebase::getEliContainer},
    {"entity container", &CZelOrderedRulebase::setEntityContainer,
     &CZelOrderedRulebase::getEntityContainer},
};

// Each row starts with a fresh rulebase and two containers held by one local pointer each. A count
// of 1 therefore means only the test holds the container, and 2 means the member holds it too.
TEST_F(CZelOrderedRulebaseTest, ContainerSettersAndGettersCountThroughTheContainer) {
    for (const ContainerMember& member : kContainerMembers) {
        SCOPED_TRACE(member.name);
        auto rulebase = newRulebase();
        auto container = newContainer();
        auto other = newContainer();
        EXPECT_FALSE((rulebase.get()->*member.get)()) << "unset";

        (rulebase.get()->*member.set)(container);
        // The setter takes its argument by value, but that temporary reference is gone when the
        // call returns: one for the local pointer plus one for the member.
        EXPECT_EQ(refCount(*container), 2);
        (rulebase.get()->*member.set)(container);
        EXPECT_EQ(refCount(*container), 2) << "setting the same container again";
        {
            // The getter returns a reference of its own, the third, which ends with this inner
            // scope.
            const auto got = (rulebase.get()->*member.get)();
            EXPECT_EQ(got.get(), container.get());
            EXPECT_EQ(refCount(*container), 3);
        }
        EXPECT_EQ(refCount(*container), 2);

        (rulebase.get()->*member.set)(other);
        EXPECT_EQ(refCount(*container), 1) << "the old container lost the member's reference";
        EXPECT_EQ(refCount(*other), 2);

        (rulebase.get()->*member.set)(nullptr);
        EXPECT_EQ(refCount(*other), 1);
        EXPECT_FALSE((rulebase.get()->*member.get)());

        (rulebase.get()->*member.set)(container);
        // The local pointer is the rulebase's only holder, so reset destroys it while the member
        // is still set.
        rulebase.reset();
        EXPECT_EQ(refCount(*container), 1) << "destroying the rulebase releases the member";
    }
}

TEST_F(CZelOrderedRulebaseTest, SettingTheOnlyReferenceHolderAgainNeverDestroysIt) {
    auto rulebase = newRulebase();
    rulebase->setEliContainer(newContainer());
    // The getter's temporary pointer dies at the end of this statement, so held is a plain pointer
    // kept alive by the member alone.
    CZelVectObjectContainer* held = rulebase->getEliContainer().get();
    EXPECT_EQ(refCount(*held), 1);
    // Passing the raw pointer builds a temporary smart pointer, so the count is 2 on entry. That
    // extra reference keeps the container alive while the member replaces its old value with the
    // same one.
    rulebase->setEliContainer(held);
    EXPECT_EQ(refCount(*held), 1);
    // The count of live containers shows that the object survived and that no second one was made.
    EXPECT_EQ(zelframeworktest::CCountedVectContainer::s_live, 1);
}

// The client is counted through clientCount, from the values that AddRef and Release return.
// Setting the same client twice must leave 2, and switching to another must bring the first back
// to 1.
TEST_F(CZelOrderedRulebaseTest, ClientSetterTakesOneReferenceAndDropsTheOldOne) {
    nxatlCComPtr<CZelClient> first(new CCountedClient());
    nxatlCComPtr<CZelClient> second(new CCountedClient());
    {
        auto rulebase = newRulebase();
        rulebase->setZelClient(first);
        EXPECT_EQ(clientCount(*first), 2u);
        rulebase->setZelClient(first);
        EXPECT_EQ(clientCount(*first), 2u);
        rulebase->setZelClient(second);
        EXPECT_EQ(clientCount(*first), 1u);
        EXPECT_EQ(clientCount(*second), 2u);
    }
    // The rulebase was destroyed at the end of the inner scope and gave back the second client's
    // reference.
    EXPECT_EQ(clientCount(*second), 1u);
}

// Both members arrive through the constructor here. Their counts go from 1 to 2 while the rulebase
// lives, to 3 while a getter's result is held, and back to 1 after its destruction.
TEST_F(CZelOrderedRulebaseTest, DataObjectAndRulebaseDataGettersHandOutOwnReferences) {
    auto object = newObject();
    nxatlCComPtr<CZelRulebaseData> data(new CCountedRulebaseData());
    {
        nxatlCComPtr<CZelOrderedRulebase> rulebase(new CCountedRulebase(object.get(), data));
        EXPECT_EQ(object->count(), 2);
        EXPECT_EQ(refCount(*data), 2);
        EXPECT_TRUE(rulebase->isInDerefAllState());
        {
            const auto gotObject = rulebase->getDataObject();
            const auto gotData = rulebase->getRulebaseData();
            EXPECT_EQ(gotObject.get(), object.get());
            EXPECT_EQ(gotData.get(), data.get());
            EXPECT_EQ(object->count(), 3);
            EXPECT_EQ(refCount(*data), 3);
        }
        EXPECT_EQ(object->count(), 2);
        EXPECT_EQ(refCount(*data), 2);
    }
    EXPECT_EQ(object->count(), 1);
    EXPECT_EQ(refCount(*data), 1);
}

// Reading a member that was never set must give a null pointer without throwing, and must leave
// the rulebase's own count at 1.
TEST_F(CZelOrderedRulebaseTest, UnsetMembersGiveNullAndCountNothing) {
    auto rulebase = newRulebase();
    EXPECT_FALSE(rulebase->getDataObject());
    EXPECT_FALSE(rulebase->getRulebaseData());
    EXPECT_FALSE(rulebase->getEliContainer());
    EXPECT_FALSE(rulebase->getEntityContainer());
    EXPECT_FALSE(rulebase->isInDerefAllState());
    EXPECT_EQ(refCount(*rulebase), 1);
}

TEST_F(CZelOrderedRulebaseTest, CastsTakeExactlyTheResultsReference) {
    auto rulebase = newRulebase();
    {
        const auto itf = rulebase->castToInterface();
        // Both sides are cast to void so that raw addresses are compared, without the adjustment
        // the compiler could make when comparing related class pointers.
        EXPECT_EQ(static_cast<void*>(itf.get()), static_cast<void*>(rulebase.get()))
            << "the interface begins the object";
        EXPECT_EQ(refCount(*rulebase), 2);
        const auto viaStatic = CZelOrderedRulebase::castToInterface(rulebase);
        EXPECT_EQ(viaStatic.get(), itf.get());
        // The three holders are rulebase, itf and viaStatic. A reference left over from the
        // argument would make it 4.
        EXPECT_EQ(refCount(*rulebase), 3) << "the argument gave its reference back";
    }
    EXPECT_EQ(refCount(*rulebase), 1);
    EXPECT_FALSE(CZelOrderedRulebase::castToInterface(nullptr));
}

TEST_F(CZelOrderedRulebaseTest, ReleaseToZeroDestroysAndReturnsZero) {
    // Held by a raw pointer on purpose, so that each AddRef and Release is explicit and its
    // returned value can be checked from 0 upwards.
    auto* rulebase = new CCountedRulebase();
    EXPECT_EQ(rulebase->AddRef(), 1u);
    EXPECT_EQ(rulebase->AddRef(), 2u);
    EXPECT_EQ(rulebase->Release(), 1u);
    EXPECT_EQ(CCountedRulebase::s_live, 1);
    EXPECT_EQ(rulebase->Release(), 0u);
    // The object no longer exists here, so only the static counter may be read and not the
    // pointer.
    EXPECT_EQ(CCountedRulebase::s_live, 0);

    auto* data = new CCountedRulebaseData();
    EXPECT_EQ(data->AddRef(), 1u);
    EXPECT_EQ(data->Release(), 0u);
    EXPECT_EQ(CCountedRulebaseData::s_live, 0);
}

// These two classes refuse even IID_nxIUnknown, unlike the vector container, which answers it.
// Code holding them has to use the cast methods to reach an interface.
TEST_F(CZelOrderedRulebaseTest, QueryInterfaceAnswersNoInterfaceForEveryIdentifier) {
    auto rulebase = newRulebase();
    nxatlCComPtr<CZelRulebaseData> data(new CCountedRulebaseData());
    const std::vector<std::pair<const char*, tag_nxGUID>> ids = {
        {"IID_nxIUnknown", IID_nxIUnknown},
        {"IID_IZelObject", nxzel::IID_IZelObject},
        {"IID_IZelVectObjectContainer", nxzel::IID_IZelVectObjectContainer},
    };
    for (const auto& [name, iid] : ids) {
        SCOPED_TRACE(name);
        // Starts as a non-null value, so the later check proves that the failing call wrote null.
        // It is set again before the second query for the same reason.
        void* out = &out;
        EXPECT_EQ(rulebase->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        out = &out;
        EXPECT_EQ(data->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // With no place to store a result the call must report E_POINTER, whatever identifier is asked
    // for.
    EXPECT_EQ(rulebase->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    EXPECT_EQ(data->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    // None of the refused queries may have left a reference behind.
    EXPECT_EQ(refCount(*rulebase), 1);
    EXPECT_EQ(refCount(*data), 1);
}

TEST_F(CZelOrderedRulebaseTest, ToHvsetThrowsCodeOneFromTheRulebaseSource) {
    auto rulebase = newRulebase();
    // Caught by hand because the exception's fields are checked, which a plain throw assertion
    // cannot do.
    try {
        (void)rulebase->toHvset();
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(static_cast<int>(e.getCode()), 1);
        EXPECT_EQ(e.getCodeText(), "");
        EXPECT_EQ(e.getMessage(), "");
        // Source name and line are compared as exact values, so changing what toHvset reports for
        // either makes this test fail.
        EXPECT_EQ(e.getSourceFile(), "CZelOrderedRulebase");
        EXPECT_EQ(e.getLine(), 67u);
        EXPECT_EQ(e.getNested(), nullptr);
    }
    // The throw must not leave a reference to the rulebase behind.
    EXPECT_EQ(refCount(*rulebase), 1);
}

}  // namespace
