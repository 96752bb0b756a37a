// Plugins of the loaded module aggregated inside an outer object of the test's own.
#include <gtest/gtest.h>

#include "dlopen/CZelPluginRoundTrip.h"
#include "support/CZelLoadedModule.h"
#include "support/ZelModuleIds.h"
#include "support/ZelTestCaptures.h"

namespace zeltest {
namespace {

using nxzel::IID_IZelObjectStoragePlugin;
using nxzel::IZelObjectStoragePlugin;

// Checks aggregation across the boundary of the loaded module, with an outer object the tests own.
// createAggregate() builds the inner object and wires it into m_outer, after which queries and
// counts can travel between the two. Tests compare the outer count, the aggregate's own count and
// the module's readiness to unload. This non-null marker fills result pointers beforehand, so a
// call that leaves its result unwritten shows up.
void* const kStale = reinterpret_cast<void*>(0x1);

// An outer object that lives on the test's stack: it counts the references
// that reach it and never destroys itself. It answers nxIUnknown with itself
// and, unless told to refuse, IZelObjectStoragePlugin through the inner
// object it keeps.
class CZelRecordingOuter final : public nxIUnknown {
  public:
    // The counter goes up before any check, so refused queries and those with a null result
    // pointer count too.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        ++m_nQueries;
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_nxIUnknown) {
            AddRef();
            *ppv = static_cast<nxIUnknown*>(this);
            return S_OK;
        }
        if (riid == IID_IZelObjectStoragePlugin && !m_bRefusePlugin && m_pInner) {
            // No AddRef here: the inner object hands out its contained plugin, whose reference
            // comes back to m_nRef by itself. Adding one would count it twice.
            return m_pInner->QueryInterface(riid, ppv);
        }
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_nRef); }
    // Reaching zero has no effect, since the object is a member of the fixture.
    unsigned long Release() override { return static_cast<unsigned long>(--m_nRef); }

    long m_nRef = 1;  // the test's own reference
    int m_nQueries = 0;
    bool m_bRefusePlugin = false;
    nxIUnknown* m_pInner = nullptr;
};

class ModuleAggregationTest : public ::testing::TestWithParam<CZelPluginClass> {
  protected:
    void SetUp() override {
        m_factory = m_module.factory(GetParam().m_clsid);
        ASSERT_TRUE(m_factory);
    }

    // The aggregate's own base interface, with one reference, or null.
    nxIUnknown* createAggregate() {
        void* inner = kStale;
        EXPECT_EQ(m_factory->CreateInstance(&m_outer, IID_nxIUnknown, &inner), S_OK);
        EXPECT_NE(inner, kStale);
        // Wired up only after creation, so while the aggregate is being built the outer object
        // refuses the plugin interface.
        m_outer.m_pInner = static_cast<nxIUnknown*>(inner);
        return m_outer.m_pInner;
    }

    // Member order matters, because destruction runs in reverse. The factory is released while the
    // module is still loaded, and the trace capture outlives both and sees lines written during
    // unloading.
    CZelTraceCapture m_trace{3};
    CZelLoadedModule m_module{kModulePath};
    nxatlCComPtr<nxIClassFactory> m_factory;
    CZelRecordingOuter m_outer;
};

TEST_P(ModuleAggregationTest, OuterObjectAskingForThePluginInterfaceIsRefused) {
    void* pv = kStale;
    EXPECT_EQ(m_factory->CreateInstance(&m_outer, IID_IZelObjectStoragePlugin, &pv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pv, nullptr);
    // The refusal comes before construction, so there is not even a constructor line with a
    // matching destructor line.
    EXPECT_EQ(m_trace.count("-->c'tor"), 0u) << "nothing is created";
    EXPECT_EQ(m_outer.m_nRef, 1);
    // The factory itself holds the module, so it has to go before the unload question says
    // anything about the refused creation.
    m_factory.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_P(ModuleAggregationTest, AggregateCountsItsOwnUnknownApartFromTheOuterObject) {
    nxIUnknown* inner = createAggregate();
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, static_cast<nxIUnknown*>(&m_outer));
    EXPECT_EQ(m_trace.livePlugins(), 1);
    EXPECT_EQ(m_outer.m_nRef, 1) << "building the aggregate takes no reference on the outer";
    EXPECT_EQ(inner->AddRef(), 2u) << "the aggregate starts with one reference";
    EXPECT_EQ(inner->Release(), 1u);

    void* identity = kStale;
    ASSERT_EQ(inner->QueryInterface(IID_nxIUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<void*>(inner)) << "the aggregate's own unknown answers itself";
    // The query's reference sits on the aggregate, so releasing through inner gives it back: 2 to
    // 1.
    EXPECT_EQ(inner->Release(), 1u);

    // With the factory gone, the aggregate is the one thing left that can hold the module, which
    // makes the S_FALSE below its doing.
    m_factory.reset();
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "the aggregate holds the module";
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(m_trace.livePlugins(), 0);
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    EXPECT_EQ(m_outer.m_nRef, 1);
}

TEST_P(ModuleAggregationTest, ContainedPluginCountsOnTheOuterObjectAndAnswersWithIt) {
    nxIUnknown* inner = createAggregate();
    ASSERT_NE(inner, nullptr);

    void* pv = kStale;
    ASSERT_EQ(inner->QueryInterface(IID_IZelObjectStoragePlugin, &pv), S_OK);
    auto* plugin = static_cast<IZelObjectStoragePlugin*>(pv);
    ASSERT_NE(plugin, nullptr);
    // The count went from 1 to 2 through the plugin interface alone.
    EXPECT_EQ(m_outer.m_nRef, 2) << "the contained part's reference went to the outer object";
    EXPECT_EQ(inner->AddRef(), 2u) << "and not to the aggregate";
    inner->Release();

    EXPECT_EQ(plugin->AddRef(), 3u);
    EXPECT_EQ(m_outer.m_nRef, 3);
    EXPECT_EQ(plugin->Release(), 2u);

    void* identity = kStale;
    ASSERT_EQ(plugin->QueryInterface(IID_nxIUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<void*>(static_cast<nxIUnknown*>(&m_outer)))
        << "the plugin's identity is the outer object";
    // The outer object counted its own answer, from 2 to 3, and the next line takes that back.
    EXPECT_EQ(m_outer.m_nRef, 3);
    static_cast<nxIUnknown*>(identity)->Release();

    // Brings the outer count back to its initial 1. The plugin lives on, because its lifetime
    // hangs on the aggregate's separate count, which inner still holds at 1.
    EXPECT_EQ(plugin->Release(), 1u);
    EXPECT_EQ(m_trace.livePlugins(), 1) << "releasing the plugin interface is the outer's affair";
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(m_trace.livePlugins(), 0);
}

TEST_P(ModuleAggregationTest, ContainedPluginAnswersForItselfWhenTheOuterRefuses) {
    nxIUnknown* inner = createAggregate();
    ASSERT_NE(inner, nullptr);
    void* pv = kStale;
    ASSERT_EQ(inner->QueryInterface(IID_IZelObjectStoragePlugin, &pv), S_OK);
    auto* plugin = static_cast<IZelObjectStoragePlugin*>(pv);

    // Set after the first query, which went straight to the aggregate and did not need the outer
    // object's consent.
    m_outer.m_bRefusePlugin = true;
    // Only the difference matters, so the check does not depend on queries made earlier.
    const int queriesBefore = m_outer.m_nQueries;
    void* again = kStale;
    ASSERT_EQ(plugin->QueryInterface(IID_IZelObjectStoragePlugin, &again), S_OK);
    EXPECT_EQ(again, pv);
    // Exactly one more query: the outer object is asked once, refuses, and the plugin then answers
    // from its own map with the same pointer.
    EXPECT_EQ(m_outer.m_nQueries, queriesBefore + 1) << "the outer object is asked first";

    // Here the outer object and the plugin's map both lack the interface, so the fallback must end
    // in a refusal with null.
    void* refused = kStale;
    EXPECT_EQ(plugin->QueryInterface(IID_nxIClassFactory, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);

    // Both plugin references are given back first, as the pointers lead into the aggregate that
    // the last inner release destroys.
    static_cast<IZelObjectStoragePlugin*>(again)->Release();
    plugin->Release();
    EXPECT_EQ(m_outer.m_nRef, 1);
    EXPECT_EQ(inner->Release(), 0u);
}

TEST_P(ModuleAggregationTest, AggregatedPluginWorksAndGivesTheModuleBackWhenReleased) {
    nxIUnknown* inner = createAggregate();
    ASSERT_NE(inner, nullptr);
    void* pv = nullptr;
    // Starts at the outer object, the way a client of the aggregate would, so the forwarding path
    // is used as well.
    ASSERT_EQ(m_outer.QueryInterface(IID_IZelObjectStoragePlugin, &pv), S_OK);
    auto* plugin = static_cast<IZelObjectStoragePlugin*>(pv);
    ASSERT_NE(plugin, nullptr);

    checkPluginRoundTrip(*plugin);

    plugin->Release();
    EXPECT_EQ(m_outer.m_nRef, 1) << "the round trip left no reference behind";
    m_factory.reset();
    // The factory and the plugin interface are gone, yet the module stays held until the
    // aggregate's last reference is released.
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

// Runs each test once per entry of kPluginClasses and uses the entry's name as the suffix, so a
// failure shows which class it concerns.
INSTANTIATE_TEST_SUITE_P(BothClasses, ModuleAggregationTest, ::testing::ValuesIn(kPluginClasses),
                         [](const ::testing::TestParamInfo<CZelPluginClass>& param) {
                             return std::string(param.param.m_szName);
                         });

}  // namespace
}  // namespace zeltest
