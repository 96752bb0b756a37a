// The built module loaded with dlopen, driven only through its entry points and interface slots.
#pragma once

#include <optional>
#include <string>

#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif

namespace zeltest {

inline constexpr const char* kModulePath = ZEL_MODULE_PATH;

template <class T>
void** outPointer(nxatlCComPtr<T>& pointer) {
    return reinterpret_cast<void**>(pointer.receive());
}

// Whether the file is mapped in this process, asked of the loader directly
// (dlopen with RTLD_NOLOAD) so that the answer does not depend on the code
// under test.
bool isModuleMapped(const char* path = kModulePath);

// Loads the module on construction and unloads it on destruction (or by
// unload()). Lookups that fail record a GoogleTest failure and return null.
class CZelLoadedModule {
  public:
    explicit CZelLoadedModule(const char* path = kModulePath);

    nxRESULT getClassObject(const tag_nxGUID& clsid, const tag_nxGUID& riid, void** ppv) const {
        return m_entryPoints.m_pfnGetClassObject(clsid, riid, ppv);
    }
    nxRESULT canUnloadNow() const { return m_entryPoints.m_pfnCanUnloadNow(); }

    // The class factory, through nxDllGetClassObject for IID_nxIClassFactory.
    nxatlCComPtr<nxIClassFactory> factory(const tag_nxGUID& clsid) const;
    // A standalone plugin made by the class's factory; the factory is
    // released again before this returns.
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> createPlugin(const tag_nxGUID& clsid) const;

    // dlclose; true when the loader accepted it.
    bool unload();
    bool isLoaded() const { return m_library.has_value(); }

  private:
    std::optional<nxzel::host::CZelModuleLibrary> m_library;
    nxzel::host::CZelModuleEntryPoints m_entryPoints;
};

}  // namespace zeltest
