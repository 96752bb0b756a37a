// Class-object lookups of the loaded module: unknown classes, bad arguments, interfaces and
// caching.
#include <gtest/gtest.h>

#include "dlopen/CZelPluginRoundTrip.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"
#include "support/ZelTestCaptures.h"

namespace zeltest {
namespace {

using nxzel::IID_IZelObject;
using nxzel::IID_IZelObjectStoragePlugin;

// Preloaded into out-pointers so that a refusal that forgets to clear the target is told apart
// from one that stores null.
void* const kStale = reinterpret_cast<void*>(0x1);

class ModuleLookupTest : public ::testing::Test {
  protected:
    CZelLoadedModule m_module{kModulePath};
};

TEST_F(ModuleLookupTest, UnknownClassIsNotAvailableAndLeavesModuleUnlocked) {
    // Interface identifiers are tried as class identifiers too: a lookup must match them against
    // the classes only, although they are valid elsewhere in the module.
    const struct {
        const char* name;
        tag_nxGUID clsid;
    } rows[] = {
        {"identifier one byte off a class", kClsidUnknown},
        {"an interface identifier", IID_IZelObjectStoragePlugin},
        {"the base interface identifier", IID_nxIUnknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        void* pv = kStale;
        EXPECT_EQ(m_module.getClassObject(row.clsid, IID_nxIClassFactory, &pv),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(pv, nullptr);
    }
    // Asked once after all rows, so a lock leaked by any of the failed lookups would show here.
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ModuleLookupTest, NullOutPointerIsRefusedForEveryClass) {
    // The unknown class is included on purpose. It must give E_POINTER and not
    // CLASS_E_CLASSNOTAVAILABLE, which fixes that the out-pointer is checked before the class is
    // searched for.
    for (const tag_nxGUID& clsid : {kClsidFastPass, kClsidSubsetDBObject, kClsidUnknown}) {
        EXPECT_EQ(m_module.getClassObject(clsid, IID_nxIClassFactory, nullptr), E_POINTER);
    }
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ModuleLookupTest, FactoryAnswersOnlyItsOwnInterfaces) {
    const struct {
        const char* name;
        tag_nxGUID riid;
        nxRESULT expected;
    } rows[] = {
        {"nxIUnknown", IID_nxIUnknown, S_OK},
        {"nxIClassFactory", IID_nxIClassFactory, S_OK},
        {"IZelObjectStoragePlugin", IID_IZelObjectStoragePlugin, E_NOINTERFACE},
        {"IZelObject", IID_IZelObject, E_NOINTERFACE},
    };
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(pluginClass.m_szName) + " asked for " + row.name);
            void* pv = kStale;
            EXPECT_EQ(m_module.getClassObject(pluginClass.m_clsid, row.riid, &pv), row.expected);
            if (row.expected == S_OK) {
                ASSERT_NE(pv, nullptr);
                EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "a held factory locks the module";
                // Gives back the reference from the lookup, so that the check after the branches
                // can expect S_OK for granted and refused interfaces alike.
                static_cast<nxIUnknown*>(pv)->Release();
            } else {
                EXPECT_EQ(pv, nullptr);
            }
            // For a refused row this shows that the failed query left no reference on the factory.
            EXPECT_EQ(m_module.canUnloadNow(), S_OK);
        }
    }
}

TEST_F(ModuleLookupTest, RefusedInterfaceLeavesFactoryCached) {
    void* pv = kStale;
    // This is the first lookup in a freshly loaded module, so the factory is first needed by a
    // request that fails. The two lookups after it must still agree on one factory.
    ASSERT_EQ(m_module.getClassObject(kClsidFastPass, IID_IZelObjectStoragePlugin, &pv),
              E_NOINTERFACE);
    nxatlCComPtr<nxIClassFactory> first = m_module.factory(kClsidFastPass);
    nxatlCComPtr<nxIClassFactory> second = m_module.factory(kClsidFastPass);
    ASSERT_TRUE(first);
    // Both references are held while the addresses are compared, so equality cannot come from
    // memory that was freed and used again.
    EXPECT_EQ(first.get(), second.get());
}

TEST_F(ModuleLookupTest, SecondLookupReturnsCachedFactory) {
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<nxIClassFactory> first = m_module.factory(pluginClass.m_clsid);
        nxatlCComPtr<nxIClassFactory> second = m_module.factory(pluginClass.m_clsid);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.get(), second.get());

        nxatlCComPtr<nxIUnknown> asUnknown;
        ASSERT_EQ(
            m_module.getClassObject(pluginClass.m_clsid, IID_nxIUnknown, outPointer(asUnknown)),
            S_OK);
        // The cast to the base type makes both sides the same pointer type. asUnknown owns its
        // reference and releases it at the end of the pass.
        EXPECT_EQ(asUnknown.get(), static_cast<nxIUnknown*>(first.get()))
            << "lookups for either interface reach the same cached factory";
    }
}

TEST_F(ModuleLookupTest, EachClassHasItsOwnFactory) {
    nxatlCComPtr<nxIClassFactory> fastPass = m_module.factory(kClsidFastPass);
    nxatlCComPtr<nxIClassFactory> subset = m_module.factory(kClsidSubsetDBObject);
    ASSERT_TRUE(fastPass);
    ASSERT_TRUE(subset);
    // Both factories are alive here, so different addresses mean different objects.
    EXPECT_NE(fastPass.get(), subset.get());
}

TEST_F(ModuleLookupTest, FactoryCreatesStandalonePluginsWithTheirOwnIdentity) {
    // Must exist before the first CreateInstance, because live plugins are counted from the
    // constructor and destructor lines it collects.
    CZelTraceCapture trace(3);
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<nxIClassFactory> factory = m_module.factory(pluginClass.m_clsid);
        ASSERT_TRUE(factory);

        // A plain pointer, because the test checks the reference counts by hand. It can receive
        // the plugin interface since every interface begins with the three nxIUnknown slots, the
        // only ones called through it.
        nxIUnknown* raw = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                          reinterpret_cast<void**>(&raw)),
                  S_OK);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(trace.livePlugins(), 1);
        // The count goes from 1 to 2 here and back to 1 in the next line, leaving the creator's
        // reference as the only one.
        EXPECT_EQ(raw->AddRef(), 2u) << "a new object starts with one reference";
        EXPECT_EQ(raw->Release(), 1u);

        void* identity = kStale;
        ASSERT_EQ(raw->QueryInterface(IID_nxIUnknown, &identity), S_OK);
        // A plugin made without an outer object is its own identity, so asking for nxIUnknown
        // returns the same address.
        EXPECT_EQ(identity, static_cast<void*>(raw));
        // Returns the reference added by the query. Without it the last Release below would give 1
        // instead of 0 and the plugin would live on.
        static_cast<nxIUnknown*>(identity)->Release();

        void* other = kStale;
        EXPECT_EQ(raw->QueryInterface(IID_nxIClassFactory, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(raw->QueryInterface(IID_IZelObjectStoragePlugin, nullptr), E_POINTER);

        EXPECT_EQ(raw->Release(), 0u);
        EXPECT_EQ(trace.livePlugins(), 0) << "the last Release destroys the plugin";
    }
}

TEST_F(ModuleLookupTest, CreateInstanceRefusesBadRequestsWithoutLeavingObjects) {
    CZelTraceCapture trace(3);
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<nxIClassFactory> factory = m_module.factory(pluginClass.m_clsid);
        ASSERT_TRUE(factory);

        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin, nullptr),
                  E_POINTER);
        void* pv = kStale;
        // The plugin class exists but lacks this interface, so the request fails only once the
        // interface is asked for. The live count below shows that no object survives it.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_nxIClassFactory, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(trace.livePlugins(), 0) << "an object without the interface is destroyed";

        // The factory holds a lock of its own and has to go before the module can report whether
        // the refused plugin returned its lock.
        factory.reset();
        EXPECT_EQ(m_module.canUnloadNow(), S_OK) << "the refused object gave its lock back";
    }
}

TEST_F(ModuleLookupTest, PluginsOfTheLoadedModuleWriteReadAndDelete) {
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin =
            m_module.createPlugin(pluginClass.m_clsid);
        ASSERT_TRUE(plugin);
        checkPluginRoundTrip(*plugin);
        // Released by hand, because the check that follows runs before the pointer leaves its
        // scope.
        plugin.reset();
        EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    }
}

}  // namespace
}  // namespace zeltest
