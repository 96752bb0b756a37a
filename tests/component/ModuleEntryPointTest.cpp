// The module's entry points on its own record and map: cached factories and the unload answer.
#include <gtest/gtest.h>

#include <string>

#include "module/ZelStoragePluginEntryPoints.h"
#include "module/ZelStoragePluginModule.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "support/ZelTestCaptures.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using nxzel::CLSID_CZelFastPass;
using nxzel::CLSID_CZelSubsetDBObject;
using nxzel::IID_IZelObjectStoragePlugin;

// Every test starts and must end with nothing keeping the module in use.
class ModuleEntryPointTest : public ::testing::Test {
  protected:
    // The tests share one module record and one object map for the whole process. A reference
    // leaked by one test would therefore spoil the ones after it, and this check stops such a test
    // before its body runs.
    void SetUp() override { ASSERT_EQ(nxDllCanUnloadNow(), S_OK); }
    void TearDown() override {
        EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
        EXPECT_TRUE(m_asserts.take().empty());
    }

    // Hands the caller a reference that it must release, or TearDown finds the module still in
    // use. If the lookup fails, the expectation is recorded and null comes back, so callers check
    // the pointer before relying on it.
    static nxIClassFactory* factoryOf(const tag_nxGUID& clsid) {
        nxIClassFactory* factory = nullptr;
        EXPECT_EQ(
            nxDllGetClassObject(clsid, IID_nxIClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        return factory;
    }

    // TearDown requires this to be empty, so a test here that provoked an assert on purpose would
    // have to take it out first.
    zeltest::CZelAssertCapture m_asserts;
};

TEST_F(ModuleEntryPointTest, MapListsBothClassesThenTheTerminator) {
    // The entry points work on this very array and not on a copy, which is what lets the other
    // tests read pCF straight from the map to see the cache.
    EXPECT_EQ(nxatlModule.m_pObjMap, ZelStoragePluginObjectMap);
    ASSERT_NE(ZelStoragePluginObjectMap[0].pclsid, nullptr);
    ASSERT_NE(ZelStoragePluginObjectMap[1].pclsid, nullptr);
    EXPECT_TRUE(*ZelStoragePluginObjectMap[0].pclsid == CLSID_CZelFastPass);
    EXPECT_TRUE(*ZelStoragePluginObjectMap[1].pclsid == CLSID_CZelSubsetDBObject);
    // Both classes share one function that makes the factory; they differ in the instance creator.
    // Swapping the creators would leave the factories looking right while they build the wrong
    // class.
    EXPECT_EQ(ZelStoragePluginObjectMap[0].pfnGetClassObject,
              ZelStoragePluginObjectMap[1].pfnGetClassObject);
    EXPECT_NE(ZelStoragePluginObjectMap[0].pfnCreateInstance,
              ZelStoragePluginObjectMap[1].pfnCreateInstance);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const _nxatlOBJMAP_ENTRY& entry = ZelStoragePluginObjectMap[i];
        EXPECT_NE(entry.pfnUpdateRegistry, nullptr);
        EXPECT_NE(entry.pfnUpdateInterfaceNames, nullptr);
        EXPECT_EQ(entry.pfnUpdateInterfaceNames,
                  ZelStoragePluginObjectMap[0].pfnUpdateInterfaceNames);
        EXPECT_EQ(entry.dwRegister, 0u);
        ASSERT_NE(entry.pfnGetObjectDescription, nullptr);
        EXPECT_EQ(entry.pfnGetObjectDescription(), nullptr);
        EXPECT_EQ(entry.pfnClassMain(true), S_OK);
    }
    // A null pclsid marks the end for code that walks the map, so a new class has to go in before
    // this entry, and the index used here has to move with it.
    const _nxatlOBJMAP_ENTRY& end = ZelStoragePluginObjectMap[2];
    EXPECT_EQ(end.pclsid, nullptr);
    EXPECT_EQ(end.pfnGetClassObject, nullptr);
    EXPECT_EQ(end.pfnCreateInstance, nullptr);
    EXPECT_EQ(end.pCF.load(), nullptr);
}

TEST_F(ModuleEntryPointTest, SecondLookupReturnsCachedFactory) {
    // An earlier test may already have filled the cache, because the map outlives each test. The
    // checks hold either way: they ask that two lookups agree with each other and with the map,
    // not that the first one creates anything.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const tag_nxGUID& clsid = *ZelStoragePluginObjectMap[i].pclsid;
        nxIClassFactory* first = factoryOf(clsid);
        nxIClassFactory* second = factoryOf(clsid);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        EXPECT_EQ(ZelStoragePluginObjectMap[i].pCF.load(), static_cast<nxIUnknown*>(first));
        first->Release();
        second->Release();
    }
    EXPECT_NE(ZelStoragePluginObjectMap[0].pCF.load(), ZelStoragePluginObjectMap[1].pCF.load());
}

TEST_F(ModuleEntryPointTest, FactoryAnswersUnknownAndClassFactoryOnly) {
    nxIUnknown* unknown = nullptr;
    nxIClassFactory* factory = nullptr;
    ASSERT_EQ(
        nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIUnknown, reinterpret_cast<void**>(&unknown)),
        S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_nxIClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // Both pointers must be the same object seen through its base interface, so the cast brings
    // them to one type before they are compared.
    EXPECT_EQ(static_cast<nxIUnknown*>(factory), unknown);

    // Any non-null value will do here; it makes the reset to null on refusal visible.
    void* p = &factory;
    EXPECT_EQ(nxDllGetClassObject(CLSID_CZelFastPass, IID_IZelObjectStoragePlugin, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    p = &factory;
    EXPECT_EQ(factory->QueryInterface(IID_IZelObjectStoragePlugin, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);

    // Two references are owed, one from the class-object lookup and one from the successful
    // QueryInterface. The refused calls added none. After both releases the map's own reference
    // still keeps the factory alive.
    factory->Release();
    unknown->Release();
    EXPECT_NE(ZelStoragePluginObjectMap[0].pCF.load(), nullptr);
}

TEST_F(ModuleEntryPointTest, RefusedInterfaceLeavesFactoryCachedAndModuleUnloadable) {
    void* p = nullptr;
    EXPECT_EQ(nxDllGetClassObject(CLSID_CZelSubsetDBObject, IID_IZelObjectStoragePlugin, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The factory is made and stored before it is asked for the interface, so a refusal does not
    // undo the caching. The map's reference alone does not count as use of the module, hence S_OK
    // from the unload check below.
    EXPECT_NE(ZelStoragePluginObjectMap[1].pCF.load(), nullptr);
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
}

TEST_F(ModuleEntryPointTest, UnknownClassIsNotAvailableAndCreatesNoFactory) {
    constexpr tag_nxGUID kUnknownClass = {
        0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x34}};
    // The cache may be empty or filled, depending on which tests ran before, so the lookup is
    // judged by whether it changes these values and not by whether they are null.
    nxIUnknown* cachedBefore[2] = {ZelStoragePluginObjectMap[0].pCF.load(),
                                   ZelStoragePluginObjectMap[1].pCF.load()};
    void* p = &p;
    EXPECT_EQ(nxDllGetClassObject(kUnknownClass, IID_nxIUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ZelStoragePluginObjectMap[0].pCF.load(), cachedBefore[0]);
    EXPECT_EQ(ZelStoragePluginObjectMap[1].pCF.load(), cachedBefore[1]);
}

TEST_F(ModuleEntryPointTest, NullResultPointerReturnsPointerError) {
    EXPECT_EQ(nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleEntryPointTest, UnloadIsRefusedWhileAnObjectOrAHeldFactoryLives) {
    nxIClassFactory* factory = factoryOf(CLSID_CZelFastPass);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);  // the caller holds the factory

    nxIUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                      reinterpret_cast<void**>(&object)),
              S_OK);
    // The factory goes first while the object stays, so the refusal that follows can come only
    // from the object's own hold on the module.
    factory->Release();
    EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);  // the object lives

    object->Release();
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
}

// The module is locked while anyone besides the map holds the factory, however many references
// that is. The factory's count runs 1 in the map, 2 after the first lookup, 7 after five AddRef
// calls and 8 after the second lookup, while the lock count stays at 1. Going back down, only the
// step from 2 to 1 unlocks.
TEST_F(ModuleEntryPointTest, FactoryHeldByManyReferencesLocksTheModuleOnce) {
    nxIClassFactory* factory = factoryOf(CLSID_CZelSubsetDBObject);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(nxatlModule.GetLockCount(), 1);
    for (int i = 0; i < 5; ++i)
        factory->AddRef();
    nxIClassFactory* again = factoryOf(CLSID_CZelSubsetDBObject);
    EXPECT_EQ(nxatlModule.GetLockCount(), 1);

    again->Release();
    for (int i = 0; i < 5; ++i)
        factory->Release();
    EXPECT_EQ(nxatlModule.GetLockCount(), 1);
    EXPECT_EQ(factory->Release(), 1u);  // back to the map's own reference
    EXPECT_EQ(nxatlModule.GetLockCount(), 0);
}

TEST_F(ModuleEntryPointTest, LockServerCountsEachCall) {
    nxIClassFactory* factory = factoryOf(CLSID_CZelFastPass);
    ASSERT_NE(factory, nullptr);
    // Already includes the lock taken by holding the factory, so the server locks are measured
    // against it: two locks and one unlock leave held + 1.
    const std::int32_t held = nxatlModule.GetLockCount();

    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(nxatlModule.GetLockCount(), held + 1);

    // The pointer is used again after this release. That is valid only because the map keeps its
    // reference until the module record is stopped.
    factory->Release();
    EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);      // the server lock alone keeps it
    EXPECT_EQ(factory->LockServer(false), S_OK);  // the map still holds the factory
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
}

// An unmatched LockServer(false) takes the count below zero: that is not an
// idle module, so unloading stays refused until the count is back at zero.
TEST_F(ModuleEntryPointTest, NegativeLockCountIsNotUnloadable) {
    nxIClassFactory* factory = factoryOf(CLSID_CZelSubsetDBObject);
    ASSERT_NE(factory, nullptr);
    factory->Release();
    ASSERT_EQ(nxatlModule.GetLockCount(), 0);

    // The count goes to -1 and then to -2. The two LockServer(true) calls after the loop bring it
    // to -1, where unloading is still refused, and then to 0, where it is allowed. A check for
    // "greater than zero" would wrongly permit unloading at the negative values.
    for (int below = 1; below <= 2; ++below) {
        SCOPED_TRACE(below);
        EXPECT_EQ(factory->LockServer(false), S_OK);  // the map still holds the factory
        EXPECT_EQ(nxatlModule.GetLockCount(), -below);
        EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);
    // Also restores the shared count to zero, without which TearDown and the tests that follow
    // would fail.
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
}

// The trace hook takes the component layer's lines and writes nothing, at
// any trace level.
TEST_F(ModuleEntryPointTest, ModuleTraceHookProducesNoOutput) {
    zeltest::CZelTraceCapture trace(9);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    // The hook is called directly first; the factory lookup, release and unload check after it
    // then exercise the module's normal path under the same capture.
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel, "%s %d", "text", 1);
    nxIClassFactory* factory = factoryOf(CLSID_CZelFastPass);
    factory->Release();
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);

    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(trace.take().empty());
}

}  // namespace
