// Class-object lookup, creation and server locks from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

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

constexpr int kThreads = 8;
constexpr int kRounds = 200;

// All threads wait at the gate, so their first lookups race for the one
// factory that none of them has created yet.
TEST(ConcurrentLookupTest, ThreadsRacingForAClassGetOneFactoryAndBalanceTheCounts) {
    ASSERT_EQ(nxDllCanUnloadNow(), S_OK);
    ASSERT_EQ(ZelStoragePluginObjectMap[1].pCF.load(), nullptr);
    std::atomic<bool> go{false};
    std::vector<void*> firstFactory(kThreads, nullptr);
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                nxIClassFactory* factory = nullptr;
                if (nxDllGetClassObject(nxzel::CLSID_CZelSubsetDBObject, IID_nxIClassFactory,
                                        reinterpret_cast<void**>(&factory)) != S_OK) {
                    ++failures;
                    continue;
                }
                if (round == 0)
                    firstFactory[static_cast<std::size_t>(t)] = factory;
                factory->LockServer(true);
                nxIUnknown* object = nullptr;
                if (factory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                            reinterpret_cast<void**>(&object)) == S_OK) {
                    object->Release();
                } else {
                    ++failures;
                }
                factory->LockServer(false);
                factory->Release();
            }
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    for (void* factory : firstFactory) {
        EXPECT_EQ(factory, static_cast<void*>(ZelStoragePluginObjectMap[1].pCF.load()));
    }
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
    EXPECT_EQ(nxatlModule.GetLockCount(), 0);
}

// Two clients of one factory release it at once: one of them brings the
// count from 2 to 1 (giving back the lock unit), the other from 1 to 0
// (destroying it). Under the thread sanitizer the destroying thread must see
// everything the other did first.
TEST(ConcurrentLookupTest, LastReleaseOfAFactoryRacingAnotherReleaseDestroysItOnce) {
    using Creator = nxzel::CZelFastPass::_CreatorClass;
    using FactoryCreator = nxzel::CZelFastPass::_ClassFactoryCreatorClass;
    constexpr int kRacingRounds = 300;
    const std::int32_t before = nxatlModule.GetLockCount();
    for (int round = 0; round < kRacingRounds; ++round) {
        nxIClassFactory* factory = nullptr;
        ASSERT_EQ(
            FactoryCreator::CreateInstance(reinterpret_cast<void*>(&Creator::CreateInstance),
                                           IID_nxIClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        ASSERT_EQ(factory->AddRef(), 2u);
        ASSERT_EQ(nxatlModule.GetLockCount(), before + 1);

        std::atomic<int> waiting{2};
        unsigned long left[2] = {9, 9};
        auto client = [&](int which) {
            // Each client uses the factory up to its own release.
            nxIUnknown* object = nullptr;
            if (factory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                        reinterpret_cast<void**>(&object)) == S_OK)
                object->Release();
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            left[which] = factory->Release();
        };
        std::thread first(client, 0);
        std::thread second(client, 1);
        first.join();
        second.join();

        EXPECT_EQ(std::min(left[0], left[1]), 0u);
        EXPECT_EQ(std::max(left[0], left[1]), 1u);
        EXPECT_EQ(nxatlModule.GetLockCount(), before);
        if (HasFailure())
            break;
    }
}

// Each thread makes objects, writes through them and hands them to the next
// thread, which releases them: the memory of an object destroyed on one
// thread serves the next object made on another. Under the thread sanitizer
// the new object's construction must see the old one's destruction first.
TEST(ConcurrentLookupTest, ObjectsReleasedOnAnotherThreadLendTheirMemorySafely) {
    zeltest::CZelTestOuter outer;
    struct Row {
        const char* name;
        _nxatlCREATORFUNC* creator;
        void* pv;
        const tag_nxGUID* riid;
    };
    const Row rows[] = {
        {"standalone fast-pass objects", &nxzel::CZelFastPass::_CreatorClass::CreateInstance,
         nullptr, &nxzel::IID_IZelObjectStoragePlugin},
        {"aggregated subset objects", &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance,
         &outer, &IID_nxIUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::int32_t before = nxatlModule.GetLockCount();
        struct CMailbox {
            std::mutex mutex;
            std::vector<nxIUnknown*> objects;
        };
        std::vector<CMailbox> mailboxes(kThreads);
        std::atomic<int> failures{0};
        auto releaseMail = [](CMailbox& mailbox) {
            std::vector<nxIUnknown*> objects;
            {
                const std::lock_guard<std::mutex> lock(mailbox.mutex);
                objects.swap(mailbox.objects);
            }
            for (nxIUnknown* object : objects)
                object->Release();
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                CMailbox& next = mailboxes[static_cast<std::size_t>((t + 1) % kThreads)];
                for (int round = 0; round < kRounds; ++round) {
                    void* p = nullptr;
                    if (row.creator(row.pv, *row.riid, &p) != S_OK) {
                        ++failures;
                        continue;
                    }
                    auto* object = static_cast<nxIUnknown*>(p);
                    // A write to the object's own count, as any use makes.
                    object->AddRef();
                    object->Release();
                    {
                        const std::lock_guard<std::mutex> lock(next.mutex);
                        next.objects.push_back(object);
                    }
                    releaseMail(mailboxes[static_cast<std::size_t>(t)]);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (CMailbox& mailbox : mailboxes)
            releaseMail(mailbox);

        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(nxatlModule.GetLockCount(), before);
    }
    EXPECT_EQ(outer.m_dwRef, 1);
}

}  // namespace
