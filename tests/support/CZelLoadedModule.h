// A module loaded with dlopen for one test, reached through its exported symbols and entry points.
#pragma once

#include <string>

#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

namespace zeltest {

#ifdef ZEL_MODULE_PATH
// The built module, as the test program's build names it.
inline constexpr const char* kModulePath = ZEL_MODULE_PATH;
#endif

template <class T>
void** outPointer(nxatlCComPtr<T>& pointer) {
    return reinterpret_cast<void**>(pointer.receive());
}

// Whether the file is mapped in this process, asked of the loader directly
// (dlopen with RTLD_NOLOAD) so that the answer does not depend on the code
// under test. Takes no lasting reference.
bool isModuleMapped(const char* path);

// Opens the file with dlopen on construction. A failed open leaves
// isLoaded() false with the loader's text in error(). The entry points are
// looked up by their plain names; calling one that the file lacks records a
// GoogleTest failure and answers E_FAIL. The handle goes back to the loader
// by unload() or the destructor, under the rule a host keeps: not while the
// module's nxDllCanUnloadNow answers anything but S_OK, so that a test that
// leaks an object of the module leaves it mapped instead of unmapping code
// that is still referenced. One thread at a time.
class CZelLoadedModule {
  public:
    explicit CZelLoadedModule(const char* path);
    ~CZelLoadedModule();
    CZelLoadedModule(const CZelLoadedModule&) = delete;
    CZelLoadedModule& operator=(const CZelLoadedModule&) = delete;

    bool isLoaded() const { return m_pHandle != nullptr; }
    // The loader's text of the last failed open, lookup or close, or why the
    // last unload kept the module.
    const std::string& error() const { return m_error; }

    // Address of the named exported symbol, or null (the loader's text then
    // goes to error()).
    void* symbol(const char* name);

    nxRESULT getClassObject(const tag_nxGUID& clsid, const tag_nxGUID& riid, void** ppv) const;
    nxRESULT canUnloadNow() const;

    // The class factory, through nxDllGetClassObject for IID_nxIClassFactory.
    // A failed lookup records a GoogleTest failure and returns null.
    nxatlCComPtr<nxIClassFactory> factory(const tag_nxGUID& clsid) const;
    // A standalone plugin made by the class's factory; the factory is
    // released again before this returns. A failure is recorded as in
    // factory().
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> createPlugin(const tag_nxGUID& clsid) const;

    // Gives the handle back; true when it was given back (or was already).
    // False, keeping the handle and saying why in error(), when the module
    // may not be unloaded now; false with the loader's text when dlclose
    // fails (the handle is given up then).
    bool unload();

  private:
    using CGetClassObjectFn = nxRESULT (*)(const tag_nxGUID&, const tag_nxGUID&, void**);
    using CCanUnloadNowFn = nxRESULT (*)();

    std::string m_path;
    void* m_pHandle = nullptr;
    CGetClassObjectFn m_pfnGetClassObject = nullptr;
    CCanUnloadNowFn m_pfnCanUnloadNow = nullptr;
    std::string m_error;
};

}  // namespace zeltest
