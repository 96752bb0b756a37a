// Creators under allocation failure, and the spare block that saves them an allocation: a
// replaced non-throwing operator new that a test can make fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "component/ZelComponentFakes.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "module/ZelStoragePluginModule.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

// Number of coming non-throwing allocations that are to fail.
std::atomic<int> g_failNothrowNew{0};
std::atomic<int> g_failedNothrowNew{0};

}  // namespace

// Every other allocation goes to the ordinary operator new, so the sanitizers
// see matching allocation and release functions.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    int left = g_failNothrowNew.load();
    while (left > 0) {
        if (g_failNothrowNew.compare_exchange_weak(left, left - 1)) {
            ++g_failedNothrowNew;
            return nullptr;
        }
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using nxzel::IID_IZelObjectStoragePlugin;

// Arms the next non-throwing allocation to fail and checks that it did.
class AllocationFailureTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nxDllCanUnloadNow(), S_OK); }
    void TearDown() override {
        g_failNothrowNew = 0;
        EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
    }
    void failNextAllocation() {
        g_failedNothrowNew = 0;
        g_failNothrowNew = 1;
    }
    static int failedAllocations() { return g_failedNothrowNew.load(); }

    // A live object made by creator: it holds the class's spare block, if
    // there was one, so that the next object of the class must allocate.
    static nxIUnknown* occupySpare(_nxatlCREATORFUNC* creator, void* pv, const tag_nxGUID& riid) {
        void* p = nullptr;
        EXPECT_EQ(creator(pv, riid, &p), S_OK);
        return static_cast<nxIUnknown*>(p);
    }
};

TEST_F(AllocationFailureTest, ReplacedAllocatorFailsOnlyWhenArmed) {
    void* p = ::operator new(16, std::nothrow);
    ASSERT_NE(p, nullptr);
    ::operator delete(p);
    failNextAllocation();
    EXPECT_EQ(::operator new(16, std::nothrow), nullptr);
    EXPECT_EQ(failedAllocations(), 1);
}

TEST_F(AllocationFailureTest, CreatorsReturnOutOfMemoryAndLeaveTheLockCount) {
    zeltest::CZelTestOuter outer;
    struct Row {
        const char* name;
        _nxatlCREATORFUNC* creator;
        void* pv;
        const tag_nxGUID* riid;
    };
    const Row rows[] = {
        {"class factory", &nxzel::CZelFastPass::_ClassFactoryCreatorClass::CreateInstance,
         reinterpret_cast<void*>(&nxzel::CZelFastPass::_CreatorClass::CreateInstance),
         &IID_nxIUnknown},
        {"standalone fast-pass object", &nxzel::CZelFastPass::_CreatorClass::CreateInstance,
         nullptr, &IID_IZelObjectStoragePlugin},
        {"aggregated fast-pass object", &nxzel::CZelFastPass::_CreatorClass::CreateInstance, &outer,
         &IID_nxIUnknown},
        {"standalone subset object", &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
         nullptr, &IID_IZelObjectStoragePlugin},
        {"aggregated subset object", &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
         &outer, &IID_nxIUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nxIUnknown* held = occupySpare(row.creator, row.pv, *row.riid);
        ASSERT_NE(held, nullptr);
        failNextAllocation();
        void* p = nullptr;
        EXPECT_EQ(row.creator(row.pv, *row.riid, &p), E_OUTOFMEMORY);
        EXPECT_EQ(failedAllocations(), 1);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(held->Release(), 0u);
        EXPECT_EQ(nxatlModule.GetLockCount(), 0);

        // The same call succeeds once memory is there again.
        ASSERT_EQ(row.creator(row.pv, *row.riid, &p), S_OK);
        EXPECT_EQ(static_cast<nxIUnknown*>(p)->Release(), 0u);
        EXPECT_EQ(nxatlModule.GetLockCount(), 0);
    }
    EXPECT_EQ(outer.m_dwRef, 1);
}

TEST_F(AllocationFailureTest, FactoryCreateInstanceReportsOutOfMemoryWithoutLocking) {
    nxIClassFactory* factory = nullptr;
    ASSERT_EQ(nxDllGetClassObject(nxzel::CLSID_CZelSubsetDBObject, IID_nxIClassFactory,
                                  reinterpret_cast<void**>(&factory)),
              S_OK);
    const std::int32_t held = nxatlModule.GetLockCount();
    nxIUnknown* live = occupySpare(&nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
                                   nullptr, IID_IZelObjectStoragePlugin);
    ASSERT_NE(live, nullptr);
    failNextAllocation();
    void* p = &factory;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(live->Release(), 0u);
    EXPECT_EQ(nxatlModule.GetLockCount(), held);
    factory->Release();
}

// A destroyed object's memory is kept for the next object of its class, one
// block at most: of two objects released, the first block serves the next
// creation without an allocation and the second went back to the heap.
TEST_F(AllocationFailureTest, OneReleasedBlockServesTheNextObjectOfItsClass) {
    zeltest::CZelTestOuter outer;
    struct Row {
        const char* name;
        _nxatlCREATORFUNC* creator;
        void* pv;
        const tag_nxGUID* riid;
    };
    const Row rows[] = {
        {"standalone fast-pass object", &nxzel::CZelFastPass::_CreatorClass::CreateInstance,
         nullptr, &IID_IZelObjectStoragePlugin},
        {"aggregated fast-pass object", &nxzel::CZelFastPass::_CreatorClass::CreateInstance, &outer,
         &IID_nxIUnknown},
        {"standalone subset object", &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
         nullptr, &IID_IZelObjectStoragePlugin},
        {"aggregated subset object", &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
         &outer, &IID_nxIUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nxIUnknown* first = occupySpare(row.creator, row.pv, *row.riid);
        nxIUnknown* second = occupySpare(row.creator, row.pv, *row.riid);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->Release(), 0u);
        EXPECT_EQ(second->Release(), 0u);
        EXPECT_EQ(nxatlModule.GetLockCount(), 0);

        failNextAllocation();
        void* reused = nullptr;
        EXPECT_EQ(row.creator(row.pv, *row.riid, &reused), S_OK);
        EXPECT_EQ(failedAllocations(), 0);
        void* none = nullptr;
        EXPECT_EQ(row.creator(row.pv, *row.riid, &none), E_OUTOFMEMORY);
        EXPECT_EQ(failedAllocations(), 1);
        EXPECT_EQ(none, nullptr);
        ASSERT_NE(reused, nullptr);
        EXPECT_EQ(nxatlModule.GetLockCount(), 1);
        EXPECT_EQ(static_cast<nxIUnknown*>(reused)->Release(), 0u);
        EXPECT_EQ(nxatlModule.GetLockCount(), 0);
    }
    EXPECT_EQ(outer.m_dwRef, 1);
}

// The module's own map: a factory that cannot be allocated is not cached,
// and the next request creates it.
TEST_F(AllocationFailureTest, LookupWhoseFactoryCannotBeAllocatedRetriesNextTime) {
    _nxatlOBJMAP_ENTRY& entry = ZelStoragePluginObjectMap[0];
    ASSERT_EQ(entry.pCF.load(), nullptr) << "no other test of this program looks up this class";
    failNextAllocation();
    void* p = &entry;
    EXPECT_EQ(nxDllGetClassObject(nxzel::CLSID_CZelFastPass, IID_nxIClassFactory, &p),
              E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(entry.pCF.load(), nullptr);

    ASSERT_EQ(nxDllGetClassObject(nxzel::CLSID_CZelFastPass, IID_nxIClassFactory, &p), S_OK);
    EXPECT_EQ(entry.pCF.load(), static_cast<nxIUnknown*>(p));
    static_cast<nxIUnknown*>(p)->Release();
}

}  // namespace
