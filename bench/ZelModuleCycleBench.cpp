// The module loaded, asked for a class factory, the factory released and the module unloaded,
// beside the same cycle on a bare shared object with the four entry points and on one that also
// needs the platform libraries.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <string>

#include "ZelBenchCheck.h"
#include "nxsrvis/nxIClassFactory.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel::bench;

using CZelGetClassObject = nxRESULT (*)(const tag_nxGUID&, const tag_nxGUID&, void**);

// dlerror forgets its text once read and gives null when nothing has failed since the last read,
// so call this straight after the failing call. The null must not reach std::string.
std::string loaderText() {
    const char* text = dlerror();
    return text ? text : "(no loader text)";
}

void cycle(benchmark::State& state, const char* path) {
    for (auto _ : state) {
        // RTLD_NOW binds the symbols during the load, so that cost falls inside the timed cycle.
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            state.SkipWithError(("dlopen: " + loaderText()).c_str());
            break;
        }
        auto getClassObject =
            reinterpret_cast<CZelGetClassObject>(dlsym(handle, "nxDllGetClassObject"));
        if (!getClassObject) {
            state.SkipWithError(("dlsym: " + loaderText()).c_str());
            dlclose(handle);
            break;
        }
        nxIUnknown* factory = nullptr;
        const nxRESULT hr = getClassObject(nxzel::CLSID_CZelFastPass, IID_nxIClassFactory,
                                           reinterpret_cast<void**>(&factory));
        if (hr != S_OK || !factory) {
            zelRequireCode(state, hr, S_OK, "nxDllGetClassObject");
            dlclose(handle);
            break;
        }
        benchmark::DoNotOptimize(factory);
        // The factory's code lives in the module, so it has to be released while the module is
        // still mapped.
        factory->Release();
        if (dlclose(handle) != 0) {
            state.SkipWithError(("dlclose: " + loaderText()).c_str());
            break;
        }
    }
    // Each cycle must have unloaded the file, or later ones measured less.
    void* left = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing and gives a handle just for an object still resident. That handle
    // is a reference of its own and needs its own dlclose.
    if (left) {
        dlclose(left);
        state.SkipWithError("the shared object stayed loaded after dlclose");
    }
}

// The module's cycle is measured under both rows, so that each ratio is taken between
// benchmarks of the same run.
BENCHMARK_CAPTURE(cycle, module, ZEL_BENCH_MODULE_PATH)->Name("module-cycle:path");
BENCHMARK_CAPTURE(cycle, bare, ZEL_BENCH_BARE_MODULE_PATH)->Name("module-cycle:floor");
BENCHMARK_CAPTURE(cycle, module, ZEL_BENCH_MODULE_PATH)->Name("module-cycle-platform:path");
BENCHMARK_CAPTURE(cycle, platform, ZEL_BENCH_EMPTY_MODULE_PATH)
    ->Name("module-cycle-platform:floor");

}  // namespace
