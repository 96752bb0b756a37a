// The module's exported entry points, with C linkage so that a host finds them by their plain
// names.
#pragma once

#include "module/ZelModuleExport.h"
#include "nxsrvis/nxTypes.h"

extern "C" {

// Hands out the class factory of class rclsid, asked for riid. The factory is
// created on the first request and then shared; *ppv is null on every
// failure and holds one added reference on success. E_POINTER for a null
// ppv, CLASS_E_CLASSNOTAVAILABLE for a class the module does not have. A
// non-null *ppv is overwritten without a Release: what it held stays the
// caller's. Any thread.
ZEL_MODULE_EXPORT nxRESULT nxDllGetClassObject(const tag_nxGUID& rclsid, const tag_nxGUID& riid,
                                               void** ppv);

// S_OK when no object, no factory held by a client and no server lock keeps
// the module in use, S_FALSE otherwise. Any thread.
//
// The host's unload rule: dlclose the module only when this answers S_OK
// and every thread that called into the module has returned from it. S_OK
// alone is not enough while other threads use the module: an object's last
// Release lowers the lock count before the object's destructor has finished
// (and before Release itself has returned), so another thread may still be
// executing the module's code when this already answers S_OK. A host that
// calls into the module from several threads joins them, or otherwise knows
// them to be out of the module, before it unloads.
ZEL_MODULE_EXPORT nxRESULT nxDllCanUnloadNow();

// Records both classes in the component registry, each one after the name of
// the storage-plugin interface, with szDllPath (unchanged) as the module
// path: CZelFastPass first, then CZelSubsetDBObject. Returns the second
// class's result, or the first failure, which ends the walk: the classes
// before it stay registered, nothing is rolled back. A null szDllPath is a
// failed condition and gives E_INVALIDARG after the first interface name has
// been recorded. Any thread.
ZEL_MODULE_EXPORT nxRESULT nxDllRegisterServer(const char* szDllPath);

// Removes the interface name and the record of each class, whatever path the
// classes were registered with. Every class is visited even when the registry
// fails; S_OK. Any thread.
ZEL_MODULE_EXPORT nxRESULT nxDllUnregisterServer();

}  // extern "C"
