// Module record start and stop, and the class-object lookup, on test-only records and maps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/ZelComponentFakes.h"
#include "nxsrvis/nxIClassFactory.h"
#include "plugins/CZelFastPass.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "support/ZelTestCaptures.h"
#include "tavo/MtMutex.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using ::testing::ElementsAre;
using zeltest::CZelAssertCapture;
using zeltest::CZelAssertRecord;
using zeltest::CZelCountingFactory;

constexpr tag_nxGUID kClassA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr tag_nxGUID kClassB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
// Never placed in a map, so a lookup for it runs through to the terminator.
constexpr tag_nxGUID kClassMissing = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};

// What the fake map functions did, in order, and how the fake creators are
// to behave. Plain functions can go into a map; they reach the test through
// this one state object.
struct CFakeMapState {
    std::vector<std::string> events;
    // Borrowed pointers: the factories belong to the fixture or to the test. Creator N uses slot N
    // - 1.
    CZelCountingFactory* factory[2] = {nullptr, nullptr};
    // How many of the next creator calls fail with the code in failure; each failing call takes
    // one off.
    int failuresLeft = 0;
    nxRESULT failure = E_OUTOFMEMORY;
    int creatorCalls = 0;
    // The first argument of the latest creator call. The lookup passes the entry's instance
    // creator here.
    void* lastPv = nullptr;
    std::optional<tag_nxGUID> lastRiid;
};
// Set for the length of one test by the fixture. The map functions use it without a null check, so
// no hook may run after TearDown has cleared it.
CFakeMapState* g_state = nullptr;

// N, counted from 1, gives each map entry a function of its own and tells the entries apart in the
// event log. A planned failure returns without touching *ppv. Otherwise the factory's
// QueryInterface supplies the pointer, and the reference it adds is the one the map ends up
// keeping.
template <int N>
nxRESULT fakeFactoryCreator(void* pv, const tag_nxGUID& riid, void** ppv) {
    ++g_state->creatorCalls;
    g_state->lastPv = pv;
    g_state->lastRiid = riid;
    g_state->events.push_back("create factory " + std::to_string(N));
    if (g_state->failuresLeft > 0) {
        --g_state->failuresLeft;
        return g_state->failure;
    }
    return g_state->factory[N - 1]->QueryInterface(riid, ppv);
}

// Present for its address, which a test compares with the value handed to the factory creator.
template <int N>
nxRESULT fakeInstanceCreator(void*, const tag_nxGUID&, void**) {
    return E_FAIL;
}

template <int N>
void fakeObjectMain(bool starting) {
    g_state->events.push_back("ObjectMain " + std::to_string(N) + (starting ? " start" : " stop"));
}

template <int N>
nxRESULT fakeClassMain(bool starting) {
    g_state->events.push_back("ClassMain " + std::to_string(N) + (starting ? " start" : " stop"));
    return E_FAIL;  // ignored by Init and Term
}

const void* noDescription() {
    return nullptr;
}
nxRESULT noRegistry(bool, const char*) {
    return S_OK;
}
nxRESULT noInterfaceNames(bool) {
    return S_OK;
}

// The null in the fifth place is the factory cache, so an entry starts with nothing cached and the
// first lookup has to call the creator.
template <int N>
_nxatlOBJMAP_ENTRY fakeEntry(const tag_nxGUID* clsid) {
    return {
        clsid, &noRegistry,    &fakeFactoryCreator<N>, &fakeInstanceCreator<N>, nullptr,
        0,     &noDescription, &fakeObjectMain<N>,     &fakeClassMain<N>,       &noInterfaceNames};
}

_nxatlOBJMAP_ENTRY terminator() {
    return {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
}

// A module record of the test's own with a two-class map of fakes, started
// in SetUp and stopped in TearDown unless the test stopped it.
class ModuleRecordTest : public ::testing::Test {
  protected:
    // Leaves the record unstarted, so that a test can change the map or the record beforehand.
    // Each test starts it through start() or NXAtlModuleInit.
    void SetUp() override {
        g_state = &m_state;
        m_state.factory[0] = &m_factoryA;
        m_state.factory[1] = &m_factoryB;
    }
    // Term has to run before g_state is cleared, because the stop hooks write to the event log
    // through it. Locals of the test body are already gone by now, so a test that puts its own
    // factories into the map must call stop() itself.
    void TearDown() override {
        if (m_started)
            NXAtlModuleTerm(&m_record);
        g_state = nullptr;
    }
    // Clears the start hooks' entries so that tests see only what happens afterwards. A failed
    // ASSERT here leaves this helper but not the calling test.
    void start() {
        ASSERT_EQ(NXAtlModuleInit(&m_record, m_map), S_OK);
        m_started = true;
        m_state.events.clear();
    }
    void stop() {
        ASSERT_EQ(NXAtlModuleTerm(&m_record), S_OK);
        m_started = false;
    }
    // On success the caller owns a reference on *pp, next to the one the map keeps for its cache.
    nxRESULT lookup(const tag_nxGUID& clsid, const tag_nxGUID& riid, nxIUnknown** pp) {
        return NXAtlModuleGetClassObject(&m_record, clsid, riid, reinterpret_cast<void**>(pp));
    }

    CFakeMapState m_state;
    CZelCountingFactory m_factoryA;
    CZelCountingFactory m_factoryB;
    // Built afresh for every test, so the caches start empty and a test may alter entries without
    // affecting others.
    _nxatlOBJMAP_ENTRY m_map[3] = {fakeEntry<1>(&kClassA), fakeEntry<2>(&kClassB), terminator()};
    nxatlCComModule m_record;
    bool m_started = false;
    CZelAssertCapture m_asserts;
};

TEST_F(ModuleRecordTest, InitStoresTheMapZeroesTheCountAndRunsStartHooksInMapOrder) {
    const long mutexesBefore = MtMutexLiveCount();
    // A non-zero start value, so that the zeroing by Init can be seen.
    m_record.m_nLockCnt = 7;

    ASSERT_EQ(NXAtlModuleInit(&m_record, m_map), S_OK);
    m_started = true;

    EXPECT_EQ(m_record.m_pObjMap, m_map);
    EXPECT_EQ(m_record.GetLockCount(), 0);
    EXPECT_NE(m_record.m_mtxModule, nullptr);
    EXPECT_NE(m_record.m_mtxObjMap, nullptr);
    EXPECT_NE(m_record.m_mtxModule, m_record.m_mtxObjMap);
    EXPECT_EQ(m_record.m_pTermFuncs, nullptr);
    EXPECT_EQ(MtMutexLiveCount(), mutexesBefore + 2);
    EXPECT_THAT(m_state.events, ElementsAre("ObjectMain 1 start", "ClassMain 1 start",
                                            "ObjectMain 2 start", "ClassMain 2 start"));

    stop();
    EXPECT_EQ(MtMutexLiveCount(), mutexesBefore);
    EXPECT_EQ(m_record.m_mtxModule, nullptr);
    EXPECT_EQ(m_record.m_mtxObjMap, nullptr);
    // The log was not cleared after Init, so it holds both halves. Stopping goes through the map
    // in the same direction as starting, not in reverse.
    EXPECT_THAT(m_state.events,
                ElementsAre("ObjectMain 1 start", "ClassMain 1 start", "ObjectMain 2 start",
                            "ClassMain 2 start", "ObjectMain 1 stop", "ClassMain 1 stop",
                            "ObjectMain 2 stop", "ClassMain 2 stop"));
    EXPECT_TRUE(m_asserts.take().empty());
}

TEST_F(ModuleRecordTest, InitWithoutMapRunsNoHooks) {
    ASSERT_EQ(NXAtlModuleInit(&m_record, nullptr), S_OK);
    // Set by hand because start() would pass the fixture's map; without it TearDown would not stop
    // the record if a later step failed.
    m_started = true;
    EXPECT_EQ(m_record.m_pObjMap, nullptr);
    stop();
    EXPECT_TRUE(m_state.events.empty());
}

// A null record is turned away quietly: no hook runs and no assert is raised, unlike the
// class-object lookup, which asserts on a null record.
TEST_F(ModuleRecordTest, InitAndTermWithoutRecordReturnInvalidArg) {
    EXPECT_EQ(NXAtlModuleInit(nullptr, m_map), E_INVALIDARG);
    EXPECT_EQ(NXAtlModuleTerm(nullptr), E_INVALIDARG);
    EXPECT_TRUE(m_state.events.empty());
    EXPECT_TRUE(m_asserts.take().empty());
}

TEST_F(ModuleRecordTest, TermReleasesEachCachedFactoryOnceAndEmptiesTheCache) {
    start();
    for (const tag_nxGUID* clsid : {&kClassA, &kClassB}) {
        nxIUnknown* p = nullptr;
        ASSERT_EQ(lookup(*clsid, IID_nxIClassFactory, &p), S_OK);
        p->Release();  // the client's reference; the map keeps its own
    }
    // Each factory stood at 2 after its lookup, one reference for the map and one for the client.
    // The client's release leaves 1, and stop() must bring that to 0.
    ASSERT_EQ(m_factoryA.m_dwRef, 1);
    ASSERT_EQ(m_factoryB.m_dwRef, 1);
    // The client's release has already been counted, so the test looks for exactly one more from
    // here on.
    const int releasesA = m_factoryA.m_releases;
    const int releasesB = m_factoryB.m_releases;

    stop();

    EXPECT_EQ(m_factoryA.m_releases, releasesA + 1);
    EXPECT_EQ(m_factoryB.m_releases, releasesB + 1);
    EXPECT_EQ(m_factoryA.m_dwRef, 0);
    EXPECT_EQ(m_factoryB.m_dwRef, 0);
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);
    EXPECT_EQ(m_map[1].pCF.load(), nullptr);
}

// A factory that notes its releases in the event log, so that Term's order
// within each map entry shows.
template <int N>
class CLoggingFactory : public CZelCountingFactory {
  public:
    // Logs first and then passes the release on to the counting base. Without a state object the
    // release is still counted, just not logged.
    unsigned long Release() override {
        if (g_state != nullptr)
            g_state->events.push_back("release factory " + std::to_string(N));
        return CZelCountingFactory::Release();
    }
};

TEST_F(ModuleRecordTest, TermReleasesEachEntrysFactoryBeforeItsStopHooks) {
    CLoggingFactory<1> factoryA;
    CLoggingFactory<2> factoryB;
    m_state.factory[0] = &factoryA;
    m_state.factory[1] = &factoryB;
    start();
    for (const tag_nxGUID* clsid : {&kClassA, &kClassB}) {
        nxIUnknown* p = nullptr;
        ASSERT_EQ(lookup(*clsid, IID_nxIUnknown, &p), S_OK);
        p->Release();
    }
    // Drops the creation entries and the clients' releases, leaving a log of what Term alone does.
    m_state.events.clear();

    // Has to happen inside the test body: the map still refers to the two local factories, and
    // TearDown would come too late to release them.
    stop();

    EXPECT_THAT(m_state.events,
                ElementsAre("release factory 1", "ObjectMain 1 stop", "ClassMain 1 stop",
                            "release factory 2", "ObjectMain 2 stop", "ClassMain 2 stop"));
    EXPECT_EQ(factoryA.m_dwRef, 0);
    EXPECT_EQ(factoryB.m_dwRef, 0);
}

TEST_F(ModuleRecordTest, TermLeavesUncachedEntriesAlone) {
    start();
    nxIUnknown* p = nullptr;
    ASSERT_EQ(lookup(kClassB, IID_nxIUnknown, &p), S_OK);
    p->Release();

    stop();

    // Class A was never looked up, so its cache is null. Term must step over it and still release
    // class B's factory in the next entry.
    EXPECT_EQ(m_factoryA.m_releases, 0);
    EXPECT_EQ(m_factoryB.m_dwRef, 0);
}

// The number tells apart several registrations of this one function.
void recordTermFunc(std::uintptr_t dw) {
    g_state->events.push_back("term " + std::to_string(dw));
}

TEST_F(ModuleRecordTest, TermRunsTheTerminationListAfterTheStopHooksAndEmptiesIt) {
    start();
    ASSERT_EQ(m_record.AddTermFunc(&recordTermFunc, 1), S_OK);
    ASSERT_EQ(m_record.AddTermFunc(&recordTermFunc, 2), S_OK);

    stop();

    // Functions added as 1 and then 2 run as 2 and then 1, so a later one can still rely on what
    // an earlier one cleans up. They run after the stop hooks of all entries.
    EXPECT_THAT(m_state.events,
                ElementsAre("ObjectMain 1 stop", "ClassMain 1 stop", "ObjectMain 2 stop",
                            "ClassMain 2 stop", "term 2", "term 1"));
    EXPECT_EQ(m_record.m_pTermFuncs, nullptr);
}

int refuseTheModuleMutex(MtMutexHandle) {
    return EAGAIN;
}

TEST_F(ModuleRecordTest, TermFunctionIsNotAddedWithoutTheModuleMutex) {
    start();
    ASSERT_EQ(m_record.AddTermFunc(&recordTermFunc, 1), S_OK);
    // The hook is in force for a single call. The result is kept in a variable so that the
    // previous hook is back before anything is checked and before stop() runs.
    const MtMutexLockHook previous = MtMutexSetLockHook(&refuseTheModuleMutex);
    const nxRESULT refused = m_record.AddTermFunc(&recordTermFunc, 2);
    MtMutexSetLockHook(previous);
    EXPECT_EQ(refused, E_UNEXPECTED);

    stop();
    // Only function 1 runs: the refused call left the existing list as it was.
    EXPECT_THAT(m_state.events, ElementsAre("ObjectMain 1 stop", "ClassMain 1 stop",
                                            "ObjectMain 2 stop", "ClassMain 2 stop", "term 1"));
}

TEST_F(ModuleRecordTest, FailingLookupsReturnTheirCodeWithNullResult) {
    struct Row {
        const char* name;
        std::function<nxRESULT(void**)> call;
        nxRESULT expected;
        std::vector<CZelAssertRecord> asserts;
    };
    start();
    nxatlCComModule withoutMap;  // never started: no map, no mutexes
    // Makes the creator for kClassA report success without delivering a pointer. The lookup must
    // turn that into CLASS_E_CLASSNOTAVAILABLE, or a caller would see success and use null.
    m_factoryA.m_succeedWithoutInterface = true;

    // A missing record or missing map raises an assert as well as an error. An unknown class, an
    // empty result and an unsupported interface are ordinary outcomes that return a code and
    // assert nothing.
    const Row rows[] = {
        {"lookup without a module record",
         [](void** ppv) {
             return NXAtlModuleGetClassObject(nullptr, kClassA, IID_nxIUnknown, ppv);
         },
         E_INVALIDARG,
         {{"pM", "srvis/xpcom/xpATL/Atlbase", 408}}},
        {"module record without an object map",
         [&](void** ppv) {
             return NXAtlModuleGetClassObject(&withoutMap, kClassA, IID_nxIUnknown, ppv);
         },
         E_UNEXPECTED,
         {{"pM->m_pObjMap", "srvis/xpcom/xpATL/Atlbase", 413}}},
        {"no entry for the class",
         [&](void** ppv) {
             return NXAtlModuleGetClassObject(&m_record, kClassMissing, IID_nxIUnknown, ppv);
         },
         CLASS_E_CLASSNOTAVAILABLE,
         {}},
        {"lookup that succeeds but leaves the result null",
         [&](void** ppv) {
             return NXAtlModuleGetClassObject(&m_record, kClassA, IID_nxIUnknown, ppv);
         },
         CLASS_E_CLASSNOTAVAILABLE,
         {}},
        {"factory that does not offer the interface",
         [&](void** ppv) {
             return NXAtlModuleGetClassObject(&m_record, kClassB,
                                              nxzel::IID_IZelObjectStoragePlugin, ppv);
         },
         E_NOINTERFACE,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* p = &m_record;  // not null, so the reset is seen
        EXPECT_EQ(row.call(&p), row.expected);
        EXPECT_EQ(p, nullptr);
        // Taking the records also empties the capture, so the asserts of one row do not carry over
        // into the next.
        EXPECT_EQ(m_asserts.take(), row.asserts);
    }
    // The refusing factory stays cached; the missing class made none.
    EXPECT_EQ(m_map[1].pCF.load(), static_cast<nxIUnknown*>(&m_factoryB));
    // One call each for kClassA and kClassB. The rows with no record, no map or an unknown class
    // return before any creator is reached.
    EXPECT_EQ(m_state.creatorCalls, 2);
}

TEST_F(ModuleRecordTest, LookupWithNullResultPointerReturnsPointerErrorAndCreatesNothing) {
    start();
    EXPECT_EQ(NXAtlModuleGetClassObject(&m_record, kClassA, IID_nxIUnknown, nullptr), E_POINTER);
    // The result pointer is checked before the map is searched, so the bad call leaves no factory
    // behind in the cache.
    EXPECT_EQ(m_state.creatorCalls, 0);
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);
    EXPECT_TRUE(m_asserts.take().empty());
}

TEST_F(ModuleRecordTest, FailedFactoryCreationLeavesCacheEmptyAndNextLookupRetries) {
    start();
    // The first creator call uses up the single failure and returns E_OUTOFMEMORY, the default;
    // the second goes through. An error must not be remembered in the cache, or the class would
    // stay unavailable until the record is stopped.
    m_state.failuresLeft = 1;
    nxIUnknown* p = nullptr;

    EXPECT_EQ(lookup(kClassA, IID_nxIClassFactory, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);

    ASSERT_EQ(lookup(kClassA, IID_nxIClassFactory, &p), S_OK);
    EXPECT_EQ(p, static_cast<nxIUnknown*>(&m_factoryA));
    EXPECT_EQ(m_map[0].pCF.load(), static_cast<nxIUnknown*>(&m_factoryA));
    EXPECT_EQ(m_factoryA.m_dwRef, 2);  // the map's and the caller's
    p->Release();
    EXPECT_EQ(m_state.creatorCalls, 2);
}

TEST_F(ModuleRecordTest, FactoryIsCreatedOnceWithTheEntrysInstanceCreatorAndReused) {
    start();
    nxIUnknown* first = nullptr;
    nxIUnknown* second = nullptr;
    ASSERT_EQ(lookup(kClassA, IID_nxIUnknown, &first), S_OK);
    ASSERT_EQ(lookup(kClassA, IID_nxIClassFactory, &second), S_OK);

    EXPECT_EQ(first, second);
    EXPECT_EQ(m_state.creatorCalls, 1);
    // The creator receives the entry's instance creator as its untyped first argument, which is
    // how one factory class can serve every map entry.
    EXPECT_EQ(m_state.lastPv, reinterpret_cast<void*>(m_map[0].pfnCreateInstance));
    ASSERT_TRUE(m_state.lastRiid.has_value());
    // The second lookup asked for IID_nxIClassFactory, but it was met from the cache, so the
    // creator never saw that identifier.
    EXPECT_TRUE(*m_state.lastRiid == IID_nxIUnknown);
    first->Release();
    second->Release();
}

TEST_F(ModuleRecordTest, LookupSkipsEntriesWithoutFactoryCreator) {
    // Must precede start(). Both entries now name kClassB, and the first has no factory creator. A
    // lookup that stopped at the first matching identifier would fail here; it has to go on to the
    // second entry.
    m_map[0].pclsid = &kClassB;
    m_map[0].pfnGetClassObject = nullptr;
    start();
    nxIUnknown* p = nullptr;
    ASSERT_EQ(lookup(kClassB, IID_nxIUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<nxIUnknown*>(&m_factoryB));
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);
    p->Release();
}

TEST_F(ModuleRecordTest, LookupThatCannotTakeTheMapMutexCreatesNoFactory) {
    nxatlCComModule notStarted;  // a map, but Init never made the mutexes
    // Setting the map by hand gets the lookup past its map check, so that the missing mutex is
    // what stops it. The fixture's own record is never started, so TearDown has nothing to stop.
    notStarted.m_pObjMap = m_map;
    void* p = nullptr;
    EXPECT_EQ(NXAtlModuleGetClassObject(&notStarted, kClassA, IID_nxIUnknown, &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m_state.creatorCalls, 0);
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);
}

int refuseEveryLock(MtMutexHandle) {
    return EAGAIN;
}

TEST_F(ModuleRecordTest, LookupWhoseMapMutexRefusesTheLockCreatesNoFactoryAndRetries) {
    start();
    void* p = nullptr;
    const MtMutexLockHook previous = MtMutexSetLockHook(&refuseEveryLock);
    // The error must come back before the creator is called: creating or caching a factory without
    // the mutex could let two threads each make one.
    const nxRESULT refused = lookup(kClassA, IID_nxIUnknown, reinterpret_cast<nxIUnknown**>(&p));
    MtMutexSetLockHook(previous);
    EXPECT_EQ(refused, E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m_state.creatorCalls, 0);

    // The same lookup now succeeds with a single creator call in total, which shows that the
    // refusal left nothing behind in the entry.
    ASSERT_EQ(lookup(kClassA, IID_nxIUnknown, reinterpret_cast<nxIUnknown**>(&p)), S_OK);
    static_cast<nxIUnknown*>(p)->Release();
    EXPECT_EQ(m_state.creatorCalls, 1);
}

// The real class-factory creator in a map of the test's own: a class whose
// entry has no instance creator gets a factory that refuses to create.
TEST_F(ModuleRecordTest, FactoryWithoutInstanceCreatorAssertsAndReturnsUnexpected) {
    m_map[0].pfnGetClassObject = &nxzel::CZelFastPass::_ClassFactoryCreatorClass::CreateInstance;
    // The real creator hands this null on to the new factory. The lookup therefore still succeeds,
    // and the fault shows only when an instance is requested.
    m_map[0].pfnCreateInstance = nullptr;
    start();
    nxIClassFactory* factory = nullptr;
    ASSERT_EQ(NXAtlModuleGetClassObject(&m_record, kClassA, IID_nxIClassFactory,
                                        reinterpret_cast<void**>(&factory)),
              S_OK);

    void* p = &m_record;
    EXPECT_EQ(factory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin, &p),
              E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_THAT(m_asserts.take(), ElementsAre(CZelAssertRecord{"m_pfnCreateInstance",
                                                               "srvis/xpcom/xpATL/Atlcom", 1622}));
    // Gives back the client's reference. The map's reference goes when TearDown stops the record.
    factory->Release();
}

// Term of a record whose map holds real factories: the map's reference goes,
// and a factory that a client still holds lives on, no longer locking.
TEST_F(ModuleRecordTest, TermLetsAFactoryHeldByAClientLiveOn) {
    m_map[0].pfnGetClassObject = &nxzel::CZelFastPass::_ClassFactoryCreatorClass::CreateInstance;
    m_map[0].pfnCreateInstance = &nxzel::CZelFastPass::_CreatorClass::CreateInstance;
    start();
    // The real factory locks the global nxatlModule, not the test's own record, although its map
    // entry belongs to the latter. The count is therefore read from there and compared with its
    // value before the lookup.
    const std::int32_t locksBefore = nxatlModule.GetLockCount();
    nxIClassFactory* factory = nullptr;
    ASSERT_EQ(NXAtlModuleGetClassObject(&m_record, kClassA, IID_nxIClassFactory,
                                        reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(nxatlModule.GetLockCount(), locksBefore + 1);

    // The factory goes from two references to one, which unlocks the module even though the
    // survivor now belongs to the client: the lock follows the count, not the holder.
    stop();
    EXPECT_EQ(m_map[0].pCF.load(), nullptr);
    EXPECT_EQ(nxatlModule.GetLockCount(), locksBefore);

    // Going from 1 to 2 locks again, and returning to 1 unlocks. The last release takes the count
    // to 0 without unlocking a second time, so the lock count ends where it began.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(nxatlModule.GetLockCount(), locksBefore + 1);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(nxatlModule.GetLockCount(), locksBefore);
}

}  // namespace
