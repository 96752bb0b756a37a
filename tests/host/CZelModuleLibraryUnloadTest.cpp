// zelhost's module owner unloads a module only when nothing of it is in use, and says when it keeps
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelModuleEntryPoints;
using nxzel::host::CZelModuleLibrary;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// These tests check that a library owner asks the module's own nxDllCanUnloadNow before giving up
// its handle. Each hold function takes one kind of use, such as an object, a factory or a server
// lock, and returns a function that gives it back. Closing or destroying the owner during a use
// must leave the module mapped and produce a notice; without a use it must unmap the module
// silently. Giving a use back runs module code, so it has to happen while the module is mapped.
template <class T>
void** outPointer(nxatlCComPtr<T>& pointer) {
    return reinterpret_cast<void**>(pointer.receive());
}

nxatlCComPtr<nxIClassFactory> factoryOf(const CZelModuleEntryPoints& entryPoints) {
    nxatlCComPtr<nxIClassFactory> factory;
    EXPECT_EQ(
        entryPoints.m_pfnGetClassObject(kClsidFastPass, IID_nxIClassFactory, outPointer(factory)),
        S_OK);
    return factory;
}

// Takes something that keeps the module in use; the returned function gives
// it back (and calls into the module to do so).
using CZelRelease = std::function<void()>;
using CZelHold = std::function<CZelRelease(const CZelModuleEntryPoints&)>;

// std::function needs a copyable callable, so the pointer sits in a shared_ptr: copies of the
// release share one reference and do not add their own. The temporary factory dies at the end of
// the CreateInstance statement, which leaves the plugin as the only use. The result captures
// nothing of entryPoints and may outlive it.
CZelRelease holdPlugin(const CZelModuleEntryPoints& entryPoints) {
    auto plugin = std::make_shared<nxatlCComPtr<nxzel::IZelObjectStoragePlugin>>();
    EXPECT_EQ(
        factoryOf(entryPoints)
            ->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin, outPointer(*plugin)),
        S_OK);
    return [plugin] { plugin->reset(); };
}

CZelRelease holdFactory(const CZelModuleEntryPoints& entryPoints) {
    auto factory = std::make_shared<nxatlCComPtr<nxIClassFactory>>(factoryOf(entryPoints));
    return [factory] { factory->reset(); };
}

CZelRelease holdServerLock(const CZelModuleEntryPoints& entryPoints) {
    EXPECT_EQ(factoryOf(entryPoints)->LockServer(true), S_OK);
    // The entry points are captured by reference, so they must outlive the returned function. A
    // new factory is fetched for unlocking, because the one that locked was released at the end of
    // its statement.
    return [&entryPoints] { EXPECT_EQ(factoryOf(entryPoints)->LockServer(false), S_OK); };
}

TEST(CZelModuleLibraryUnloadTest, CloseKeepsAModuleInUseLoadedAndUnloadsItOnceReleased) {
    const struct {
        const char* name;
        CZelHold hold;
    } rows[] = {
        {"a live plugin object", holdPlugin},
        {"a class factory held by the host", holdFactory},
        {"a server lock", holdServerLock},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> notices;
        CZelModuleLibrary library(ZEL_MODULE_PATH,
                                  [&notices](const std::string& text) { notices.push_back(text); });
        const CZelModuleEntryPoints entryPoints = CZelModuleEntryPoints::resolve(library);
        const CZelRelease release = row.hold(entryPoints);
        // Without this check a refused close could have some other cause than the hold under test.
        ASSERT_EQ(entryPoints.m_pfnCanUnloadNow(), S_FALSE);

        EXPECT_FALSE(library.close());
        EXPECT_TRUE(library.isOpen()) << "the handle is kept for a later close";
        EXPECT_TRUE(isModuleMapped(kModulePath));
        EXPECT_THAT(library.lastError(), HasSubstr("nxDllCanUnloadNow answers S_FALSE"));
        // ElementsAre with one matcher also demands that the refused close gives exactly one
        // notice.
        EXPECT_THAT(notices,
                    ElementsAre(AllOf(HasSubstr("not unloading the module"),
                                      HasSubstr(ZEL_MODULE_PATH), HasSubstr("still in use"))));

        // This must come before the second close, since the release calls code that the close
        // unmaps. The notices are then cleared so that the final check covers the second close
        // alone.
        release();
        notices.clear();
        EXPECT_TRUE(library.close());
        EXPECT_FALSE(library.isOpen());
        EXPECT_FALSE(isModuleMapped(kModulePath)) << "released, the module is unloaded";
        EXPECT_THAT(notices, IsEmpty());
    }
}

// The object outlives its owner: the module must still be mapped when the
// object's last Release runs its code, or the child dies of a fault.
TEST(CZelModuleLibraryUnloadTest, OwnerDestroyedUnderALiveObjectLeavesTheModuleMappedAndSaysSo) {
    // The threadsafe style runs the test binary anew for the child, so the child does not inherit
    // mappings from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The module stays mapped until its process ends, so this runs in a child to keep the mapping
    // out of the other tests. No notice function is passed here, and the notice is expected on
    // stderr. "released" is printed only if the last Release returned, so the exit code and the
    // text together show that it ran on mapped code.
    EXPECT_EXIT(
        {
            CZelRelease release;
            {
                CZelModuleLibrary library(ZEL_MODULE_PATH);
                release = holdPlugin(CZelModuleEntryPoints::resolve(library));
            }
            std::fprintf(stderr, "mapped=%d\n", isModuleMapped(kModulePath) ? 1 : 0);
            release();
            std::fprintf(stderr, "released\n");
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr("zelhost: the module " ZEL_MODULE_PATH " stays loaded until zelhost exits: "
                        "nxDllCanUnloadNow answers S_FALSE"),
              HasSubstr("mapped=1\nreleased\n")));
}

TEST(CZelModuleLibraryUnloadTest, OwnerDestroyedWithNothingInUseUnloadsQuietly) {
    // Declared outside the block because the library's destructor may still call the function that
    // writes here.
    std::vector<std::string> notices;
    {
        CZelModuleLibrary library(ZEL_MODULE_PATH,
                                  [&notices](const std::string& text) { notices.push_back(text); });
        const CZelModuleEntryPoints entryPoints = CZelModuleEntryPoints::resolve(library);
        // The plugin is made and released in one statement, so the module has really been used,
        // not just loaded, before its owner goes.
        holdPlugin(entryPoints)();
        ASSERT_TRUE(isModuleMapped(kModulePath));
    }
    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_THAT(notices, IsEmpty());
}

}  // namespace
}  // namespace zeltest
