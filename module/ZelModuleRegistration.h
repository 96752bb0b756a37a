// Registration hooks of the module's object map: per-class registry records and interface names.
#pragma once

#include "nxsrvis/nxTypes.h"

namespace nxzel {

// Record (bRegister true) or remove (false) the class identifier of the class
// with the module path szDllPath (null when removing). Negative on failure.
nxRESULT UpdateRegistryCZelFastPass(bool bRegister, const char* szDllPath);
nxRESULT UpdateRegistryCZelSubsetDBObject(bool bRegister, const char* szDllPath);

// Records (true) or removes (false) the name of the storage-plugin interface
// under its identifier. Shared by both map entries; returns S_OK.
nxRESULT UpdateInterfaceNames(bool bRegister);

}  // namespace nxzel
