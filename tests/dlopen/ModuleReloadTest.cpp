// Load, use, release and unload cycles of the module: its start and stop run, and it really leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "dlopen/CZelPluginRoundTrip.h"
#include "host/CZelHostOuterObject.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"
#include "tavo/MtMutex.h"

namespace zeltest {
namespace {

using nxzel::IID_IZelObjectStoragePlugin;

// The module's start makes its two recursive mutexes; its stop destroys them.
constexpr long kModuleMutexes = 2;

// The resident memory of this process in KiB, from /proc/self/statm, or -1.
long residentKiB() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    long size = 0;
    long resident = -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(ModuleReloadTest, LoadRunsTheStartAndUnloadRunsTheStop) {
    ASSERT_FALSE(isModuleMapped(kModulePath))
        << "the test process must not hold the module already";
    const long before = MtMutexLiveCount();
    {
        CZelLoadedModule module(kModulePath);
        EXPECT_TRUE(isModuleMapped(kModulePath));
        EXPECT_EQ(MtMutexLiveCount(), before + kModuleMutexes);
        EXPECT_EQ(module.canUnloadNow(), S_OK);
        EXPECT_TRUE(module.unload());
    }
    EXPECT_FALSE(isModuleMapped(kModulePath)) << "dlclose must unmap the module";
    EXPECT_EQ(MtMutexLiveCount(), before);
}

TEST(ModuleReloadTest, SecondHandleKeepsTheModuleUntilItCloses) {
    const long before = MtMutexLiveCount();
    std::optional<CZelLoadedModule> first(std::in_place, kModulePath);
    std::optional<CZelLoadedModule> second(std::in_place, kModulePath);
    EXPECT_EQ(MtMutexLiveCount(), before + kModuleMutexes) << "one module, one start";
    first.reset();
    EXPECT_TRUE(isModuleMapped(kModulePath));
    EXPECT_EQ(MtMutexLiveCount(), before + kModuleMutexes) << "no stop while a handle is open";
    EXPECT_EQ(second->canUnloadNow(), S_OK);
    second.reset();
    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_EQ(MtMutexLiveCount(), before);
}

TEST(ModuleReloadTest, EveryCycleStartsFreshAndLeavesNothingBehind) {
    const long before = MtMutexLiveCount();
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        CZelLoadedModule module(kModulePath);
        EXPECT_EQ(module.canUnloadNow(), S_OK) << "the lock count starts at 0 on every load";
        for (const CZelPluginClass& pluginClass : kPluginClasses) {
            SCOPED_TRACE(pluginClass.m_szName);
            nxatlCComPtr<nxIClassFactory> factory = module.factory(pluginClass.m_clsid);
            ASSERT_TRUE(factory);
            ASSERT_EQ(factory->LockServer(true), S_OK);

            nxatlCComPtr<nxzel::IZelObjectStoragePlugin> standalone;
            ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                              outPointer(standalone)),
                      S_OK);
            checkPluginRoundTrip(*standalone);

            nxatlCComPtr<nxIUnknown> outer;
            ASSERT_EQ(nxzel::host::CZelHostOuterObject::create(*factory, outer), S_OK);
            nxatlCComPtr<nxzel::IZelObjectStoragePlugin> aggregated;
            ASSERT_EQ(outer->QueryInterface(IID_IZelObjectStoragePlugin, outPointer(aggregated)),
                      S_OK);
            checkPluginRoundTrip(*aggregated);

            ASSERT_EQ(factory->LockServer(false), S_OK);
        }
        EXPECT_EQ(module.canUnloadNow(), S_OK);
        ASSERT_TRUE(module.unload());
        EXPECT_FALSE(isModuleMapped(kModulePath));
        EXPECT_EQ(MtMutexLiveCount(), before) << "the stop ran and destroyed both mutexes";
    }
}

// A thousand cycles of load, one write and read through a plugin, release
// and unload: every unload unmaps the module and runs its stop, and the
// resident memory after the last cycle exceeds the highest of the first 100
// cycles by a few pages at most.
TEST(ModuleReloadTest, AThousandCyclesLeaveTheProcessAsTheyFoundIt) {
    constexpr int kCycles = 1000;
    const long mutexesBefore = MtMutexLiveCount();
    long residentAfter100 = -1;
    for (int cycle = 0; cycle < kCycles && !::testing::Test::HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            CZelLoadedModule module(kModulePath);
            ASSERT_TRUE(module.isLoaded()) << module.error();
            const CZelPluginClass& pluginClass = kPluginClasses[cycle % std::size(kPluginClasses)];
            nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin =
                module.createPlugin(pluginClass.m_clsid);
            ASSERT_TRUE(plugin);
            checkPluginRoundTrip(*plugin);
            plugin.reset();
            EXPECT_EQ(module.canUnloadNow(), S_OK);
            EXPECT_TRUE(module.unload()) << module.error();
        }
        EXPECT_FALSE(isModuleMapped(kModulePath)) << "dlclose must unmap the module";
        EXPECT_EQ(MtMutexLiveCount(), mutexesBefore) << "the module's stop did not run";
        if (cycle < 100)
            residentAfter100 = std::max(residentAfter100, residentKiB());
    }
    const long residentAtEnd = residentKiB();
    RecordProperty("highest_resident_kib_through_cycle_100", std::to_string(residentAfter100));
    RecordProperty("resident_kib_after_last_cycle", std::to_string(residentAtEnd));
    ASSERT_GT(residentAfter100, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr long kAllowedGrowthKiB = 64;
    // The address sanitizer keeps freed memory in quarantine, and the thread
    // sanitizer keeps shadow memory and a history of every thread, so
    // resident memory says nothing there; the leak check at exit does the
    // work.
    EXPECT_LE(residentAtEnd - residentAfter100, kAllowedGrowthKiB)
        << "highest through cycle 100: " << residentAfter100
        << " KiB, after the last: " << residentAtEnd << " KiB";
#endif
}

}  // namespace
}  // namespace zeltest
