// The module's lock count as nxDllCanUnloadNow reports it: factories, objects and server locks.
#include <gtest/gtest.h>

#include <vector>

#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"

namespace zeltest {
namespace {

using nxzel::IID_IZelObjectStoragePlugin;

// GoogleTest builds a new fixture for each test, so each test loads the module itself and unloads
// it at the end.
class ModuleLockCountTest : public ::testing::Test {
  protected:
    CZelLoadedModule m_module{kModulePath};
};

TEST_F(ModuleLockCountTest, ModuleCanUnloadRightAfterLoad) {
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ModuleLockCountTest, HeldFactoryLocksModuleOnceHoweverManyReferences) {
    for (const CZelPluginClass& pluginClass : kPluginClasses) {
        SCOPED_TRACE(pluginClass.m_szName);
        std::vector<nxatlCComPtr<nxIClassFactory>> references;
        // Three lookups of one class and the copy below make four references to a single factory,
        // which counts as one lock.
        for (int i = 0; i < 3; ++i)
            references.push_back(m_module.factory(pluginClass.m_clsid));
        nxatlCComPtr<nxIClassFactory> copy = references.front();
        EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);

        // This and the two pop_back calls drop three of the four references, so the module must
        // still be held.
        copy.reset();
        references.pop_back();
        references.pop_back();
        EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "one reference is left";
        references.clear();
        EXPECT_EQ(m_module.canUnloadNow(), S_OK) << "the last reference gave the lock back";
    }
}

TEST_F(ModuleLockCountTest, FactoriesOfBothClassesEachHoldTheModule) {
    nxatlCComPtr<nxIClassFactory> fastPass = m_module.factory(kClsidFastPass);
    nxatlCComPtr<nxIClassFactory> subset = m_module.factory(kClsidSubsetDBObject);
    // With both factories held there are two locks. This leaves one, and only the reset of the
    // other brings the count to zero.
    fastPass.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
    subset.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ModuleLockCountTest, LiveObjectsHoldTheModuleUntilTheirLastRelease) {
    // createPlugin releases its factory before it returns, so from here on only the plugins
    // themselves hold the module.
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> fastPass = m_module.createPlugin(kClsidFastPass);
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> subset =
        m_module.createPlugin(kClsidSubsetDBObject);
    ASSERT_TRUE(fastPass);
    ASSERT_TRUE(subset);
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "factories released, objects alive";

    // Adds a second reference to the first plugin, so resetting fastPass does not destroy it,
    // while resetting subset destroys the other one.
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> second = fastPass;
    fastPass.reset();
    subset.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "one reference to one object is left";
    second.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ModuleLockCountTest, EveryServerLockCountsUntilItsUnlock) {
    nxatlCComPtr<nxIClassFactory> factory = m_module.factory(kClsidFastPass);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    // Removes the factory's own lock, so that the S_FALSE below can come only from the server lock
    // that is left.
    factory.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "two locks and one unlock leave one lock";

    // The remaining lock is given back through the other class's factory: the
    // count belongs to the module, not to one factory.
    nxatlCComPtr<nxIClassFactory> other = m_module.factory(kClsidSubsetDBObject);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->LockServer(false), S_OK);
    // Has to come before the check, because a held factory would keep the answer at S_FALSE even
    // with all server locks returned.
    other.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace zeltest
