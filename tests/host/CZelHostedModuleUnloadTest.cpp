// The host's module owner unloads only when nothing the host holds is left, and its lookups never
// meet an unload half done.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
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

}  // namespace
}  // namespace zeltest
