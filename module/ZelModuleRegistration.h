// Registration hooks of the module's object map: per-class registry records and interface names.
#pragma once

#include "nxsrvis/nxTypes.h"

namespace nxzel {

// Record (bRegister true) the class's identifier with the module path
// szDllPath, or remove (false) that record, szDllPath being ignored then.
// The result of NXAtlModuleRegisterCLSID or NXAtlModuleUnregisterCLSID: a null
// path on registration is a failed condition and E_INVALIDARG. Any thread.
nxRESULT UpdateRegistryCZelFastPass(bool bRegister, const char* szDllPath) noexcept;
nxRESULT UpdateRegistryCZelSubsetDBObject(bool bRegister, const char* szDllPath) noexcept;

// Records (true) or removes (false) the name "IZelObjectStoragePlugin" under
// the storage-plugin interface's identifier. Shared by both map entries;
// always S_OK, whatever the registry answers. Any thread.
nxRESULT UpdateInterfaceNames(bool bRegister) noexcept;

}  // namespace nxzel
