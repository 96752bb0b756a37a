// Class factories and the standalone, aggregated and contained object wrappers of both plugin
// classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/ZelComponentFakes.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "support/ZelTestCaptures.h"

namespace {

using nxzel::IID_IZelObjectStoragePlugin;
using nxzel::IZelObjectStoragePlugin;
using ::testing::ElementsAre;
using zeltest::CZelAssertCapture;
using zeltest::CZelAssertRecord;
using zeltest::CZelTestOuter;
using zeltest::CZelTraceCapture;
using zeltest::CZelTraceRecord;

// Runs the same checks against both plugin classes as typed tests, taking the trace lines, the
// module's lock count and the returned reference counts as evidence. PluginNames maps a class to
// the constructor and destructor text that line() turns into an expected record. SetUp fetches the
// factory, then reads the lock count and empties the trace, so that later checks measure what the
// test body adds. A body has to release what it made, because TearDown drops the factory and then
// expects the module to be unloadable.
template <class T>
struct PluginNames;
template <>
struct PluginNames<nxzel::CZelFastPass> {
    static constexpr const char* kCtor = "CZelFastPass::CZelFastPass-->c'tor";
    static constexpr const char* kDtor = "CZelFastPass::~CZelFastPass-->d'tor";
};
template <>
struct PluginNames<nxzel::CZelSubsetDBObject> {
    static constexpr const char* kCtor = "CZelSubsetDBObject::CZelSubsetDBObject-->c'tor";
    static constexpr const char* kDtor = "CZelSubsetDBObject::~CZelSubsetDBObject-->d'tor";
};

// Fetches the class's real factory through the entry point. Construction and
// destruction of plugin objects show as their level-3 trace lines, so a test
// sees exactly which objects were built and destroyed.
template <class T>
class ObjectWrapperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(nxDllCanUnloadNow(), S_OK);
        ASSERT_EQ(nxDllGetClassObject(T::GetObjectCLSID(), IID_nxIClassFactory,
                                      reinterpret_cast<void**>(&m_factory)),
                  S_OK);
        // Read while the factory is held, so its lock belongs to the baseline. If the count is 1
        // here and a plugin raises it to 2, extraLocks() returns 1.
        m_baseLocks = nxatlModule.GetLockCount();  // the factory held here
        m_trace.take();
    }
    // The factory goes first, because its reference keeps the module from being unloadable. A test
    // that provokes assertion reports must take() them itself, or the last check fails.
    void TearDown() override {
        m_factory->Release();
        EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
        EXPECT_TRUE(m_asserts.take().empty());
    }

    // Records compare by topic, level and text together, so a lifetime line written at another
    // level does not match.
    static CZelTraceRecord line(const char* text) { return {"ZEL", 3, text}; }
    std::int32_t extraLocks() const { return nxatlModule.GetLockCount() - m_baseLocks; }

    nxIClassFactory* m_factory = nullptr;
    std::int32_t m_baseLocks = 0;
    // Level 3 is the level of the lifetime lines. Both captures are members, so they are in place
    // before SetUp runs and stay until after TearDown.
    CZelTraceCapture m_trace{3};
    CZelAssertCapture m_asserts;
};

using PluginClasses = ::testing::Types<nxzel::CZelFastPass, nxzel::CZelSubsetDBObject>;
TYPED_TEST_SUITE(ObjectWrapperTest, PluginClasses);

TYPED_TEST(ObjectWrapperTest, StandaloneObjectStartsWithOneReferenceAndOneLock) {
    using Names = PluginNames<TypeParam>;
    IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(this->m_factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                              reinterpret_cast<void**>(&plugin)),
              S_OK);
    EXPECT_THAT(this->m_trace.take(), ElementsAre(this->line(Names::kCtor)));
    EXPECT_EQ(this->extraLocks(), 1);
    // The answer 2 shows that CreateInstance handed over exactly one reference; a count left over
    // from construction would give 3 here.
    EXPECT_EQ(plugin->AddRef(), 2u);
    EXPECT_EQ(plugin->Release(), 1u);

    nxIUnknown* unknown = nullptr;
    ASSERT_EQ(plugin->QueryInterface(IID_nxIUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Compared as void pointers, so that a conversion to the base type cannot hide an address
    // adjustment.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(plugin));
    // Starts non-null, so the check below proves that a refused query writes null instead of
    // leaving the variable alone.
    void* other = &unknown;
    EXPECT_EQ(plugin->QueryInterface(IID_nxIClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Both pointers count on one object: the query raised it from 1 to 2, so this release gives 1
    // and must not trace a destructor.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_TRUE(this->m_trace.take().empty());
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_THAT(this->m_trace.take(), ElementsAre(this->line(Names::kDtor)));
    EXPECT_EQ(this->extraLocks(), 0);
}

TYPED_TEST(ObjectWrapperTest, FailedCreationsCreateNothingAndKeepTheLockCount) {
    using Names = PluginNames<TypeParam>;
    struct Row {
        const char* name;
        bool withOuter;
        const tag_nxGUID* riid;
        bool nullPpv;
        nxRESULT expected;
        bool builtAndDestroyed;
    };
    // A null result pointer, or an outer object with the wrong interface, is refused before
    // anything is built. A missing interface is found only by querying a finished object, so that
    // row expects a constructor line followed by a destructor line.
    const Row rows[] = {
        {"null result pointer", false, &IID_IZelObjectStoragePlugin, true, E_POINTER, false},
        {"standalone object asked for an interface it lacks", false, &IID_nxIClassFactory, false,
         E_NOINTERFACE, true},
        {"outer object with an interface other than the base one", true,
         &IID_IZelObjectStoragePlugin, false, CLASS_E_NOAGGREGATION, false},
    };
    CZelTestOuter outer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A non-null start makes the null check after the call meaningful.
        void* p = &outer;
        const nxRESULT hr = this->m_factory->CreateInstance(row.withOuter ? &outer : nullptr,
                                                            *row.riid, row.nullPpv ? nullptr : &p);
        EXPECT_EQ(hr, row.expected);
        if (!row.nullPpv) {
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(this->extraLocks(), 0);
        if (row.builtAndDestroyed) {
            EXPECT_THAT(this->m_trace.take(),
                        ElementsAre(this->line(Names::kCtor), this->line(Names::kDtor)));
        } else {
            EXPECT_TRUE(this->m_trace.take().empty());
        }
    }
    // Checked once after all rows: the outer object still has its initial count of 1, so the
    // refused aggregation left no reference on it.
    EXPECT_EQ(outer.m_dwRef, 1);
}

// Calls the creators directly. The failed-creation rows above pass a non-null target to the
// factory's CreateInstance and do not get this refusal, so the rule cannot be seen through the
// factory.
TYPED_TEST(ObjectWrapperTest, CreatorsRefuseANonNullTarget) {
    using Creator = typename TypeParam::_CreatorClass;
    using FactoryCreator = typename TypeParam::_ClassFactoryCreatorClass;
    CZelTestOuter outer;
    struct Row {
        const char* name;
        _nxatlCREATORFUNC* creator;
        void* pv;
    };
    // The first argument means different things: the class-factory creator takes the instance
    // creator its factory will call, while an instance creator takes the outer object, with null
    // choosing the standalone form.
    const Row rows[] = {
        {"class-factory creator", &FactoryCreator::CreateInstance,
         reinterpret_cast<void*>(&Creator::CreateInstance)},
        {"standalone instance creator", &Creator::CreateInstance, nullptr},
        {"aggregate instance creator", &Creator::CreateInstance, &outer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* p = &outer;
        EXPECT_EQ(row.creator(row.pv, IID_nxIUnknown, &p), E_INVALIDARG);
        EXPECT_EQ(p, &outer);  // untouched
        // take() empties the list on each turn, so this requires exactly one report per creator.
        // The record includes the reported path and line number, so the expected values must
        // follow any change in what the assertion reports.
        EXPECT_THAT(this->m_asserts.take(), ElementsAre(CZelAssertRecord{
                                                "(*ppv == NULL)", "srvis/xpcom/xpATL/Atlcom", 63}));
        EXPECT_EQ(this->extraLocks(), 0);
    }
    EXPECT_TRUE(this->m_trace.take().empty());
}

// The creators are noexcept and a C host reaches them through the tables: a
// reporter that throws must not take the process down with it.
TYPED_TEST(ObjectWrapperTest, ThrowingAssertionReporterLeavesTheCreatorsResult) {
    using Creator = typename TypeParam::_CreatorClass;
    int reports = 0;
    // Replaces the reporter of m_asserts for the length of the call. The report therefore never
    // reaches m_asserts, and TearDown still finds it empty.
    const NXAssertReporter previous =
        NXSetAssertReporter([&reports](const char*, const char*, int) {
            ++reports;
            throw std::runtime_error("the host's reporter failed");
        });
    CZelTestOuter outer;
    void* p = &outer;
    const nxRESULT refused = Creator::CreateInstance(nullptr, IID_nxIUnknown, &p);
    // Put back before the checks and before reports goes out of scope, since the lambda refers to
    // that local variable.
    NXSetAssertReporter(previous);
    EXPECT_EQ(refused, E_INVALIDARG);
    EXPECT_EQ(p, &outer);
    // Shows that the throwing reporter really ran, so the result above was not reached by skipping
    // the report.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(this->extraLocks(), 0);
}

TYPED_TEST(ObjectWrapperTest, ClassFactoryCreatorGivesAFactoryThatDoesNotLockUntilShared) {
    using Creator = typename TypeParam::_CreatorClass;
    using FactoryCreator = typename TypeParam::_ClassFactoryCreatorClass;
    nxIUnknown* factory = nullptr;
    // The creator function travels as a void pointer, because creators share one signature whose
    // first argument is untyped.
    ASSERT_EQ(FactoryCreator::CreateInstance(reinterpret_cast<void*>(&Creator::CreateInstance),
                                             IID_nxIUnknown, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(this->extraLocks(), 0);  // one reference, like the map's own
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(this->extraLocks(), 1);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(this->extraLocks(), 0);
    // The lock follows the step between one and two references, not the last release. Counts of 1,
    // 2, 1, 0 give 0, 1, 0, 0 extra locks; unlocking again here would give -1.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(this->extraLocks(), 0);

    // Must start null: the creator refuses a non-null target with E_INVALIDARG and would never get
    // as far as the interface query.
    void* p = nullptr;
    EXPECT_EQ(FactoryCreator::CreateInstance(reinterpret_cast<void*>(&Creator::CreateInstance),
                                             IID_IZelObjectStoragePlugin, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TYPED_TEST(ObjectWrapperTest, AggregateAnswersItsBaseInterfaceAtCountOne) {
    CZelTestOuter outer;
    nxIUnknown* inner = nullptr;
    // The base interface is the one that may be requested together with an outer object. The
    // pointer that comes back belongs to the aggregate, not to the outer object, and is what
    // controls the aggregate's lifetime.
    ASSERT_EQ(
        this->m_factory->CreateInstance(&outer, IID_nxIUnknown, reinterpret_cast<void**>(&inner)),
        S_OK);
    EXPECT_EQ(this->extraLocks(), 1);
    EXPECT_EQ(outer.m_dwRef, 1);  // building the aggregate takes no outer reference
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);

    // The query answers with the aggregate itself and counts there, going from 1 to 2, so the
    // release through the second pointer returns 1.
    nxIUnknown* same = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_nxIUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, inner);
    EXPECT_EQ(same->Release(), 1u);
    EXPECT_EQ(inner->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);

    // The last reference on the aggregate's own count ends it and gives its lock back, without
    // touching the outer object's count.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(this->extraLocks(), 0);
    EXPECT_EQ(outer.m_dwRef, 1);
}

TYPED_TEST(ObjectWrapperTest, PluginInterfaceOfAggregateCountsOnTheOuterObject) {
    CZelTestOuter outer;
    // The result is stored in the outer object, which needs it to forward the plugin interface
    // further down.
    ASSERT_EQ(this->m_factory->CreateInstance(&outer, IID_nxIUnknown,
                                              reinterpret_cast<void**>(&outer.m_pInner)),
              S_OK);
    nxIUnknown* inner = outer.m_pInner;

    IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IZelObjectStoragePlugin, reinterpret_cast<void**>(&plugin)),
              S_OK);
    // The aggregate and the plugin part inside it are separate interfaces at different addresses,
    // each with its own way of counting.
    EXPECT_NE(static_cast<void*>(plugin), static_cast<void*>(inner));
    EXPECT_EQ(outer.m_dwRef, 2);
    EXPECT_EQ(inner->AddRef(), 2u);  // the aggregate's own count did not move
    inner->Release();

    // The contained part hands its count and its base interface to the outer object.
    EXPECT_EQ(plugin->AddRef(), 3u);
    EXPECT_EQ(outer.m_dwRef, 3);
    EXPECT_EQ(plugin->Release(), 2u);
    nxIUnknown* viaContained = nullptr;
    ASSERT_EQ(plugin->QueryInterface(IID_nxIUnknown, reinterpret_cast<void**>(&viaContained)),
              S_OK);
    // The plugin passes the base query to the outer object, which answers with itself and goes
    // from 2 to 3 references. Without this, one aggregate would show two identities.
    EXPECT_EQ(viaContained, static_cast<nxIUnknown*>(&outer));
    viaContained->Release();

    // Through the outer object, which forwards the plugin interface.
    IZelObjectStoragePlugin* viaOuter = nullptr;
    // The query travels from the plugin to the outer object, on to the aggregate and back to the
    // same plugin. The new reference again lands on the outer object, from 2 to 3.
    ASSERT_EQ(
        plugin->QueryInterface(IID_IZelObjectStoragePlugin, reinterpret_cast<void**>(&viaOuter)),
        S_OK);
    EXPECT_EQ(viaOuter, plugin);
    EXPECT_EQ(outer.m_dwRef, 3);
    viaOuter->Release();

    void* none = &outer;
    // Neither the outer object nor the plugin's own map has this interface, so the refusal must
    // leave null and add no reference.
    EXPECT_EQ(plugin->QueryInterface(IID_nxIClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(outer.m_dwRef, 2);

    // The plugin goes before the aggregate, because its pointer leads into the aggregate that the
    // last inner release destroys.
    plugin->Release();
    EXPECT_EQ(outer.m_dwRef, 1);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(this->extraLocks(), 0);
}

TYPED_TEST(ObjectWrapperTest, ContainedObjectWhoseOuterRefusesStillAnswersItsInterface) {
    CZelTestOuter outer;
    nxIUnknown* inner = nullptr;
    ASSERT_EQ(
        this->m_factory->CreateInstance(&outer, IID_nxIUnknown, reinterpret_cast<void**>(&inner)),
        S_OK);
    outer.m_pInner = inner;
    // The inner pointer is set above, so the refusal comes from this flag alone and not from a
    // missing inner object.
    outer.m_forwardPlugin = false;

    IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IZelObjectStoragePlugin, reinterpret_cast<void**>(&plugin)),
              S_OK);
    IZelObjectStoragePlugin* again = nullptr;
    // The outer object answers E_NOINTERFACE and the plugin then falls back to its own map. The
    // reference still goes to the outer object: 1 at the start, plus plugin, plus again, makes 3.
    ASSERT_EQ(plugin->QueryInterface(IID_IZelObjectStoragePlugin, reinterpret_cast<void**>(&again)),
              S_OK);
    EXPECT_EQ(again, plugin);
    EXPECT_EQ(outer.m_dwRef, 3);

    again->Release();
    plugin->Release();
    EXPECT_EQ(outer.m_dwRef, 1);
    // No result is checked here, but TearDown's unload check fails if this release does not end
    // the aggregate.
    inner->Release();
}

// A contained object is never its own outer object in a real aggregate; if
// it were, it answers from its own map instead of asking itself again.
TYPED_TEST(ObjectWrapperTest, ContainedObjectThatIsItsOwnOuterAnswersFromItsMap) {
    CZelTestOuter outer;
    // Built by hand instead of through the factory, so that the contained part can be reached. The
    // object starts with no references, hence the AddRef that follows.
    auto* aggregate = new nxatlCComAggObject<TypeParam>(&outer);
    aggregate->AddRef();
    nxatlCComContainedObject<TypeParam>& contained = aggregate->m_contained;
    contained.m_pOuterUnknown = static_cast<IZelObjectStoragePlugin*>(&contained);

    void* p = &outer;
    // Asks for an interface the map lacks on purpose. A successful query would add a reference
    // through m_pOuterUnknown, which at this point leads back to the contained object itself.
    EXPECT_EQ(contained.QueryInterface(IID_nxIClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    // The real outer object is put back before the release, so the aggregate is taken down with
    // its usual wiring.
    contained.m_pOuterUnknown = &outer;
    EXPECT_EQ(aggregate->Release(), 0u);
    EXPECT_EQ(this->extraLocks(), 0);
}

// Pins the layout that lets a standalone object answer the base query with the same address as its
// storage interface. An entry placed ahead of this one, or a non-zero offset, fails here.
TYPED_TEST(ObjectWrapperTest, PluginMapHasTheStorageInterfaceAtOffsetZero) {
    const _nxatlINTMAP_ENTRY* entries = TypeParam::_GetEntries();
    ASSERT_NE(entries[0].piid, nullptr);
    // Compares the id's value and not its address, so it does not matter where the map's copy of
    // the id lives.
    EXPECT_TRUE(*entries[0].piid == IID_IZelObjectStoragePlugin);
    EXPECT_EQ(entries[0].dw, 0u);
    EXPECT_EQ(entries[0].pFunc, _NXATL_SIMPLEMAPENTRY);
    // A null pFunc ends the map, so the storage interface is its only entry.
    EXPECT_EQ(entries[1].pFunc, nullptr);

    const _nxatlINTMAP_ENTRY* factoryEntries = nxatlCComClassFactory::_GetEntries();
    ASSERT_NE(factoryEntries[0].piid, nullptr);
    EXPECT_TRUE(*factoryEntries[0].piid == IID_nxIClassFactory);
    EXPECT_EQ(factoryEntries[0].dw, 0u);
    EXPECT_EQ(factoryEntries[1].pFunc, nullptr);
}

}  // namespace
