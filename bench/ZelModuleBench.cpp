// Benchmarks of the module's hot paths: cached class-object lookup, plugin creation, and a
// write/read/delete round through each plugin with the trace off.
#include <benchmark/benchmark.h>

#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "tavo/TdTrace.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel;

// The factory of one class, held for the length of a benchmark.
nxatlCComPtr<nxIClassFactory> classFactory(const tag_nxGUID& clsid) {
    nxatlCComPtr<nxIClassFactory> factory;
    if (nxDllGetClassObject(clsid, IID_nxIClassFactory,
                            reinterpret_cast<void**>(factory.receive())) != S_OK)
        return {};
    return factory;
}

nxatlCComPtr<IZelObjectStoragePlugin> createPlugin(nxIClassFactory& factory) {
    nxatlCComPtr<IZelObjectStoragePlugin> plugin;
    factory.CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                           reinterpret_cast<void**>(plugin.receive()));
    return plugin;
}

// After the first request the factory comes from the map's cache: an acquire
// load and a QueryInterface.
void BM_CachedClassObjectLookup(benchmark::State& state) {
    auto held = classFactory(CLSID_CZelFastPass);
    for (auto _ : state) {
        nxatlCComPtr<nxIClassFactory> factory = classFactory(CLSID_CZelFastPass);
        benchmark::DoNotOptimize(factory.get());
    }
}
BENCHMARK(BM_CachedClassObjectLookup);
BENCHMARK(BM_CachedClassObjectLookup)->Threads(4);

void BM_CreateAndReleasePlugin(benchmark::State& state) {
    auto factory = classFactory(CLSID_CZelFastPass);
    for (auto _ : state) {
        auto plugin = createPlugin(*factory);
        benchmark::DoNotOptimize(plugin.get());
    }
}
BENCHMARK(BM_CreateAndReleasePlugin);

// One object with `fields` fields written, read back and deleted, the trace off.
void roundTrip(benchmark::State& state, const tag_nxGUID& clsid) {
    TdSetTraceLevel(0);
    auto factory = classFactory(clsid);
    auto plugin = createPlugin(*factory);
    plugin->setZelFramework(CreateZelFramework(CreateZelMemoryStore()));

    auto object = CreateZelFrameworkObject("Router");
    object->setMetaInfo("id", "edge-1");
    for (int i = 0; i < state.range(0); ++i)
        object->setField(CZelString("field" + std::to_string(i)), "value");
    veskx::CObj stored("Router", "edge-1");
    for (int i = 0; i < state.range(0); ++i)
        stored.setAttribute("field" + std::to_string(i), "value");
    CZelVirtualObjectInfo info("Router", "edge-1");
    CZelVirtualObjectInfo* infoPtr = &info;

    unsigned long errorCode = 0;
    CZelString unused, details, errorText;
    for (auto _ : state) {
        plugin->updateObject(object, errorCode, unused, unused, errorText);
        nxatlCComPtr<IZelObject> read;
        plugin->getObject(stored, infoPtr, read, errorCode, unused, details, errorText);
        plugin->deleteObject(stored, errorCode, unused, details, errorText);
        benchmark::DoNotOptimize(read.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FastPassRoundTrip(benchmark::State& state) {
    roundTrip(state, CLSID_CZelFastPass);
}
void BM_SubsetDBRoundTrip(benchmark::State& state) {
    roundTrip(state, CLSID_CZelSubsetDBObject);
}
BENCHMARK(BM_FastPassRoundTrip)->Arg(4)->Arg(64);
BENCHMARK(BM_SubsetDBRoundTrip)->Arg(4)->Arg(64);

}  // namespace
