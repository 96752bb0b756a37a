// The host's module owner unloads only when nothing the host holds is left, and its lookups never
// meet an unload half done.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelHostError.h"
#include "host/CZelHostedModule.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"
#include "tavo/TdTrace.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif
#ifndef ZEL_NULL_FACTORY_MODULE_PATH
#error "ZEL_NULL_FACTORY_MODULE_PATH must name a module that answers S_OK without a factory"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelHeldFactory;
using nxzel::host::CZelHostedModule;
using nxzel::host::CZelHostError;
using nxzel::host::CZelUnloadAnswer;
using ::testing::HasSubstr;

// Quiet trace: the module's lines would only serialise the threads.
class CZelHostedModuleUnloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_nPreviousLevel = TdGetTraceLevel();
        TdSetTraceLevel(0);
    }
    void TearDown() override { TdSetTraceLevel(m_nPreviousLevel); }

    int m_nPreviousLevel = 0;
};

// What the host holds while it asks to unload, and what the answer must say.
TEST_F(CZelHostedModuleUnloadTest, TryUnloadRefusesWhileTheHostHoldsSomethingAndCountsIt) {
    const struct {
        const char* name;
        int factories;  // held through holdClassFactory
        bool thread;    // a thread started through the owner, still working
    } rows[] = {
        {"two held factories", 2, false},
        {"one held factory and a working thread", 1, true},
        {"a working thread that holds nothing of the module", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CZelHostedModule module(ZEL_MODULE_PATH);
        std::vector<CZelHeldFactory> held;
        for (int i = 0; i < row.factories; ++i)
            held.push_back(module.holdClassFactory(kClsidFastPass, "CZelFastPass"));
        std::latch finish(1);
        if (row.thread)
            module.startThread([&finish] { finish.wait(); });

        const CZelUnloadAnswer refused = module.tryUnload();
        EXPECT_EQ(refused.m_result, S_FALSE);
        EXPECT_EQ(refused.m_nHostReferences, row.factories);
        EXPECT_EQ(refused.m_nHostThreads, row.thread ? 1 : 0);
        EXPECT_THAT(refused.m_reason, HasSubstr("the host still holds"));
        EXPECT_TRUE(isModuleMapped(kModulePath));

        held.clear();
        finish.count_down();
        // The thread's return is not waited for by tryUnload; unload waits.
        module.unload();
        EXPECT_FALSE(isModuleMapped(kModulePath));
        EXPECT_EQ(module.heldReferences(), 0);
        EXPECT_EQ(module.tryUnload().m_result, S_OK) << "unloaded already";
    }
}

TEST_F(CZelHostedModuleUnloadTest, LookupAfterTheUnloadIsRefusedByName) {
    CZelHostedModule module(ZEL_MODULE_PATH);
    ASSERT_EQ(module.tryUnload().m_result, S_OK);
    EXPECT_FALSE(isModuleMapped(kModulePath));
    try {
        (void)module.holdClassFactory(kClsidFastPass, "CZelFastPass");
        ADD_FAILURE() << "a lookup on an unloaded module succeeded";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is unloaded"));
    }
}

// No host thread starts on a module that is unloaded: the work never runs.
TEST_F(CZelHostedModuleUnloadTest, NoHostThreadStartsOnAnUnloadedModule) {
    CZelHostedModule module(ZEL_MODULE_PATH);
    module.unload();
    std::atomic<bool> ran{false};
    try {
        module.startThread([&ran] { ran = true; });
        ADD_FAILURE() << "a thread was started on an unloaded module";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is unloaded"));
    }
    module.unload();  // waits for every thread the owner started
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(module.tryUnload().m_nHostThreads, 0);
}

// A module that answers S_OK and hands out no factory is refused by name,
// and the host counts nothing as held.
TEST_F(CZelHostedModuleUnloadTest, SuccessWithoutAFactoryIsRefused) {
    CZelHostedModule module(ZEL_NULL_FACTORY_MODULE_PATH);
    try {
        (void)module.holdClassFactory(kClsidFastPass, "CZelFastPass");
        ADD_FAILURE() << "a lookup without a factory was taken as success";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("gave no factory"));
        EXPECT_THAT(e.what(), HasSubstr("CZelFastPass"));
    }
    EXPECT_EQ(module.heldReferences(), 0);
    EXPECT_EQ(module.tryUnload().m_result, S_OK);
}

// Moving a held factory onto another releases the one the target held: the
// module's lock count and the host's count both lose its unit.
TEST_F(CZelHostedModuleUnloadTest, MoveAssignedHeldFactoryReleasesTheOneItHeld) {
    CZelHostedModule module(ZEL_MODULE_PATH);
    CZelHeldFactory first = module.holdClassFactory(kClsidFastPass, "CZelFastPass");
    CZelHeldFactory second = module.holdClassFactory(kClsidSubsetDBObject, "CZelSubsetDBObject");
    ASSERT_EQ(module.heldReferences(), 2);
    first = std::move(second);
    EXPECT_EQ(module.heldReferences(), 1);
    EXPECT_EQ(module.tryUnload().m_nHostReferences, 1);
    first.reset();
    EXPECT_EQ(module.heldReferences(), 0);
    EXPECT_EQ(module.tryUnload().m_result, S_OK);
}

// Host threads look up factories, make and release plugin objects, while
// the main thread keeps asking to unload. Every lookup either finds the
// module loaded and keeps it so until its release, or is refused: none runs
// into an unload, and none succeeds after the unload has answered S_OK.
TEST_F(CZelHostedModuleUnloadTest, LookupsRacingAnUnloadNeverMeetAnUnloadedModule) {
    constexpr int kThreads = 8;
    constexpr int kMaxRounds = 400;
    CZelHostedModule module(ZEL_MODULE_PATH);
    std::atomic<bool> unloaded{false};
    std::atomic<int> lateLookups{0};
    std::atomic<int> refusedLookups{0};
    std::atomic<int> failedCalls{0};
    std::latch start(kThreads + 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kMaxRounds; ++round) {
                const bool wasUnloaded = unloaded.load();
                try {
                    CZelHeldFactory factory = module.holdClassFactory(
                        t % 2 ? kClsidFastPass : kClsidSubsetDBObject, "a plugin class");
                    if (wasUnloaded)
                        lateLookups.fetch_add(1);
                    const auto use = module.useLock();
                    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin;
                    if (factory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                reinterpret_cast<void**>(plugin.receive())) !=
                        S_OK) {
                        failedCalls.fetch_add(1);
                    }
                    plugin.reset();
                } catch (const CZelHostError&) {
                    refusedLookups.fetch_add(1);
                    return;
                }
            }
        });
    }
    start.arrive_and_wait();
    CZelUnloadAnswer answer;
    do {
        answer = module.tryUnload();
        std::this_thread::yield();
    } while (answer.m_result == S_FALSE);
    EXPECT_EQ(answer.m_result, S_OK) << answer.m_reason;
    unloaded.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_EQ(module.heldReferences(), 0);
    EXPECT_EQ(lateLookups.load(), 0);
    EXPECT_EQ(failedCalls.load(), 0);
}

// A host that unloads and reloads its module again and again while host
// threads keep looking up factories and making plugins on whichever module
// is current. Each lookup either finds its module loaded and keeps it so
// until the release, or is refused by name; none succeeds on a module whose
// unload has answered S_OK, and every unload really unmaps the file.
TEST_F(CZelHostedModuleUnloadTest, ThousandsOfReloadsUnderRacingThreadsNeverMeetAnUnloadedModule) {
    constexpr int kThreads = 8;
    constexpr int kCycles = 2000;
    // Uses of one module by one thread before it waits for the next module,
    // so that the unloads are not starved by threads that always hold one.
    constexpr int kUsesPerModule = 3;
    struct CZelGeneration {
        explicit CZelGeneration(const char* path) : m_module(path) {}
        CZelHostedModule m_module;
        std::atomic<bool> m_bUnloaded{false};
    };
    std::mutex currentLock;
    std::condition_variable currentChanged;
    auto current = std::make_shared<CZelGeneration>(ZEL_MODULE_PATH);
    std::atomic<bool> finished{false};
    const auto currentGeneration = [&] {
        const std::lock_guard lock(currentLock);
        return current;
    };
    // A thread refused by an unloaded module waits for the next one instead
    // of spinning against the main thread's reload.
    const auto awaitNext = [&](const std::shared_ptr<CZelGeneration>& seen) {
        std::unique_lock lock(currentLock);
        currentChanged.wait(lock, [&] { return current != seen || finished.load(); });
    };
    std::atomic<long> usedLookups{0};
    std::atomic<long> refusedLookups{0};
    std::atomic<long> lateLookups{0};
    std::atomic<long> failedCalls{0};
    std::latch start(kThreads + 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::shared_ptr<CZelGeneration> previous;
            int uses = 0;
            while (!finished.load()) {
                const std::shared_ptr<CZelGeneration> generation = currentGeneration();
                if (generation != previous)
                    uses = 0;
                previous = generation;
                if (uses == kUsesPerModule) {
                    awaitNext(generation);
                    continue;
                }
                const bool wasUnloaded = generation->m_bUnloaded.load();
                try {
                    CZelHeldFactory factory = generation->m_module.holdClassFactory(
                        t % 2 ? kClsidFastPass : kClsidSubsetDBObject, "a plugin class");
                    if (wasUnloaded)
                        lateLookups.fetch_add(1);
                    const auto use = generation->m_module.useLock();
                    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin;
                    if (factory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                reinterpret_cast<void**>(plugin.receive())) !=
                            S_OK ||
                        factory->LockServer(true) != S_OK || factory->LockServer(false) != S_OK) {
                        failedCalls.fetch_add(1);
                    }
                    plugin.reset();
                    usedLookups.fetch_add(1);
                    ++uses;
                } catch (const CZelHostError& e) {
                    if (std::string(e.what()).find("is unloaded") == std::string::npos)
                        failedCalls.fetch_add(1);
                    refusedLookups.fetch_add(1);
                    awaitNext(generation);
                }
            }
        });
    }
    start.arrive_and_wait();
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::shared_ptr<CZelGeneration> generation = currentGeneration();
        CZelUnloadAnswer answer;
        do {
            answer = generation->m_module.tryUnload();
            if (answer.m_result == S_FALSE)
                std::this_thread::yield();
        } while (answer.m_result == S_FALSE);
        EXPECT_EQ(answer.m_result, S_OK) << answer.m_reason;
        generation->m_bUnloaded.store(true);
        EXPECT_FALSE(isModuleMapped(kModulePath)) << "an unload that answered S_OK left it mapped";
        auto next = std::make_shared<CZelGeneration>(ZEL_MODULE_PATH);
        {
            const std::lock_guard lock(currentLock);
            current = std::move(next);
        }
        currentChanged.notify_all();
    }
    {
        const std::lock_guard lock(currentLock);
        finished.store(true);
    }
    currentChanged.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(current->m_module.tryUnload().m_result, S_OK);
    EXPECT_FALSE(isModuleMapped(kModulePath));

    EXPECT_EQ(lateLookups.load(), 0) << "a lookup succeeded on an unloaded module";
    EXPECT_EQ(failedCalls.load(), 0);
    EXPECT_GT(usedLookups.load(), 0);
    EXPECT_GT(refusedLookups.load(), 0) << "no thread met an unloaded module: nothing raced";
}

}  // namespace
}  // namespace zeltest
