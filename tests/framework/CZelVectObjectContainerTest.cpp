// Vector object container: casts through the virtual base, counting, interfaces and its objects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CZelVectObjectContainer.h"
#include "ZelFrameworkFakes.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelVectObjectContainer;
using nxzel::IZelVectObjectContainer;
using zelframeworktest::CCountedVectContainer;
using zelframeworktest::CCountingObject;
using zelframeworktest::CLiveInstancesTest;
using zelframeworktest::refCount;

// Adds nothing to the shared fixture, but gives these tests a suite name of their own.
class CZelVectObjectContainerTest : public CLiveInstancesTest {};

TEST_F(CZelVectObjectContainerTest, MemberCastReturnsTheVirtualBaseWithOneReference) {
    auto container = newContainer();
    {
        const auto itf = container->castToInterface();
        // Compared with the compiler's own conversion, which finds the virtual base at run time.
        // Reusing the object's address unchanged would give a wrong pointer, as the next check
        // shows.
        EXPECT_EQ(itf.get(), static_cast<IZelVectObjectContainer*>(container.get()));
        EXPECT_NE(static_cast<void*>(itf.get()), static_cast<void*>(container.get()))
            << "the interface is a virtual base, not at the object's address";
        EXPECT_EQ(refCount(*container), 2);
    }
    EXPECT_EQ(refCount(*container), 1);
}

TEST_F(CZelVectObjectContainerTest, StaticCastLeavesExactlyTheResultsReference) {
    auto container = newContainer();
    {
        const auto itf = CZelVectObjectContainer::castToInterface(container);
        EXPECT_EQ(itf.get(), static_cast<IZelVectObjectContainer*>(container.get()));
        // One reference for container and one for itf; the copy made for the argument is already
        // released.
        EXPECT_EQ(refCount(*container), 2);
    }
    EXPECT_EQ(refCount(*container), 1);
    // Null goes in and null comes out, with no exception and no access to an object.
    EXPECT_FALSE(CZelVectObjectContainer::castToInterface(nullptr));
}

// Covers both ways to construct a container and the range check on the notification value.
TEST_F(CZelVectObjectContainerTest, DefaultConstructionHasNoNotificationAndNoObjects) {
    nxatlCComPtr<CZelVectObjectContainer> container(new CZelVectObjectContainer());
    EXPECT_EQ(container->getNotification(), nxzel::eZelNotifyNone);
    EXPECT_EQ(static_cast<int>(container->getNotification()), 0);
    EXPECT_EQ(container->getCount(), 0ul);
    EXPECT_EQ(refCount(*container), 1);

    nxatlCComPtr<CZelVectObjectContainer> notifying(
        new CZelVectObjectContainer(nxzel::eZelNotifyOnChange));
    EXPECT_EQ(notifying->getNotification(), nxzel::eZelNotifyOnChange);
    // The value is checked in the constructor itself, so a container with a notification value of
    // 7 never comes into being.
    EXPECT_THROW(CZelVectObjectContainer(static_cast<nxzel::tNotification>(7)), CZelException);
}

// The count of an object is the test's own reference plus one per entry. The same object may be
// added more than once, and each entry holds its own reference.
TEST_F(CZelVectObjectContainerTest, HoldsOneReferencePerObjectAndReleasesOnRemoveAndDestruction) {
    auto first = newObject();
    auto second = newObject();
    auto container = newContainer();
    container->addObject(first.get());
    container->addObject(second.get());
    container->addObject(first.get());
    EXPECT_EQ(container->getCount(), 3ul);
    // The local pointer and the entries 0 and 2 make three.
    EXPECT_EQ(first->count(), 3);
    {
        const auto got = container->getObject(1);
        EXPECT_EQ(got.get(), second.get());
        EXPECT_EQ(second->count(), 3);
    }
    EXPECT_EQ(second->count(), 2);

    // Removes by position, so only one of the two entries for first goes and its count drops from
    // 3 to 2. The entries behind it move down, which puts second at index 0.
    container->removeObject(0);
    EXPECT_EQ(first->count(), 2);
    EXPECT_EQ(container->getObject(0).get(), second.get());

    // Destruction releases the two entries still there, second and first, leaving each object with
    // the test's reference only.
    container.reset();
    EXPECT_EQ(first->count(), 1);
    EXPECT_EQ(second->count(), 1);
}

// An object whose last reference the container held is destroyed only once
// its entry is gone: its destructor sees the container without it, with every
// other entry in place.
TEST_F(CZelVectObjectContainerTest, RemovedObjectIsDestroyedAfterItsEntryIsGone) {
    // Later checks are relative to this number, so they do not depend on objects that already
    // exist when the test starts.
    const int liveAtStart = CCountingObject::s_live;
    // Removes the first, the middle and the last of three entries, since moving the others down
    // differs in each case.
    for (unsigned long index : {0ul, 1ul, 2ul}) {
        SCOPED_TRACE("removing entry " + std::to_string(index));
        auto container = newContainer();
        // Holds the objects that stay, in container order, as the expected contents after the
        // removal.
        std::vector<nxatlCComPtr<CCountingObject>> kept;
        for (unsigned long i = 0; i < 3; ++i) {
            if (i == index) {
                auto* removed = new CCountingObject();
                container->addObject(removed);  // the container's is the only reference
                // The callback captures the locals of this pass by reference and is expected to
                // run inside removeObject below, while they are all still alive.
                removed->onDestroy([&] {
                    EXPECT_EQ(container->getCount(), 2ul);
                    // For index 1 the kept objects were entries 0 and 2, and during destruction
                    // they must already be at 0 and 1. The second bound keeps kept from being read
                    // past its end if the count is wrong.
                    for (unsigned long j = 0; j < container->getCount() && j < kept.size(); ++j)
                        EXPECT_EQ(container->getObject(j).get(), kept[j].get()) << "entry " << j;
                });
            } else {
                kept.push_back(newObject());
                container->addObject(kept.back().get());
            }
        }
        container->removeObject(index);
        // Of the three objects of this pass only the two kept ones remain. Those of earlier passes
        // went with their own container and list.
        EXPECT_EQ(CCountingObject::s_live, liveAtStart + 2) << "the removed object is gone";
        EXPECT_EQ(container->getCount(), 2ul);
    }
}

// The container holds one object, so index 1 is the first invalid position. A bad index and a null
// object are told apart by their exception codes.
TEST_F(CZelVectObjectContainerTest, BadArgumentsThrowAndChangeNothing) {
    auto object = newObject();
    auto container = newContainer();
    container->addObject(object.get());
    struct Row {
        const char* what;
        std::function<void()> call;
        nxzel::EZelExceptionCode code;
    };
    const std::vector<Row> rows = {
        {"get past the end", [&] { (void)container->getObject(1); }, nxzel::eZelInvalidArgument},
        {"remove past the end", [&] { container->removeObject(5); }, nxzel::eZelInvalidArgument},
        {"add null", [&] { container->addObject(nullptr); }, nxzel::eZelNullPointer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const CZelException& e) {
            EXPECT_EQ(e.getCode(), row.code);
            EXPECT_EQ(e.getSourceFile(), "nxzelclient/CZelVectObjectContainer");
        }
        EXPECT_EQ(container->getCount(), 1ul);
        // The local pointer and the single entry: a failed call neither drops nor adds a
        // reference.
        EXPECT_EQ(object->count(), 2);
    }
    container->clear();
    EXPECT_EQ(container->getCount(), 0ul);
    EXPECT_EQ(object->count(), 1);
}

// A successful query hands the caller one reference, and a failed one hands over none and clears
// the output.
TEST_F(CZelVectObjectContainerTest, QueryInterfaceAnswersItsInterfacesWithOneReference) {
    auto container = newContainer();
    IZelVectObjectContainer* itf = container.get();
    struct Row {
        const char* what;
        tag_nxGUID iid;
        // The address as seen through the requested interface. Each value is cast to that
        // interface before it becomes a void pointer, because the address can differ between
        // bases.
        void* expected;
    };
    const std::vector<Row> rows = {
        {"IZelVectObjectContainer", nxzel::IID_IZelVectObjectContainer, itf},
        {"IZelObjectContainer", nxzel::IID_IZelObjectContainer,
         static_cast<nxzel::IZelObjectContainer*>(itf)},
        {"nxIUnknown", IID_nxIUnknown, static_cast<nxIUnknown*>(itf)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        void* out = nullptr;
        // Stops the test on failure, since the lines below release through out, which must then be
        // a valid pointer.
        ASSERT_EQ(itf->QueryInterface(row.iid, &out), S_OK);
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(refCount(*container), 2);
        // The reference from the query belongs to the caller. Giving it back returns the count to
        // 1, so the next row can expect 2 again.
        static_cast<nxIUnknown*>(out)->Release();
    }
    // A non-null start value makes it visible that the refused query writes null.
    void* out = &out;
    EXPECT_EQ(itf->QueryInterface(nxzel::IID_IZelObject, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(itf->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    EXPECT_EQ(refCount(*container), 1);
}

// The container is known only by its interface here, so the last Release has to reach the full
// object's destructor. After it the pointer is dangling and only the static counter is read.
TEST_F(CZelVectObjectContainerTest, LastReleaseThroughTheInterfaceDeletesTheContainer) {
    IZelVectObjectContainer* itf = new CCountedVectContainer();
    EXPECT_EQ(itf->AddRef(), 1u);
    EXPECT_EQ(CCountedVectContainer::s_live, 1);
    EXPECT_EQ(itf->Release(), 0u);
    EXPECT_EQ(CCountedVectContainer::s_live, 0);
}

}  // namespace
