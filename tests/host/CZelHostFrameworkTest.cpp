// The host's framework with both plugins of the built module: writes, reads and removals that
// reach the database file, classes the schema does not know, and store failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/CZelHostFramework.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

using namespace nxzel;
using nxzel::host::CZelHostFramework;
using nxzel::host::CZelHostSchema;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelSqliteObjectDatabase;
using ::testing::HasSubstr;

// The reporting arguments of one plugin call.
struct CReporting {
    // Starts at 0, so a code found here after a call was put there by the plugin.
    unsigned long m_nErrorCode = 0;
    CZelString m_params, m_details, m_errorText;
};

// Gives each test its own database file in a scratch folder, one framework over it and the loaded
// module from which plugins are made.
class CZelHostFrameworkTest : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so the tests may use m_module
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(m_module.isLoaded()) << m_module.error(); }
    // The framework goes before the database it was made with, and both go before the module is
    // asked. S_OK then shows that the plugins and objects the test body held in local pointers
    // have let go of the module.
    void TearDown() override {
        m_framework.reset();
        m_database.reset();
        EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    }

    // The result is null when the module makes no plugin, so callers assert on it before use. A
    // failed setZelFramework is recorded as a test failure but still returns the plugin.
    nxatlCComPtr<IZelObjectStoragePlugin> attachedPlugin(const tag_nxGUID& clsid) {
        nxatlCComPtr<IZelObjectStoragePlugin> plugin = m_module.createPlugin(clsid);
        if (plugin) {
            EXPECT_EQ(plugin->setZelFramework(nxatlCComPtr<IZelFramework>(m_framework)), S_OK);
        }
        return plugin;
    }
    // The id travels as meta info and the other two values as fields. Because createObject refuses
    // a class outside the schema, this works just with a framework whose schema has Router.
    nxatlCComPtr<IZelObject> routerObject(const std::string& id, const std::string& name) {
        nxatlCComPtr<IZelObject> object = m_framework->createObject("Router");
        object->setMetaInfo("id", id.c_str());
        object->setField("name", name.c_str());
        object->setField("vendor", "acme");
        return object;
    }
    // What a second connection reads from the file.
    std::optional<veskx::CObj> fromFile(const std::string& id) {
        // A new connection is opened for each call, so the answer shows what was committed to the
        // file and not what m_database may hold in memory. The result is empty when no object has
        // this id.
        return openZelSqliteObjectDatabase(m_path)->findObject(id);
    }

    // Members are built in the order they are declared, and each initializer below uses earlier
    // ones: the path needs the folder, the database needs the path, the framework needs the
    // database. Reordering them would read members not yet built.
    CZelLoadedModule m_module{kModulePath};
    CZelScratchFolder m_scratch;
    std::string m_path = m_scratch.file("objects.db");
    std::shared_ptr<IZelObjectDatabase> m_database = openZelSqliteObjectDatabase(m_path);
    nxatlCComPtr<CZelHostFramework> m_framework = CZelHostFramework::create(m_database);
};

TEST_F(CZelHostFrameworkTest, BothPluginsWriteReadAndDeleteThroughTheDatabaseFile) {
    // Both classes use the same id in one file. The removal at the end of a round leaves the file
    // empty again, which the count of one object in the next round relies on.
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        nxatlCComPtr<IZelObjectStoragePlugin> plugin = attachedPlugin(pluginClass.m_clsid);
        ASSERT_TRUE(plugin);
        CReporting reporting;
        ASSERT_EQ(
            plugin->updateObject(routerObject("edge-1", "edge one"), reporting.m_nErrorCode,
                                 reporting.m_params, reporting.m_details, reporting.m_errorText),
            S_OK)
            << reporting.m_errorText.str();
        // Written again with another value: replaced, not added.
        ASSERT_EQ(
            plugin->updateObject(routerObject("edge-1", "edge 1"), reporting.m_nErrorCode,
                                 reporting.m_params, reporting.m_details, reporting.m_errorText),
            S_OK);
        // This copy stays valid after the row is gone, so it also serves as the argument of the
        // read and of both removals below.
        const std::optional<veskx::CObj> stored = fromFile("edge-1");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->getClassName(), "Router");
        EXPECT_EQ(stored->getAttribute("name"), "edge 1");
        EXPECT_EQ(stored->getAttribute("vendor"), "acme");
        // Two writes under one id must leave one object; a count of 2 would mean the second write
        // was added beside the first.
        EXPECT_EQ(m_database->listObjects().size(), 1u);

        // Dereferenced without a check because the write above has stored edge-1; for an id that
        // is not stored the result is empty.
        CZelVirtualObjectInfo info = *m_framework->virtualObject("edge-1");
        EXPECT_EQ(info.getClassName().str(), "Router");
        CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<IZelObject> read;
        ASSERT_EQ(plugin->getObject(*stored, pInfo, read, reporting.m_nErrorCode,
                                    reporting.m_params, reporting.m_details, reporting.m_errorText),
                  S_OK)
            << reporting.m_errorText.str();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->getField("name").str(), "edge 1");
        EXPECT_THAT(read->getXmlView()->getXmlText().str(), HasSubstr("edge 1"));
        // Lets go of the object that was read, so that the removal runs without it being held.
        read.reset();

        ASSERT_EQ(plugin->deleteObject(*stored, reporting.m_nErrorCode, reporting.m_params,
                                       reporting.m_details, reporting.m_errorText),
                  S_OK);
        EXPECT_FALSE(fromFile("edge-1").has_value());

        // Deleting it again fails with the plugin's code, text and details.
        CReporting again;
        // Failure codes are negative, so this also rules out S_FALSE, which is positive and which
        // the store itself gives for a removal that matches nothing.
        EXPECT_LT(plugin->deleteObject(*stored, again.m_nErrorCode, again.m_params, again.m_details,
                                       again.m_errorText),
                  0);
        EXPECT_EQ(again.m_nErrorCode, kZelErrRemoval);
        EXPECT_THAT(again.m_errorText.str(), HasSubstr("no stored object"));
        EXPECT_THAT(again.m_details.str(), HasSubstr("edge-1"));
    }
}

TEST_F(CZelHostFrameworkTest, RemovalOfAnObjectOfAnotherClassChangesNothing) {
    // Put straight into the database, with no plugin involved, so the store's own answers are what
    // is tested.
    m_database->putObject(veskx::CObj("Router", "r"));
    nxatlCComPtr<IZelObjectStore> store = m_framework->getStoreRef()->getStore();
    // The id matches but the class does not. The store goes by both, so this removal must answer
    // S_FALSE and leave the Router in place.
    EXPECT_EQ(store->removeObject(veskx::CObj("User", "r")), S_FALSE);
    EXPECT_FALSE(store->findObject("User", "r").has_value());
    EXPECT_TRUE(store->findObject("Router", "r").has_value());
    EXPECT_EQ(store->removeObject(veskx::CObj("Router", "r")), S_OK);
    // The lookup here is by id alone, so an empty result means that no object of whatever class is
    // left under r.
    EXPECT_FALSE(fromFile("r").has_value());
}

TEST_F(CZelHostFrameworkTest, ClassTheSchemaDoesNotKnowIsRefusedNamingIt) {
    // The lower-case router shows that class names are matched by case, and the empty name must be
    // refused like the others, giving unknown class ''.
    for (const char* className : {"Widget", "router", ""}) {
        SCOPED_TRACE(className);
        try {
            m_framework->createObject(className);
            ADD_FAILURE() << "created";
        } catch (const CZelException& e) {
            EXPECT_EQ(e.getCode(), eZelUnknownClass);
            EXPECT_THAT(e.getMessage(),
                        HasSubstr("unknown class '" + std::string(className) + "'"));
            // The message lists the classes of the default schema in this order. A class added
            // after User keeps this check passing, while one inserted between these names breaks
            // it.
            EXPECT_THAT(e.getMessage(), HasSubstr("Router, Interface, Link, User"));
        }
    }
    // A schema passed in replaces the default one and does not extend it: Widget can now be
    // created and Router is refused, although both frameworks share one database.
    nxatlCComPtr<CZelHostFramework> other = CZelHostFramework::create(
        m_database, CZelHostSchema(std::vector<nxzel::host::CZelSchemaClass>{{"Widget", {}}}));
    EXPECT_EQ(other->createObject("Widget")->getClassName().str(), "Widget");
    EXPECT_THROW(other->createObject("Router"), CZelException);
}

TEST_F(CZelHostFrameworkTest, SubsetPluginReadingAnUnknownClassGives2306NamingTheClass) {
    const veskx::CObj stored("Widget", "w-1");
    // The database takes a class that the framework's schema lacks, which is how a stored object
    // can come to have an unknown class.
    m_database->putObject(stored);
    nxatlCComPtr<IZelObjectStoragePlugin> plugin = attachedPlugin(kClsidSubsetDBObject);
    ASSERT_TRUE(plugin);
    // Index 0 is the Widget, the one object in this test's file; at() would throw if the list were
    // empty.
    CZelVirtualObjectInfo info = m_framework->virtualObjects().at(0);
    CZelVirtualObjectInfo* pInfo = &info;
    nxatlCComPtr<IZelObject> read;
    CReporting reporting;
    EXPECT_LT(plugin->getObject(stored, pInfo, read, reporting.m_nErrorCode, reporting.m_params,
                                reporting.m_details, reporting.m_errorText),
              0);
    // The refusal seen in the previous test as an exception arrives here as a negative result with
    // this code, and its text is kept in the error text.
    EXPECT_EQ(reporting.m_nErrorCode, 2306u);
    EXPECT_THAT(reporting.m_errorText.str(), HasSubstr("unknown class 'Widget'"));
    EXPECT_THAT(reporting.m_details.str(), HasSubstr("w-1"));
    // A failed read must leave the stored object exactly as it was.
    EXPECT_EQ(fromFile("w-1"), stored);
}

TEST_F(CZelHostFrameworkTest, StoreFailureThrowsSqliteMessageAndChangesNothing) {
    // Unlike the subset plugin's failed read above, a store failure during this plugin's update
    // leaves the call as an exception, so a caller has to be ready to catch it.
    nxatlCComPtr<IZelObjectStoragePlugin> plugin = attachedPlugin(kClsidFastPass);
    ASSERT_TRUE(plugin);
    CReporting reporting;
    ASSERT_EQ(plugin->updateObject(routerObject("r", "before"), reporting.m_nErrorCode,
                                   reporting.m_params, reporting.m_details, reporting.m_errorText),
              S_OK);
    // A snapshot of the whole object, so the comparison at the end covers class, id and both
    // attributes.
    const veskx::CObj before = *fromFile("r");
    // The failure comes whether the attribute row is inserted or updated in place.
    executeOnFile(m_path,
                  "CREATE TRIGGER zel_test_boom BEFORE INSERT ON zel_attribute "
                  "WHEN NEW.value = 'after' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
                  "CREATE TRIGGER zel_test_boom_update BEFORE UPDATE ON zel_attribute "
                  "WHEN NEW.value = 'after' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    try {
        // The triggers fire on the value after, so the name is what fails while the vendor acme
        // would pass. The write can therefore be partly done when the error comes.
        plugin->updateObject(routerObject("r", "after"), reporting.m_nErrorCode, reporting.m_params,
                             reporting.m_details, reporting.m_errorText);
        ADD_FAILURE() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), eZelStoreFailure);
        EXPECT_THAT(e.getMessage(), HasSubstr("injected failure"));
    }
    // RAISE(ABORT) undoes just the statement that failed. Equality here therefore also needs any
    // earlier statements of the same write to be rolled back.
    EXPECT_EQ(fromFile("r"), before);
}

// The objects go in as u, l, k and are expected in the reverse order, so a listing in order of
// insertion would fail.
TEST_F(CZelHostFrameworkTest, VirtualObjectsDescribeEachStoredObjectInOrder) {
    m_database->putObject(veskx::CObj("User", "u"));
    m_database->putObject(veskx::CObj("Link", "l"));
    m_database->putObject(veskx::CObj("Link", "k"));
    std::vector<std::string> seen;
    for (const CZelVirtualObjectInfo& info : m_framework->virtualObjects())
        seen.push_back(info.getClassName().str() + " " + info.getObjectId().str());
    EXPECT_EQ(seen, (std::vector<std::string>{"Link k", "Link l", "User u"}));
    // A class name narrows the list to objects of that class, here one of three. A missing id
    // gives an empty result, not an exception.
    EXPECT_EQ(m_framework->virtualObjects("User").size(), 1u);
    EXPECT_FALSE(m_framework->virtualObject("missing").has_value());
}

}  // namespace
}  // namespace zeltest

namespace zeltest {
namespace {

using nxzel::host::createZelDatabaseStore;

// Each of the framework's objects answers its own interfaces and, when it
// refuses one, leaves the caller's out pointer null whatever it held.
TEST_F(CZelHostFrameworkTest, EveryObjectOfTheFrameworkNullsTheOutPointerWhenItRefuses) {
    // These pointers keep the objects alive for the whole test, since the rows below hold raw
    // pointers that count no reference.
    nxatlCComPtr<IZelObjectStoreRef> storeRef = m_framework->getStoreRef();
    ASSERT_TRUE(storeRef);
    nxatlCComPtr<IZelObjectStore> store = storeRef->getStore();
    ASSERT_TRUE(store);
    nxatlCComPtr<IZelObjectStore> ownStore = createZelDatabaseStore(m_database);
    const struct {
        const char* m_szName;
        nxIUnknown* m_pObject;
        const tag_nxGUID& m_offered;
        const tag_nxGUID& m_refused;
    } rows[] = {
        {"the framework", m_framework.get(), IID_IZelFramework, IID_IZelObjectStore},
        {"the store reference", storeRef.get(), IID_IZelObjectStoreRef, IID_IZelFramework},
        {"the framework's store", store.get(), IID_IZelObjectStore, IID_IZelObjectStoreRef},
        {"a store of its own", ownStore.get(), IID_IZelObjectStore, kClsidUnknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_szName);
        int sentinel = 0;
        // A non-null start value makes the check mean something: had out begun as null, a refusal
        // that left it untouched would look the same as one that cleared it.
        void* out = &sentinel;
        EXPECT_EQ(row.m_pObject->QueryInterface(row.m_refused, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);

        out = &sentinel;
        // Fatal on failure, because the Release below needs a real interface pointer in out.
        ASSERT_EQ(row.m_pObject->QueryInterface(row.m_offered, &out), S_OK);
        EXPECT_NE(out, nullptr);
        EXPECT_NE(out, static_cast<void*>(&sentinel));
        // A successful QueryInterface hands the caller a reference of its own, which has to be
        // given back or the object would outlive the test.
        static_cast<nxIUnknown*>(out)->Release();
        // Even an interface that the object does offer gives E_POINTER when there is nowhere to
        // put it.
        EXPECT_EQ(row.m_pObject->QueryInterface(row.m_offered, nullptr), E_POINTER);
    }
}

// Neither a store nor a framework is made without a database: both refuse a
// null one with eZelNullPointer, naming what was being made.
TEST(CZelHostFrameworkNullDatabaseTest, StoreAndFrameworkRefuseANullDatabase) {
    // Wrapping each call in a function puts two factories with different return types into one
    // table and delays them until the try block below, where their exceptions can be caught.
    const struct {
        const char* m_szName;
        std::function<void()> m_make;
        const char* m_szText;
    } rows[] = {
        {"store", [] { (void)createZelDatabaseStore(nullptr); }, "a store needs a database"},
        {"framework", [] { (void)CZelHostFramework::create(nullptr); },
         "a framework needs a database"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_szName);
        try {
            row.m_make();
            ADD_FAILURE() << "made without a database";
        } catch (const CZelException& e) {
            EXPECT_EQ(e.getCode(), eZelNullPointer);
            EXPECT_THAT(e.getFullDataAsString(), HasSubstr(row.m_szText));
        }
    }
}

}  // namespace
}  // namespace zeltest
