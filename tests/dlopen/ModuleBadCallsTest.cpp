// Bad calls at every door of the loaded module (entry points, class factory, plugin operations):
// each gives its documented code, and the module stays usable and unloadable afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dlopen/CZelPluginRoundTrip.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "support/CZelEnvironmentGuard.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"
#include "support/ZelTestCaptures.h"
#include "veskx/CObj.h"

namespace zeltest {
namespace {

using nxzel::CZelString;
using nxzel::IID_IZelObjectStoragePlugin;
using nxzel::IZelObjectStoragePlugin;

// An address that no real object can have, stored in out-pointers before a call. A null afterwards
// then proves that the callee cleared the target itself. It is only compared, never followed.
void* const kStale = reinterpret_cast<void*>(0x1);

// An outer object on the test's stack that counts the references reaching it.
class CZelCountingOuter final : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // A refused query leaves through here with *ppv already nulled above, so the caller never
        // sees a stale pointer.
        if (riid != IID_nxIUnknown)
            return E_NOINTERFACE;
        // The pointer handed out carries its own reference, which the receiver must give back with
        // Release.
        AddRef();
        *ppv = static_cast<nxIUnknown*>(this);
        return S_OK;
    }
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_nRef); }
    // Only counts. The object lives on the test's stack, so reaching 0 must not delete it.
    unsigned long Release() override { return static_cast<unsigned long>(--m_nRef); }

    // Starts at 1 for the test's own reference. Reading 1 again after a call means that every
    // AddRef it made on this object was matched by a Release.
    long m_nRef = 1;
};

// One bad call: what it is, the call, and the code it must give. check, when
// set, looks at what the call left behind.
struct CZelBadCall {
    std::string m_name;
    // Runs when the row's turn comes, not when the table is built. The lambdas capture test locals
    // by reference, so those locals must outlive the loop over the rows.
    std::function<nxRESULT()> m_call;
    nxRESULT m_expected;
    // Runs even when the code did not match, because EXPECT_EQ does not stop the test. An ASSERT
    // inside it leaves only the lambda, so the rows after it still run. The empty default tests as
    // false and is skipped.
    std::function<void()> m_check = {};
};

// Both the row results and the state of the module afterwards matter here. A test that holds
// factories or plugins loops over its own rows, drops those references and then calls runTable
// with an empty table, because the closing checks expect nothing to be alive.
class ModuleBadCallsTest : public ::testing::Test {
  protected:
    // Runs each row, then shows that the module still works: every class
    // makes a plugin that writes, reads and deletes, and the module can be
    // unloaded once it is released.
    void runTable(const std::vector<CZelBadCall>& rows) {
        // Rows run in table order on one loaded module, so a row may build on what an earlier one
        // left behind. Check the neighbours before moving or inserting a row.
        for (const CZelBadCall& row : rows) {
            SCOPED_TRACE(row.m_name);
            EXPECT_EQ(row.m_call(), row.m_expected);
            if (row.m_check)
                row.m_check();
        }
        for (const CZelPluginClass& pluginClass : kPluginClasses) {
            SCOPED_TRACE(std::string("afterwards, a plugin of ") + pluginClass.m_szName);
            // Scoped to one pass of the loop, so the plugin is released before the next class is
            // tried and before the unload check below.
            nxatlCComPtr<IZelObjectStoragePlugin> plugin =
                m_module.createPlugin(pluginClass.m_clsid);
            ASSERT_TRUE(plugin);
            checkPluginRoundTrip(*plugin);
        }
        // Any reference or server lock that a row failed to give back shows up here as S_FALSE.
        EXPECT_EQ(m_module.canUnloadNow(), S_OK);
        EXPECT_EQ(m_trace.livePlugins(), 0);
    }

    // Members are built from top to bottom and destroyed in reverse. The scratch folder must come
    // first because the registry path is made from it, and the module comes last so that the
    // environment and both captures are in place before it loads and stay until it is unloaded.
    CZelScratchFolder m_scratch;
    CZelEnvironmentGuard m_registry{"ZEL_REGISTRY", m_scratch.file("registry.db")};
    CZelTraceCapture m_trace{3};
    CZelAssertCapture m_asserts;
    CZelLoadedModule m_module{kModulePath};
};

// The registry rows form a sequence: a refused registration, an unregistration that clears what it
// left, a good registration, then two unregistrations. Each count expected below depends on that
// order.
TEST_F(ModuleBadCallsTest, EntryPointsRefuseBadArgumentsAndStayUsable) {
    using CRegisterFn = nxRESULT (*)(const char*);
    using CUnregisterFn = nxRESULT (*)();
    // The cast checks nothing, so the function type spelled above has to match what the module
    // exports.
    const auto registerServer =
        reinterpret_cast<CRegisterFn>(m_module.symbol("nxDllRegisterServer"));
    const auto unregisterServer =
        reinterpret_cast<CUnregisterFn>(m_module.symbol("nxDllUnregisterServer"));
    ASSERT_TRUE(registerServer && unregisterServer);
    const std::string registry = m_scratch.file("registry.db");
    // Shared by the lookup rows through reference capture. Each row that inspects it sets it to
    // kStale first, so a null left by the previous row cannot pass as this row's result.
    void* pv = nullptr;
    const std::vector<CZelBadCall> rows = {
        {"lookup with a null out-pointer",
         [&] { return m_module.getClassObject(kClsidFastPass, IID_nxIClassFactory, nullptr); },
         E_POINTER},
        {"lookup of a class not in the map",
         [&] {
             pv = kStale;
             return m_module.getClassObject(kClsidUnknown, IID_nxIClassFactory, &pv);
         },
         CLASS_E_CLASSNOTAVAILABLE, [&] { EXPECT_EQ(pv, nullptr); }},
        {"lookup of an interface the factory does not offer",
         [&] {
             pv = kStale;
             return m_module.getClassObject(kClsidSubsetDBObject, IID_IZelObjectStoragePlugin, &pv);
         },
         E_NOINTERFACE, [&] { EXPECT_EQ(pv, nullptr); }},
        // The target is overwritten, not released: what it held is the
        // caller's.
        {"lookup into a non-null target",
         [&] {
             pv = kStale;
             return m_module.getClassObject(kClsidFastPass, IID_nxIClassFactory, &pv);
         },
         S_OK,
         [&] {
             // Both assertions must come before the Release below, since a call through the marker
             // or through null would crash. They leave only this lambda.
             ASSERT_NE(pv, kStale);
             ASSERT_NE(pv, nullptr);
             // Gives back the reference that the lookup returned. Without this the factory would
             // keep its lock and the final canUnloadNow in runTable would answer S_FALSE.
             static_cast<nxIUnknown*>(pv)->Release();
         }},
        {"registration under a null path", [&] { return registerServer(nullptr); }, E_INVALIDARG,
         [&] {
             // take() returns all reports since the fixture was built, so a size of 1 also shows
             // that the rows before this one raised none.
             EXPECT_EQ(m_asserts.take().size(), 1u);
             EXPECT_EQ(queryFile(registry, "SELECT count(*) FROM class_record"),
                       std::vector<std::string>{"0"});
         }},
        {"unregistration of a module that is not registered", [&] { return unregisterServer(); },
         S_OK,
         [&] {
             EXPECT_EQ(queryFile(registry, "SELECT count(*) FROM interface_record"),
                       std::vector<std::string>{"0"})
                 << "the name left by the refused registration is removed";
         }},
        {"registration after the refused one", [&] { return registerServer("/opt/zel/a.so"); },
         S_OK,
         [&] {
             // DISTINCT folds the class rows into their different paths. A single result therefore
             // means that there is at least one row and that all rows carry the path just
             // registered.
             EXPECT_EQ(queryFile(registry, "SELECT DISTINCT module_path FROM class_record"),
                       std::vector<std::string>{"/opt/zel/a.so"});
         }},
        {"unregistration twice", [&] { return unregisterServer() | unregisterServer(); }, S_OK,
         [&] {
             // S_OK is 0, so the two results joined with | equal S_OK only if both calls
             // succeeded. Whichever call runs second finds the registration already gone and must
             // still succeed.
             EXPECT_EQ(queryFile(registry, "SELECT count(*) FROM class_record"),
                       std::vector<std::string>{"0"});
         }},
        {"unload asked with nothing alive", [&] { return m_module.canUnloadNow(); }, S_OK},
    };
    runTable(rows);
}

TEST_F(ModuleBadCallsTest, FactoryRefusesBadRequestsAndStaysUsable) {
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        // The rows capture this variable, not the pointer in it, so after the last row resets and
        // fetches it again the loop sees the new pointer.
        nxatlCComPtr<nxIClassFactory> factory = m_module.factory(pluginClass.m_clsid);
        ASSERT_TRUE(factory);
        CZelCountingOuter outer;
        void* pv = nullptr;
        const std::vector<CZelBadCall> rows = {
            {"CreateInstance with a null out-pointer",
             [&] { return factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin, nullptr); },
             E_POINTER},
            {"CreateInstance of an interface the plugin does not offer",
             [&] {
                 // The class itself can be created, only the requested interface is wrong. A
                 // plugin left over from the refusal would show in the live count that runTable
                 // compares with 0.
                 pv = kStale;
                 return factory->CreateInstance(nullptr, IID_nxIClassFactory, &pv);
             },
             E_NOINTERFACE, [&] { EXPECT_EQ(pv, nullptr); }},
            {"aggregation asked for an interface other than nxIUnknown",
             [&] {
                 pv = kStale;
                 // An outer object may ask only for nxIUnknown at creation, because it needs the
                 // inner object's own base interface to control its lifetime. The same interface
                 // is granted below when there is no outer object.
                 return factory->CreateInstance(&outer, IID_IZelObjectStoragePlugin, &pv);
             },
             CLASS_E_NOAGGREGATION,
             [&] {
                 EXPECT_EQ(pv, nullptr);
                 EXPECT_EQ(outer.m_nRef, 1) << "the refused aggregate kept the outer object";
             }},
            {"CreateInstance into a non-null target",
             [&] {
                 pv = kStale;
                 return factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin, &pv);
             },
             S_OK,
             [&] {
                 ASSERT_NE(pv, kStale);
                 ASSERT_NE(pv, nullptr);
                 // Drops the new plugin's only reference, which destroys it. Otherwise it would
                 // hold the module locked and upset the next row that asks canUnloadNow.
                 static_cast<IZelObjectStoragePlugin*>(pv)->Release();
             }},
            {"QueryInterface with a null out-pointer",
             [&] { return factory->QueryInterface(IID_nxIClassFactory, nullptr); }, E_POINTER},
            // Unbalanced: the module must not be unloadable while the count
            // is off, and the matching lock puts it right.
            {"LockServer(false) without a lock", [&] { return factory->LockServer(false); }, S_OK,
             [&] {
                 // The factory must go first, as its own lock would hide the imbalance. Traced as
                 // a count: 1 with the factory held, 0 after the stray unlock, -1 after this
                 // reset, hence S_FALSE. Fetching it again gives 0, the lock gives 1, and the next
                 // reset gives 0, hence S_OK.
                 factory.reset();
                 EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
                 factory = m_module.factory(pluginClass.m_clsid);
                 ASSERT_TRUE(factory);
                 EXPECT_EQ(factory->LockServer(true), S_OK);
                 factory.reset();
                 EXPECT_EQ(m_module.canUnloadNow(), S_OK);
                 factory = m_module.factory(pluginClass.m_clsid);
             }},
        };
        for (const CZelBadCall& row : rows) {
            SCOPED_TRACE(row.m_name);
            // The calls go through factory, which is null if a check failed to fetch it again, and
            // an ASSERT in that check does not end this loop.
            ASSERT_TRUE(factory);
            EXPECT_EQ(row.m_call(), row.m_expected);
            if (row.m_check)
                row.m_check();
        }
        factory.reset();
    }
    // The empty table leaves only the closing checks. They are valid here because each pass has
    // released its factory.
    runTable({});
}

TEST_F(ModuleBadCallsTest, PluginUsedBeforeItsFrameworkRefusesEveryOperation) {
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<IZelObjectStoragePlugin> plugin = m_module.createPlugin(pluginClass.m_clsid);
        ASSERT_TRUE(plugin);
        const veskx::CObj stored("Router", "edge-1");
        nxzel::CZelVirtualObjectInfo info("Router", "edge-1");
        nxzel::CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<nxzel::IZelObject> written = nxzel::CreateZelFrameworkObject("Router");
        written->setMetaInfo("id", "edge-1");
        unsigned long errorCode = 0;
        CZelString params, details, errorText;
        nxatlCComPtr<nxzel::IZelObject> read;
        // The output variables are shared by all rows. Clearing them before each call keeps an
        // error code or text from the previous row from satisfying the next check.
        const auto reset = [&] {
            errorCode = 0;
            details = CZelString();
            errorText = CZelString();
        };
        // Builds the check for one row. detailsFilled is captured by value because the parameter
        // is gone by the time the row runs, while the outputs are captured by reference so that
        // the check reads what the call wrote.
        const auto refusedForNoFramework = [&](bool detailsFilled) {
            return [&, detailsFilled] {
                EXPECT_EQ(errorCode, nxzel::kZelErrNoFramework);
                EXPECT_FALSE(errorText.empty());
                // The texts must be empty exactly when detailsFilled is false: getObject and
                // deleteObject have to fill the details, updateObject has to leave them empty.
                EXPECT_EQ(details.empty(), !detailsFilled) << details.str();
            };
        };
        const std::vector<CZelBadCall> rows = {
            {"getObject",
             [&] {
                 reset();
                 return plugin->getObject(stored, pInfo, read, errorCode, params, details,
                                          errorText);
             },
             E_POINTER,
             [&] {
                 // The returned check is called at once, because this row also has to look at
                 // read.
                 refusedForNoFramework(true)();
                 EXPECT_FALSE(read);
             }},
            {"updateObject",
             [&] {
                 reset();
                 return plugin->updateObject(written, errorCode, params, details, errorText);
             },
             E_POINTER, refusedForNoFramework(false)},
            {"deleteObject",
             [&] {
                 reset();
                 return plugin->deleteObject(stored, errorCode, params, details, errorText);
             },
             E_POINTER, refusedForNoFramework(true)},
            {"setZelFramework with a null framework",
             [&] { return plugin->setZelFramework(nxatlCComPtr<nxzel::IZelFramework>()); },
             E_POINTER},
        };
        // These rows cannot go through runTable, since the plugin is still held and the module
        // would not be unloadable.
        for (const CZelBadCall& row : rows) {
            SCOPED_TRACE(row.m_name);
            EXPECT_EQ(row.m_call(), row.m_expected);
            if (row.m_check)
                row.m_check();
        }
        // The same plugin works once it has its framework.
        checkPluginRoundTrip(*plugin);
    }
    runTable({});
}

}  // namespace
}  // namespace zeltest
