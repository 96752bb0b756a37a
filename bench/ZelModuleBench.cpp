// The module's hot paths beside their floors: the cached class-object lookup, creation,
// QueryInterface, the trace check and each plugin's getObject, with object sizes and heap
// allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>

#include <cstdint>
#include <string>

#include "ZelBenchCheck.h"
#include "ZelBenchFloors.h"
#include "ZelCountingAllocator.h"
#include "ZelGObjectPeer.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "tavo/TdTrace.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel;
using namespace nxzel::bench;

// An interface identifier that no object of the module offers.
constexpr tag_nxGUID kUnknownIid = {
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

using CZelStandalone = nxatlCComObject<CZelFastPass>;
using CZelAggregate = nxatlCComAggObject<CZelFastPass>;
using CZelCachedFactory = nxatlCComObjectCached<nxatlCComClassFactory>;

// Call this after the loop, when the iteration count is final: 2000 allocations over 1000
// iterations give 2 per call. Only allocations of the calling thread are counted, and freeing does
// not lower the numbers.
void setAllocationCounters(benchmark::State& state, const CZelAllocationScope& scope) {
    const double calls = static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = static_cast<double>(scope.allocations()) / calls;
    state.counters["alloc_bytes_per_call"] = static_cast<double>(scope.bytes()) / calls;
}

// The class factory of clsid with the reference the caller owns, or null
// after a SkipWithError.
nxatlCComPtr<nxIClassFactory> classFactory(benchmark::State& state, const tag_nxGUID& clsid) {
    nxatlCComPtr<nxIClassFactory> factory;
    const nxRESULT hr = nxDllGetClassObject(clsid, IID_nxIClassFactory,
                                            reinterpret_cast<void**>(factory.receive()));
    // The result code is checked first and the pointer only after it: a success code with a null
    // factory still stops the benchmark.
    if (!zelRequireCode(state, hr, S_OK, "nxDllGetClassObject") ||
        !zelRequire(state, factory != nullptr, "nxDllGetClassObject's factory"))
        return {};
    return factory;
}

nxatlCComPtr<IZelObjectStoragePlugin> createPlugin(benchmark::State& state,
                                                   nxIClassFactory& factory) {
    nxatlCComPtr<IZelObjectStoragePlugin> plugin;
    // The null outer object asks for a standalone plugin, not an aggregated one.
    const nxRESULT hr = factory.CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                               reinterpret_cast<void**>(plugin.receive()));
    if (!zelRequireCode(state, hr, S_OK, "CreateInstance"))
        return {};
    return plugin;
}

// The outer object of an aggregate: its own identity, and a count that never
// destroys it (it lives as long as the benchmark).
class CZelBenchOuter final : public nxIUnknown {
  public:
    // The result is set to null before the identifier is compared, so a refused query never leaves
    // an old pointer with the caller. A successful one adds the reference that the caller must
    // release.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_nxIUnknown)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<nxIUnknown*>(this);
        return S_OK;
    }
    // The count is a plain number, so one outer object must be used by one thread only.
    unsigned long AddRef() override { return ++m_nRef; }
    unsigned long Release() override { return --m_nRef; }

    unsigned long count() const noexcept { return m_nRef; }

  private:
    // Starts at 1 for the benchmark itself, so balanced calls from aggregates bring it back to
    // exactly 1.
    unsigned long m_nRef = 1;
};

// ---------------------------------------------------------------------------
// class-object: a cached factory handed out and released.

void classObjectPath(benchmark::State& state) {
    // This reference is kept through the whole loop, so the Release inside the loop never gives
    // back the factory's last one.
    nxatlCComPtr<nxIClassFactory> held = classFactory(state, CLSID_CZelFastPass);
    if (!held)
        return;
    for (auto _ : state) {
        nxIClassFactory* factory = nullptr;
        const nxRESULT hr = nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIClassFactory,
                                                reinterpret_cast<void**>(&factory));
        if (hr != S_OK || !factory) {
            zelRequireCode(state, hr, S_OK, "nxDllGetClassObject");
            break;
        }
        // Makes the compiler treat the pointer as used, so that the lookup's result has to be
        // produced.
        benchmark::DoNotOptimize(factory);
        factory->Release();
    }
    state.counters["bytes"] = sizeof(CZelCachedFactory);
}

// A factory that any thread may hold: the count that safe unloading needs is
// one shared atomic, raised and lowered once.
void classObjectFloor(benchmark::State& state) {
    static std::atomic<long> moduleCount{0};
    IZelFloorObject* object = zelOpaque(&zelFloorObject());
    for (auto _ : state) {
        void* found = object->call();
        benchmark::DoNotOptimize(found);
        moduleCount.fetch_add(1, std::memory_order_relaxed);
        moduleCount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// ---------------------------------------------------------------------------
// create-standalone, create-aggregated: CreateInstance and the last Release.

void createStandalonePath(benchmark::State& state) {
    TdSetTraceLevel(0);
    nxatlCComPtr<nxIClassFactory> factory = classFactory(state, CLSID_CZelFastPass);
    if (!factory)
        return;
    CZelAllocationScope allocations;
    for (auto _ : state) {
        IZelObjectStoragePlugin* plugin = nullptr;
        const nxRESULT hr = factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                                    reinterpret_cast<void**>(&plugin));
        if (hr != S_OK) {
            zelRequireCode(state, hr, S_OK, "CreateInstance");
            break;
        }
        benchmark::DoNotOptimize(plugin);
        plugin->Release();
    }
    setAllocationCounters(state, allocations);
    state.counters["bytes"] = sizeof(CZelStandalone);
}

void createAggregatedPath(benchmark::State& state) {
    TdSetTraceLevel(0);
    nxatlCComPtr<nxIClassFactory> factory = classFactory(state, CLSID_CZelFastPass);
    if (!factory)
        return;
    CZelBenchOuter outer;
    CZelAllocationScope allocations;
    for (auto _ : state) {
        nxIUnknown* inner = nullptr;
        const nxRESULT hr =
            factory->CreateInstance(&outer, IID_nxIUnknown, reinterpret_cast<void**>(&inner));
        if (hr != S_OK) {
            zelRequireCode(state, hr, S_OK, "CreateInstance of an aggregate");
            break;
        }
        benchmark::DoNotOptimize(inner);
        inner->Release();
    }
    setAllocationCounters(state, allocations);
    state.counters["bytes"] = sizeof(CZelAggregate);
    zelRequire(state, outer.count() == 1, "the outer object's count after the aggregates");
}

// The plugin itself without the module's layer: the same class, built and
// destroyed by its own constructor and destructor (their trace checks
// included), in the thread's pool of blocks of the wrapper's size, with the
// thread's plain count and the object's plain reference count. An aggregate
// also keeps its outer object and a count of its own.
template <bool Aggregated>
struct CZelFloorOuterPart {
    void set(nxIUnknown* /*outer*/) noexcept {}
};
template <>
struct CZelFloorOuterPart<true> {
    void set(nxIUnknown* outer) noexcept { m_pOuter = outer; }
    nxIUnknown* m_pOuter = nullptr;
    unsigned long m_nOwnRef = 0;
};

template <std::size_t Size, bool Aggregated>
class CZelFloorPlugin final : public CZelFastPass {
  public:
    explicit CZelFloorPlugin(nxIUnknown* outer) noexcept {
        static_assert(sizeof(CZelFloorPlugin) <= Size, "the pool's blocks hold the object");
        ++t_nZelFloorModuleCount;
        m_outer.set(outer);
    }
    ~CZelFloorPlugin() override { --t_nZelFloorModuleCount; }

    static void* operator new(std::size_t) { return CZelFloorPool<Size>::take(); }
    static void operator delete(void* p) noexcept { CZelFloorPool<Size>::give(p); }

    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return InternalAddRef(); }
    unsigned long Release() override {
        const unsigned long count = InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }

  private:
    [[no_unique_address]] CZelFloorOuterPart<Aggregated> m_outer;
};

// Makes floor plugins for the plugin interface (null for any other
// identifier), with one reference for the caller.
class IZelFloorPluginFactory {
  public:
    virtual IZelObjectStoragePlugin* create(nxIUnknown* outer, const tag_nxGUID& riid) = 0;

  protected:
    ~IZelFloorPluginFactory() = default;
};

template <std::size_t Size, bool Aggregated>
class CZelFloorPluginFactory final : public IZelFloorPluginFactory {
  public:
    IZelObjectStoragePlugin* create(nxIUnknown* outer, const tag_nxGUID& riid) override {
        if (!(riid == IID_IZelObjectStoragePlugin))
            return nullptr;
        auto* plugin = new CZelFloorPlugin<Size, Aggregated>(outer);
        plugin->AddRef();
        return plugin;
    }
};

// The same work without the module's layer (no class factory, creator,
// first query or thread registry): a virtual create of the plugin in the
// thread's pool and its virtual Release, with the trace off.
template <std::size_t Size, bool Aggregated>
void createFloor(benchmark::State& state) {
    TdSetTraceLevel(0);
    static CZelFloorPluginFactory<Size, Aggregated> factoryObject;
    IZelFloorPluginFactory* factory = zelOpaque<IZelFloorPluginFactory>(&factoryObject);
    CZelBenchOuter outer;
    nxIUnknown* outerOrNull = Aggregated ? &outer : nullptr;
    CZelAllocationScope allocations;
    for (auto _ : state) {
        IZelObjectStoragePlugin* object = factory->create(outerOrNull, IID_IZelObjectStoragePlugin);
        benchmark::DoNotOptimize(object);
        object->Release();
    }
    setAllocationCounters(state, allocations);
    state.counters["bytes"] = Size;
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// create-threads/N: N threads at once, each creating and releasing
// standalone plugins from the one class factory that they share.
void createThreadsPath(benchmark::State& state) {
    static nxIClassFactory* shared = nullptr;
    if (state.thread_index() == 0) {
        TdSetTraceLevel(0);
        nxIClassFactory* factory = nullptr;
        const nxRESULT hr = nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIClassFactory,
                                                reinterpret_cast<void**>(&factory));
        if (!zelRequireCode(state, hr, S_OK, "nxDllGetClassObject"))
            return;
        shared = factory;
    }
    // Google Benchmark starts every thread's loop together, after the
    // setup above of thread 0.
    for (auto _ : state) {
        IZelObjectStoragePlugin* plugin = nullptr;
        const nxRESULT hr = shared->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                                   reinterpret_cast<void**>(&plugin));
        if (hr != S_OK) {
            zelRequireCode(state, hr, S_OK, "CreateInstance");
            break;
        }
        benchmark::DoNotOptimize(plugin);
        plugin->Release();
    }
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        shared->Release();
        shared = nullptr;
    }
}

void createPeer(benchmark::State& state) {
    // The type is registered on the first request, so asking here keeps registration out of the
    // measured loop.
    const GType type = zel_peer_object_get_type();
    for (auto _ : state) {
        // The null pointer ends an empty list of properties. The new object has one reference, so
        // the unref below destroys it.
        gpointer object = g_object_new(type, nullptr);
        if (!object) {
            state.SkipWithError("g_object_new failed");
            break;
        }
        benchmark::DoNotOptimize(object);
        g_object_unref(object);
    }
}

// ---------------------------------------------------------------------------
// qi-*: QueryInterface for an interface the object has (then Release) and
// for one it has not.

// One plugin, standalone or aggregated inside a CZelBenchOuter, and the
// interface QueryInterface is asked on: the standalone object's plugin
// interface, or the aggregate's own base interface, as its outer object asks.
class CZelQueryTarget {
  public:
    // A constructor cannot return a failure, so on any error the benchmark is marked as skipped
    // and the pointer stays null. Users must test asked() before entering their loop.
    CZelQueryTarget(benchmark::State& state, bool aggregated) {
        nxatlCComPtr<nxIClassFactory> factory = classFactory(state, CLSID_CZelFastPass);
        if (!factory)
            return;
        // Either pointer is stored as an nxIUnknown pointer by way of void**, without a
        // conversion. The plugin interface must therefore begin with its nxIUnknown base, so that
        // both have the same address.
        const nxRESULT hr =
            aggregated ? factory->CreateInstance(&m_outer, IID_nxIUnknown,
                                                 reinterpret_cast<void**>(m_pAsked.receive()))
                       : factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                                 reinterpret_cast<void**>(m_pAsked.receive()));
        zelRequireCode(state, hr, S_OK, "CreateInstance");
    }
    nxIUnknown* asked() const noexcept { return m_pAsked.get(); }

  private:
    // Declared before the plugin pointer and so destroyed after it: the aggregate can still reach
    // its outer object while it is being released.
    CZelBenchOuter m_outer;
    nxatlCComPtr<nxIUnknown> m_pAsked;
};

// The query's reference is released inside the loop, so the time covers both calls and the count
// does not grow with the iterations.
void queryHitPath(benchmark::State& state, bool aggregated) {
    CZelQueryTarget target(state, aggregated);
    if (!target.asked())
        return;
    nxIUnknown* asked = target.asked();
    for (auto _ : state) {
        void* plugin = nullptr;
        const nxRESULT hr = asked->QueryInterface(IID_IZelObjectStoragePlugin, &plugin);
        if (hr != S_OK) {
            zelRequireCode(state, hr, S_OK, "QueryInterface");
            break;
        }
        benchmark::DoNotOptimize(plugin);
        // QueryInterface wrote a pointer to exactly this interface into the void pointer, so the
        // cast back must name the same type.
        static_cast<IZelObjectStoragePlugin*>(plugin)->Release();
    }
}

// Here the refusal is the expected result, and any other code, success included, stops the
// benchmark. A refused query hands out no reference, so there is nothing to release.
void queryMissPath(benchmark::State& state, bool aggregated) {
    CZelQueryTarget target(state, aggregated);
    if (!target.asked())
        return;
    nxIUnknown* asked = target.asked();
    for (auto _ : state) {
        void* none = nullptr;
        const nxRESULT hr = asked->QueryInterface(kUnknownIid, &none);
        if (hr != E_NOINTERFACE) {
            zelRequireCode(state, hr, E_NOINTERFACE, "QueryInterface");
            break;
        }
        benchmark::DoNotOptimize(none);
    }
}

// The floor for a missed query: one virtual call and no counting, since a miss changes no
// reference count.
void virtualCallFloor(benchmark::State& state) {
    IZelFloorObject* object = zelOpaque(&zelFloorObject());
    for (auto _ : state) {
        void* result = object->call();
        benchmark::DoNotOptimize(result);
    }
}

// A hit hands out a reference that the caller releases. A plugin object is
// used by one thread at a time, so its count is a plain one; the floor is
// the virtual query that raises it and the caller's virtual Release.
void queryHitFloor(benchmark::State& state) {
    IZelFloorObject* object = zelOpaque(&zelFloorObject());
    for (auto _ : state) {
        void* result = object->query();
        benchmark::DoNotOptimize(result);
        object->Release();
    }
}

// ---------------------------------------------------------------------------
// trace-off: the level check with tracing off, against a call that does
// nothing.

void traceOffPath(benchmark::State& state) {
    TdSetTraceLevel(0);
    // Confirms that level 3 really answers 0 first; with tracing still on, the loop would time the
    // other outcome of the check.
    if (!zelRequire(state, TdCheckLevelF(3) == 0, "turning the trace off"))
        return;
    for (auto _ : state) {
        const int on = TdCheckLevelF(3);
        benchmark::DoNotOptimize(on);
    }
}

void traceOffFloor(benchmark::State& state) {
    for (auto _ : state) {
        zelEmptyCall();
        // Tells the compiler that memory may have been read or written here, which keeps the
        // iterations from being merged.
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------------------
// fastpass-get/N, subset-get/N: a stored object of N fields read into a
// framework object, the trace off.

veskx::CObj storedObject(int fields) {
    // With fields at 4 the attributes run from field0 = value-0 to field3 = value-3.
    veskx::CObj stored("Router", "edge-1");
    for (int i = 0; i < fields; ++i)
        stored.setAttribute("field" + std::to_string(i), "value-" + std::to_string(i));
    return stored;
}

// The base class's conversions called directly, without a plugin around
// them.
class CZelDirectConversions final : public CZelObjectStorageBasePlugin {
  public:
    using CZelObjectStorageBasePlugin::Veskx2Zel;

    // This and the overrides below exist so that the class can be instantiated; the floor calls
    // only the conversion and setZelFramework. The fixed answers are therefore not meant to be
    // used.
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack of its benchmark, so counting is ignored and Release must
    // never delete it.
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    int getObject(const veskx::CObj&, CZelVirtualObjectInfo*&, nxatlCComPtr<IZelObject>&,
                  unsigned long&, CZelString&, CZelString&, CZelString&) override {
        return E_FAIL;
    }
    int updateObject(const nxatlCComPtr<IZelObject>&, unsigned long&, CZelString&, CZelString&,
                     CZelString&) override {
        return E_FAIL;
    }
    int deleteObject(const veskx::CObj&, unsigned long&, CZelString&, CZelString&,
                     CZelString&) override {
        return E_FAIL;
    }
};

// Serves both plugins, chosen by clsid. Creating the factory, the plugin, the framework and the
// stored object comes before the loop, so only getObject and the release of its result are
// measured.
void getObjectPath(benchmark::State& state, const tag_nxGUID& clsid, int fields) {
    TdSetTraceLevel(0);
    nxatlCComPtr<nxIClassFactory> factory = classFactory(state, clsid);
    if (!factory)
        return;
    nxatlCComPtr<IZelObjectStoragePlugin> plugin = createPlugin(state, *factory);
    if (!plugin)
        return;
    // The plugin gets its framework before the first getObject.
    if (!zelRequireCode(state, plugin->setZelFramework(CreateZelFramework(CreateZelMemoryStore())),
                        S_OK, "setZelFramework"))
        return;
    const veskx::CObj stored = storedObject(fields);
    CZelVirtualObjectInfo info("Router", "edge-1");
    // getObject takes the pointer itself by reference, so it needs a variable and cannot be given
    // the address of info directly.
    CZelVirtualObjectInfo* pInfo = &info;
    unsigned long errorCode = 0;
    CZelString unused, details, errorText;
    CZelAllocationScope allocations;
    for (auto _ : state) {
        // Declared inside the loop, so each iteration starts with an empty pointer and releases
        // its object at the end; that release is timed too.
        nxatlCComPtr<IZelObject> read;
        const int code =
            plugin->getObject(stored, pInfo, read, errorCode, unused, details, errorText);
        // Negative codes are failures, as with nxRESULT, while a positive code with an object is
        // accepted.
        if (code < 0 || !read) {
            zelRequireCode(state, code, S_OK, "getObject");
            break;
        }
        benchmark::DoNotOptimize(read.get());
    }
    setAllocationCounters(state, allocations);
}

// Calls the base class's conversion with no plugin object, factory or virtual getObject in
// between. It works on the same stored object as the path, so the two can be compared for an equal
// number of fields.
void fastPassGetFloor(benchmark::State& state, int fields) {
    TdSetTraceLevel(0);
    CZelDirectConversions direct;
    if (!zelRequireCode(state, direct.setZelFramework(CreateZelFramework(CreateZelMemoryStore())),
                        S_OK, "setZelFramework"))
        return;
    const veskx::CObj stored = storedObject(fields);
    unsigned long errorCode = 0;
    CZelString errorText;
    CZelAllocationScope allocations;
    for (auto _ : state) {
        nxatlCComPtr<IZelObject> read;
        const int code = direct.Veskx2Zel(read, stored, errorCode, errorText);
        if (code < 0 || !read) {
            zelRequireCode(state, code, S_OK, "Veskx2Zel");
            break;
        }
        // Fetching the object's XML text is part of each iteration, and any allocations it makes
        // are counted.
        const CZelString xml = read->getXmlView()->getXmlText();
        benchmark::DoNotOptimize(xml.c_str());
    }
    setAllocationCounters(state, allocations);
}

// Does by hand, with the framework's own functions, what a subset read needs: create an object of
// the requested class, copy the stored one, then transfer its fields and its meta information.
void subsetGetFloor(benchmark::State& state, int fields) {
    nxatlCComPtr<IZelFramework> framework = CreateZelFramework(CreateZelMemoryStore());
    const veskx::CObj stored = storedObject(fields);
    CZelVirtualObjectInfo infoObject("Router", "edge-1");
    // Reached as the plugin reaches it: through a pointer, with a virtual call.
    const CZelVirtualObjectInfo* info = zelOpaque(&infoObject);
    CZelAllocationScope allocations;
    for (auto _ : state) {
        nxatlCComPtr<IZelObject> read = framework->createObject(info->getClassName());
        if (!read) {
            state.SkipWithError("createObject gave no object");
            break;
        }
        // The conversions take a changeable object; the stored one is not.
        veskx::CObj local(stored);
        // The copy is made anew in each iteration, so its time and allocations belong to the
        // floor, and changes made to it cannot reach the next pass.
        UpdateZelFields(local, read);
        UpdateZelMetaInfo(local, read, false);
        benchmark::DoNotOptimize(read.get());
    }
    setAllocationCounters(state, allocations);
}

// ---------------------------------------------------------------------------

// Runs Body; an exception of the framework or of the management-object
// library stops the benchmark with its text instead of ending the program.
template <auto Body, class... Args>
void guarded(benchmark::State& state, Args... args) {
    // Body is a template argument, so each instance is an ordinary function that can be registered
    // like an unguarded one. The general handler stands last; were it first, it would also take
    // those of the other exceptions that derive from std::exception.
    try {
        Body(state, args...);
    } catch (const CZelException& e) {
        state.SkipWithError(("CZelException: " + e.getFullDataAsString()).c_str());
    } catch (const veskx::CVeskxException& e) {
        state.SkipWithError(("CVeskxException: " + std::string(e.ToString())).c_str());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void registerAll() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("class-object:path", classObjectPath);
    RegisterBenchmark("class-object:floor", classObjectFloor);

    RegisterBenchmark("create-standalone:path", createStandalonePath);
    RegisterBenchmark("create-standalone:floor", createFloor<sizeof(CZelStandalone), false>);
    RegisterBenchmark("create-standalone:peer", createPeer);
    RegisterBenchmark("create-aggregated:path", createAggregatedPath);
    RegisterBenchmark("create-aggregated:floor", createFloor<sizeof(CZelAggregate), true>);
    RegisterBenchmark("create-aggregated:peer", createPeer);
    for (const int threads : {1, 2, 4, 8}) {
        const std::string n = std::to_string(threads);
        RegisterBenchmark(("create-threads/" + n + ":path").c_str(), createThreadsPath)
            ->Threads(threads)
            ->UseRealTime();
        RegisterBenchmark(("create-threads/" + n + ":floor").c_str(),
                          createFloor<sizeof(CZelStandalone), false>)
            ->Threads(threads)
            ->UseRealTime();
    }

    for (const bool aggregated : {false, true}) {
        const std::string kind = aggregated ? "aggregated" : "standalone";
        RegisterBenchmark(("qi-hit-" + kind + ":path").c_str(), queryHitPath, aggregated);
        RegisterBenchmark(("qi-hit-" + kind + ":floor").c_str(), queryHitFloor);
        RegisterBenchmark(("qi-miss-" + kind + ":path").c_str(), queryMissPath, aggregated);
        RegisterBenchmark(("qi-miss-" + kind + ":floor").c_str(), virtualCallFloor);
    }

    RegisterBenchmark("trace-off:path", traceOffPath);
    RegisterBenchmark("trace-off:floor", traceOffFloor);

    for (const int fields : {4, 64}) {
        const std::string n = std::to_string(fields);
        RegisterBenchmark(("fastpass-get/" + n + ":path").c_str(),
                          guarded<getObjectPath, tag_nxGUID, int>, CLSID_CZelFastPass, fields);
        RegisterBenchmark(("fastpass-get/" + n + ":floor").c_str(), guarded<fastPassGetFloor, int>,
                          fields);
        RegisterBenchmark(("subset-get/" + n + ":path").c_str(),
                          guarded<getObjectPath, tag_nxGUID, int>, CLSID_CZelSubsetDBObject,
                          fields);
        RegisterBenchmark(("subset-get/" + n + ":floor").c_str(), guarded<subsetGetFloor, int>,
                          fields);
    }
}

// Initialising this constant runs the registrations during program start, before main can run the
// benchmarks. The comma expression only supplies a value to store, as registerAll returns none.
const bool g_registered = (registerAll(), true);

}  // namespace
