// The exported class-object lookup, unload query and registration entry points of the module.
#include "module/ZelStoragePluginEntryPoints.h"

#include "module/ZelStoragePluginModule.h"

extern "C" {

// Each entry point writes a trace line and then works on the module's one record, nxatlModule,
// whose object map the registrar installs during static initialisation. Lookup and registration
// pass the library's result on unchanged, while the unload query turns the lock count into S_OK or
// S_FALSE.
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
    // Reads the count afresh, so the traced number can differ from the deciding one when another
    // thread changes it in between.
    return nxatlModule.GetLockCount() == 0 ? S_OK : S_FALSE;
}

nxRESULT nxDllRegisterServer(const char* szDllPath) {
    // Printing a null through %s is undefined, hence the substitute text; the registration call
    // below still receives the null itself.
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: nxDllRegisterServer module=%p path=%s", kZelStoragePluginModuleName,
                     static_cast<void*>(&nxatlModule), szDllPath ? szDllPath : "(null)");
    const nxRESULT hRes = NXAtlModuleRegisterServer(&nxatlModule, nullptr, szDllPath);
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: nxDllRegisterServer result=0x%08X", kZelStoragePluginModuleName,
                     static_cast<unsigned>(hRes));
    return hRes;
}

nxRESULT nxDllUnregisterServer() {
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: nxDllUnregisterServer module=%p", kZelStoragePluginModuleName,
                     static_cast<void*>(&nxatlModule));
    return NXAtlModuleUnregisterServer(&nxatlModule, nullptr);
}

}  // extern "C"
