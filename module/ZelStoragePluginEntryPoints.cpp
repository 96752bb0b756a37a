// The exported class-object lookup and unload query of the module.
#include "module/ZelStoragePluginEntryPoints.h"

#include "module/ZelStoragePluginModule.h"

extern "C" {

nxRESULT nxDllGetClassObject(const tag_nxGUID& rclsid, const tag_nxGUID& riid, void** ppv) {
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: nxDllGetClassObject module=%p", kZelStoragePluginModuleName,
                     static_cast<void*>(&nxatlModule));
    return NXAtlModuleGetClassObject(&nxatlModule, rclsid, riid, ppv);
}

nxRESULT nxDllCanUnloadNow() {
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: nxDllCanUnloadNow lock count=%d", kZelStoragePluginModuleName,
                     static_cast<int>(nxatlModule.GetLockCount()));
    return nxatlModule.GetLockCount() == 0 ? S_OK : S_FALSE;
}

}  // extern "C"
