// Class-object lookup, creation and server locks from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "module/ZelStoragePluginClassIds.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "module/ZelStoragePluginModule.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/Atlbase.h"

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

}  // namespace
