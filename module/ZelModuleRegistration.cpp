// Registration hooks of the module's object map: per-class registry records and interface names.
#include "module/ZelModuleRegistration.h"

#include <string>

#include "nxsrvis/srvRegistry.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel {

namespace {

nxRESULT updateClassRegistry(const tag_nxGUID& classId, bool bRegister,
                             const char* szDllPath) noexcept {
    // The component layer receives its own copy of the identifier.
    tag_nxGUID clsid = classId;
    if (bRegister)
        return NXAtlModuleRegisterCLSID(&nxatlModule, &clsid, szDllPath);
    return NXAtlModuleUnregisterCLSID(&nxatlModule, &clsid);
}

}  // namespace

nxRESULT UpdateRegistryCZelFastPass(bool bRegister, const char* szDllPath) noexcept {
    return updateClassRegistry(CLSID_CZelFastPass, bRegister, szDllPath);
}

nxRESULT UpdateRegistryCZelSubsetDBObject(bool bRegister, const char* szDllPath) noexcept {
    return updateClassRegistry(CLSID_CZelSubsetDBObject, bRegister, szDllPath);
}

nxRESULT UpdateInterfaceNames(bool bRegister) noexcept {
    // The registry's result is of no consequence: a missing name record
    // changes nothing about how the classes are found and created.
    try {
        if (bRegister)
            srvRegisterIIDName(IID_IZelObjectStoragePlugin, std::string("IZelObjectStoragePlugin"));
        else
            srvUnregisterIIDName(IID_IZelObjectStoragePlugin);
    } catch (...) {
        // Only the name's string can throw (out of memory); ignored like any
        // other failure of the name record.
    }
    return S_OK;
}

}  // namespace nxzel
