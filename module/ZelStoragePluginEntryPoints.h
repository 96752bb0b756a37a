// The module's exported entry points, with C linkage so that a host finds them by their plain
// names.
#pragma once

#include "module/ZelModuleExport.h"
#include "nxsrvis/nxTypes.h"

extern "C" {

// Hands out the class factory of class rclsid, asked for riid. The factory is
// created on the first request and then shared; *ppv is null on every
// failure and holds one added reference on success. E_POINTER for a null
// ppv, CLASS_E_CLASSNOTAVAILABLE for a class the module does not have. Any
// thread.
ZEL_MODULE_EXPORT nxRESULT nxDllGetClassObject(const tag_nxGUID& rclsid, const tag_nxGUID& riid,
                                               void** ppv);

// S_OK when no object, no factory held by a client and no server lock keeps
// the module in use, S_FALSE otherwise. Any thread.
ZEL_MODULE_EXPORT nxRESULT nxDllCanUnloadNow();

}  // extern "C"
