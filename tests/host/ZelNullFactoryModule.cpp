// A component module whose class-object lookup answers S_OK without a factory, for the host's
// refusal of such an answer.
#include "nxsrvis/nxTypes.h"

extern "C" {

__attribute__((visibility("default"))) nxRESULT nxDllGetClassObject(const tag_nxGUID& /*rclsid*/,
                                                                    const tag_nxGUID& /*riid*/,
                                                                    void** ppv) {
    if (ppv != nullptr)
        *ppv = nullptr;
    return S_OK;
}

__attribute__((visibility("default"))) nxRESULT nxDllCanUnloadNow() {
    return S_OK;
}

__attribute__((visibility("default"))) nxRESULT nxDllRegisterServer(const char* /*path*/) {
    return S_OK;
}

__attribute__((visibility("default"))) nxRESULT nxDllUnregisterServer() {
    return S_OK;
}
}
