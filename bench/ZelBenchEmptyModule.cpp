// A shared object with the module's four entry points and none of its work, for the floors of a
// load, lookup, release and unload cycle. It is built twice (bench/CMakeLists.txt): bare, needing
// only what any C++ shared object needs, and linked to need the platform libraries the module
// must call, of which it uses nothing.
#include "nxsrvis/nxIUnknown.h"

namespace {

// The object the entry hands out: Release is its only work.
class CZelEmptyObject final : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = this;
        return S_OK;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
};

CZelEmptyObject g_object;

}  // namespace

#define ZEL_BENCH_ENTRY extern "C" __attribute__((visibility("default")))

ZEL_BENCH_ENTRY nxRESULT nxDllGetClassObject(const tag_nxGUID& /*rclsid*/,
                                             const tag_nxGUID& /*riid*/, void** ppv) {
    *ppv = &g_object;
    return S_OK;
}

ZEL_BENCH_ENTRY nxRESULT nxDllCanUnloadNow() {
    return S_OK;
}

ZEL_BENCH_ENTRY nxRESULT nxDllRegisterServer(const char* /*szDllPath*/) {
    return S_OK;
}

ZEL_BENCH_ENTRY nxRESULT nxDllUnregisterServer() {
    return S_OK;
}
