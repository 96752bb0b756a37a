// Loading of a module for the tests, and the loader's own view of what is mapped.
#include "support/CZelLoadedModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace zeltest {

namespace {

// dlerror hands out the pending message and clears it, so a second call straight after gives null.
// The fallback covers that case and the case where the loader recorded nothing.
std::string loaderError(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

}  // namespace

bool isModuleMapped(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return false;
    // A successful RTLD_NOLOAD open still adds a reference to the mapped module. Without this
    // dlclose the query itself would keep the module mapped after its owner lets go.
    dlclose(handle);
    return true;
}

CZelLoadedModule::CZelLoadedModule(const char* path)
    : m_path(path), m_pHandle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (m_pHandle == nullptr) {
        m_error = loaderError("dlopen failed");
        return;
    }
    // A file without entry points (a version record alone) is still loaded;
    // only calls to the missing entry points fail.
    m_pfnGetClassObject =
        reinterpret_cast<CGetClassObjectFn>(dlsym(m_pHandle, "nxDllGetClassObject"));
    m_pfnCanUnloadNow = reinterpret_cast<CCanUnloadNowFn>(dlsym(m_pHandle, "nxDllCanUnloadNow"));
    // Drops the message that a missing entry point leaves behind, so that a later loaderError does
    // not report it as the cause of another failure.
    dlerror();
}

CZelLoadedModule::~CZelLoadedModule() {
    // A module that refuses to be unloaded stays mapped until the process
    // ends, as in a host.
    unload();
}

void* CZelLoadedModule::symbol(const char* name) {
    if (m_pHandle == nullptr)
        return nullptr;
    // Clears older loader messages first, so that the text read after dlsym belongs to this
    // lookup. A symbol that exists with a null address leaves no message, and error() then gets
    // the "is null" text.
    dlerror();
    void* address = dlsym(m_pHandle, name);
    if (address == nullptr)
        m_error = loaderError((std::string(name) + " is null").c_str());
    return address;
}

nxRESULT CZelLoadedModule::getClassObject(const tag_nxGUID& clsid, const tag_nxGUID& riid,
                                          void** ppv) const {
    if (m_pfnGetClassObject == nullptr) {
        ADD_FAILURE() << m_path << " has no nxDllGetClassObject (or is not loaded)";
        return E_FAIL;
    }
    return m_pfnGetClassObject(clsid, riid, ppv);
}

nxRESULT CZelLoadedModule::canUnloadNow() const {
    if (m_pfnCanUnloadNow == nullptr) {
        ADD_FAILURE() << m_path << " has no nxDllCanUnloadNow (or is not loaded)";
        return E_FAIL;
    }
    return m_pfnCanUnloadNow();
}

// The EXPECT checks record a failure without leaving the function, so the caller receives a null
// pointer and has to test it, as createPlugin does. The result code and the pointer are checked
// apart, because a call can answer S_OK and still deliver nothing.
nxatlCComPtr<nxIClassFactory> CZelLoadedModule::factory(const tag_nxGUID& clsid) const {
    nxatlCComPtr<nxIClassFactory> result;
    const nxRESULT hr = getClassObject(clsid, IID_nxIClassFactory, outPointer(result));
    EXPECT_EQ(hr, S_OK) << "nxDllGetClassObject";
    EXPECT_TRUE(result) << "nxDllGetClassObject gave no factory";
    return result;
}

nxatlCComPtr<nxzel::IZelObjectStoragePlugin> CZelLoadedModule::createPlugin(
    const tag_nxGUID& clsid) const {
    nxatlCComPtr<nxzel::IZelObjectStoragePlugin> plugin;
    nxatlCComPtr<nxIClassFactory> classFactory = factory(clsid);
    if (!classFactory)
        return plugin;
    const nxRESULT hr = classFactory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                     outPointer(plugin));
    EXPECT_EQ(hr, S_OK) << "CreateInstance";
    EXPECT_TRUE(plugin) << "CreateInstance gave no object";
    return plugin;
}

bool CZelLoadedModule::unload() {
    if (m_pHandle == nullptr)
        return true;
    if (m_pfnCanUnloadNow != nullptr) {
        // This has to be asked while the module is still mapped, since the answer comes from the
        // module's own code. A module without the entry point skips the question and goes straight
        // to dlclose.
        const nxRESULT hr = m_pfnCanUnloadNow();
        if (hr != S_OK) {
            m_error = m_path + " is still in use (nxDllCanUnloadNow answered " +
                      std::to_string(static_cast<long>(hr)) + "); it stays mapped";
            return false;
        }
    }
    // The fields are cleared before dlclose, so no pointer into unmapped code remains. Even when
    // the close fails, isLoaded() is false and the destructor's unload() returns at once instead
    // of closing the handle twice.
    void* handle = m_pHandle;
    m_pHandle = nullptr;
    m_pfnGetClassObject = nullptr;
    m_pfnCanUnloadNow = nullptr;
    if (dlclose(handle) != 0) {
        m_error = loaderError("dlclose failed");
        return false;
    }
    return true;
}

}  // namespace zeltest
