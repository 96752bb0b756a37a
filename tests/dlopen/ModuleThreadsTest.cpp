// Many host threads at once against one loaded module: one factory per class, an exact lock count.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <latch>
#include <thread>
#include <vector>

#include "host/CZelHostOuterObject.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"
#include "tavo/MtMutex.h"
#include "tavo/TdTrace.h"

namespace zeltest {
namespace {

using nxzel::IID_IZelObjectStoragePlugin;

constexpr std::size_t kClasses = std::size(kPluginClasses);
constexpr int kThreads = 12;

// The factory pointers one thread saw, per class, on every lookup.
using CZelSeenFactories = std::array<std::vector<const void*>, kClasses>;

// Quiet trace for the duration: the module's lines are not what these tests
// look at, and writing them would only serialise the threads.
class ModuleThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_nPreviousLevel = TdGetTraceLevel();
        TdSetTraceLevel(0);
    }
    void TearDown() override { TdSetTraceLevel(m_nPreviousLevel); }

    // Every pointer every thread saw for a class is that class's one factory.
    static void expectOneFactoryPerClass(const std::vector<CZelSeenFactories>& seen) {
        for (std::size_t c = 0; c < kClasses; ++c) {
            SCOPED_TRACE(kPluginClasses[c].m_szName);
            ASSERT_FALSE(seen.front()[c].empty());
            const void* first = seen.front()[c].front();
            ASSERT_NE(first, nullptr);
            for (const CZelSeenFactories& thread : seen) {
                for (const void* factory : thread[c])
                    ASSERT_EQ(factory, first);
            }
        }
        EXPECT_NE(seen.front()[0].front(), seen.front()[1].front());
    }

    int m_nPreviousLevel = 0;
};

// All threads make their first lookups at the same moment, so that the
// creation of each class's factory is raced, and keep their references until
// every thread has looked, so that a second factory could not hide behind a
// reused address.
TEST_F(ModuleThreadsTest, RacingFirstLookupsCreateOneFactoryPerClass) {
    const long mutexesBefore = MtMutexLiveCount();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CZelLoadedModule module(kModulePath);
        std::vector<CZelSeenFactories> seen(kThreads);
        {
            std::latch start(kThreads);
            std::latch looked(kThreads);
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    std::array<nxatlCComPtr<nxIClassFactory>, kClasses> held;
                    start.arrive_and_wait();
                    for (std::size_t i = 0; i < kClasses; ++i) {
                        // Half the threads ask for the classes in the other order.
                        const std::size_t c = (t % 2) ? kClasses - 1 - i : i;
                        module.getClassObject(kPluginClasses[c].m_clsid, IID_nxIClassFactory,
                                              outPointer(held[c]));
                        seen[t][c].push_back(held[c].get());
                    }
                    looked.arrive_and_wait();
                });
            }
        }
        expectOneFactoryPerClass(seen);
        EXPECT_EQ(module.canUnloadNow(), S_OK);
        ASSERT_TRUE(module.unload());
        EXPECT_FALSE(isModuleMapped(kModulePath));
    }
    EXPECT_EQ(MtMutexLiveCount(), mutexesBefore);
}

// Each thread looks up both factories again and again, locks and unlocks the
// server, and creates and releases plugins of its own, standalone and
// aggregated; the module's shared counts must come out exact.
TEST_F(ModuleThreadsTest, ConcurrentHostsLeaveTheModuleUnloadable) {
    const long mutexesBefore = MtMutexLiveCount();
    CZelLoadedModule module(kModulePath);
    std::vector<CZelSeenFactories> seen(kThreads);
    {
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int iteration = 0; iteration < 40; ++iteration) {
                    for (std::size_t c = 0; c < kClasses; ++c) {
                        nxatlCComPtr<nxIClassFactory> factory;
                        if (module.getClassObject(kPluginClasses[c].m_clsid, IID_nxIClassFactory,
                                                  outPointer(factory)) != S_OK) {
                            seen[t][c].push_back(nullptr);
                            continue;
                        }
                        seen[t][c].push_back(factory.get());
                        factory->LockServer(true);

                        nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin;
                        factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                                outPointer(plugin));
                        nxatlCComPtr<nxIUnknown> outer;
                        nxzel::host::CZelHostOuterObject::create(*factory, outer);
                        nxatlCComPtr<nxzel::IZelObjectStoragePlugin> aggregated;
                        if (outer) {
                            outer->QueryInterface(IID_IZelObjectStoragePlugin,
                                                  outPointer(aggregated));
                        }
                        if (!plugin || !aggregated)
                            seen[t][c].push_back(nullptr);

                        factory->LockServer(false);
                    }
                }
            });
        }
    }
    expectOneFactoryPerClass(seen);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    ASSERT_TRUE(module.unload());
    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_EQ(MtMutexLiveCount(), mutexesBefore);
}

}  // namespace
}  // namespace zeltest
