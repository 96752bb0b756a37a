// Resolution of the module's exported entry points.
#include "host/CZelModuleEntryPoints.h"

namespace nxzel::host {

// Looks up the functions a component module exports and returns them as one table, which
// CZelHostedModule fills once when it is constructed.
CZelModuleEntryPoints CZelModuleEntryPoints::resolve(CZelModuleLibrary& library) {
    CZelModuleEntryPoints entryPoints;
    entryPoints.m_pfnGetClassObject =
        library.requireFunction<nxDllGetClassObjectFn>(kNxDllGetClassObject);
    entryPoints.m_pfnCanUnloadNow =
        library.requireFunction<nxDllCanUnloadNowFn>(kNxDllCanUnloadNow);
    // The registration pair is searched for, not required, so callers must check each pointer
    // before use.
    entryPoints.m_pfnRegisterServer =
        library.findFunction<nxDllRegisterServerFn>(kNxDllRegisterServer);
    entryPoints.m_pfnUnregisterServer =
        library.findFunction<nxDllUnregisterServerFn>(kNxDllUnregisterServer);
    return entryPoints;
}

}  // namespace nxzel::host
