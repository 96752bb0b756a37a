// A host written in C drives a class factory and a plugin object through their tables of virtual
// operations.
#include <gtest/gtest.h>

#include "component/ZelCHost.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

// Takes a factory for each of two classes from the module entry point, then has the C functions
// create an object, lock the server and count references. Each pass must leave no locks behind,
// because the next expects an absolute count of three.
TEST(CHostAbiTest, HostInCCreatesLocksAndReleasesThroughTheTables) {
    ASSERT_EQ(nxDllCanUnloadNow(), S_OK);
    for (const tag_nxGUID* clsid : {&nxzel::CLSID_CZelFastPass, &nxzel::CLSID_CZelSubsetDBObject}) {
        void* factory = nullptr;
        ASSERT_EQ(nxDllGetClassObject(*clsid, IID_nxIClassFactory, &factory), S_OK);

        void* object = nullptr;
        ASSERT_EQ(
            zelCCreateInstance(factory, nullptr, &nxzel::IID_IZelObjectStoragePlugin, &object),
            S_OK);
        EXPECT_EQ(zelCLockServer(factory, true), S_OK);
        EXPECT_EQ(nxatlModule.GetLockCount(), 3);  // factory held, object, server lock
        EXPECT_EQ(zelCLockServer(factory, false), S_OK);

        void* unknown = nullptr;
        ASSERT_EQ(zelCQueryInterface(object, &IID_nxIUnknown, &unknown), S_OK);
        EXPECT_EQ(unknown, object);
        // Creation gave one reference and the query a second, so this makes three; the releases
        // then count down to zero through either pointer, since both are the same object.
        EXPECT_EQ(zelCAddRef(object), 3u);
        EXPECT_EQ(zelCRelease(object), 2u);
        EXPECT_EQ(zelCRelease(unknown), 1u);
        EXPECT_EQ(zelCRelease(object), 0u);

        // Starts non-null, so the null check below shows that the refused query cleared it.
        void* refused = &factory;
        EXPECT_EQ(zelCQueryInterface(factory, &nxzel::IID_IZelObjectStoragePlugin, &refused),
                  E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(zelCRelease(factory), 1u);  // the map's reference remains
        // The reference the map keeps does not stop the module from unloading.
        EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
    }
}

}  // namespace
