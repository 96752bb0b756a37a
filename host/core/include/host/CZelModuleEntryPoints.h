// The exported entry points of a component module, resolved by their plain names.
#pragma once

#include "host/CZelModuleLibrary.h"
#include "nxsrvis/nxTypes.h"

namespace nxzel::host {

using nxDllGetClassObjectFn = nxRESULT (*)(const tag_nxGUID& rclsid, const tag_nxGUID& riid,
                                           void** ppv);
using nxDllCanUnloadNowFn = nxRESULT (*)();
using nxDllRegisterServerFn = nxRESULT (*)(const char* szDllPath);
using nxDllUnregisterServerFn = nxRESULT (*)();

inline constexpr const char* kNxDllGetClassObject = "nxDllGetClassObject";
inline constexpr const char* kNxDllCanUnloadNow = "nxDllCanUnloadNow";
inline constexpr const char* kNxDllRegisterServer = "nxDllRegisterServer";
inline constexpr const char* kNxDllUnregisterServer = "nxDllUnregisterServer";

// The addresses stay valid only while the library they came from is open.
struct CZelModuleEntryPoints {
    nxDllGetClassObjectFn m_pfnGetClassObject = nullptr;
    nxDllCanUnloadNowFn m_pfnCanUnloadNow = nullptr;
    // Null when the module does not export them.
    nxDllRegisterServerFn m_pfnRegisterServer = nullptr;
    nxDllUnregisterServerFn m_pfnUnregisterServer = nullptr;

    // Looks up all four. The class-object lookup and the unload query are
    // required: a module without them throws CZelHostError naming the entry
    // point and the file.
    static CZelModuleEntryPoints resolve(CZelModuleLibrary& library);
};

}  // namespace nxzel::host
