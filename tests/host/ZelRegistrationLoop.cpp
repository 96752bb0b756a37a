// Registers and unregisters a module over and over, each walk inside one registry transaction,
// until it is killed.
//
// Usage: zelRegistrationLoop MODULE. The registry is the default one
// (ZEL_REGISTRY). Round n registers the module under the path "MODULE.n" (the
// module's code is loaded from MODULE), so that a registration left half
// done would show classes recorded under two paths; every third round
// unregisters it again. Prints "ready" once the module is loaded. Exits 1 on
// the first failure.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/srvRegistry.h"

namespace {

using nxDllRegisterServerFn = nxRESULT (*)(const char*);
using nxDllUnregisterServerFn = nxRESULT (*)();

bool succeeded(const char* what, nxRESULT result) {
    if (NX_SUCCEEDED(result))
        return true;
    std::fprintf(stderr, "%s: 0x%08X %s\n", what, static_cast<unsigned>(result),
                 srvGetLastRegistryError().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    auto registerServer =
        reinterpret_cast<nxDllRegisterServerFn>(::dlsym(module, "nxDllRegisterServer"));
    auto unregisterServer =
        reinterpret_cast<nxDllUnregisterServerFn>(::dlsym(module, "nxDllUnregisterServer"));
    if (!registerServer || !unregisterServer) {
        std::fprintf(stderr, "not a component module: %s\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned long round = 0;; ++round) {
        const std::string path = std::string(argv[1]) + "." + std::to_string(round);
        if (!succeeded("begin", srvBeginRegistryTransaction()) ||
            !succeeded("nxDllRegisterServer", registerServer(path.c_str())) ||
            !succeeded("commit", srvCommitRegistryTransaction()))
            return 1;
        if (round % 3 == 2) {
            if (!succeeded("begin", srvBeginRegistryTransaction()) ||
                !succeeded("nxDllUnregisterServer", unregisterServer()) ||
                !succeeded("commit", srvCommitRegistryTransaction()))
                return 1;
        }
    }
}
