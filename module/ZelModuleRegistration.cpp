// Registration hooks of the module's object map (placeholders until registration is written).
#include "module/ZelModuleRegistration.h"

namespace nxzel {

// TO BE FILLED BY THE REGISTRATION WORK: these keep the object map complete
// and do nothing yet.

nxRESULT UpdateRegistryCZelFastPass(bool /*bRegister*/, const char* /*szDllPath*/) {
    return S_OK;
}

nxRESULT UpdateRegistryCZelSubsetDBObject(bool /*bRegister*/, const char* /*szDllPath*/) {
    return S_OK;
}

nxRESULT UpdateInterfaceNames(bool /*bRegister*/) {
    return S_OK;
}

}  // namespace nxzel
