// An empty shared object with one entry point of the module's signature, for the floor of a
// load, lookup, release and unload cycle. It is linked to need the platform libraries the
// module must call (bench/CMakeLists.txt), and uses nothing of them.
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

extern "C" __attribute__((visibility("default"))) nxRESULT nxDllGetClassObject(
    const tag_nxGUID& /*rclsid*/, const tag_nxGUID& /*riid*/, void** ppv) {
    *ppv = &g_object;
    return S_OK;
}
