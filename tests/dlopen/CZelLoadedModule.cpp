// Loading of the built module for the tests, and the loader's own view of what is mapped.
#include "dlopen/CZelLoadedModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace zeltest {

// Loads the module through the host's library and entry-point classes and turns a class id into a
// factory or a plugin. createPlugin() builds on factory(), and both record a test failure and
// return null when a step fails. unload() drops the entry points before the library they came
// from.
bool isModuleMapped(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return false;
    // Even with RTLD_NOLOAD a successful dlopen adds a loader reference, so without this the
    // question itself would keep the module mapped.
    dlclose(handle);
    return true;
}

CZelLoadedModule::CZelLoadedModule(const char* path) {
    m_library.emplace(path);
    m_entryPoints = nxzel::host::CZelModuleEntryPoints::resolve(*m_library);
}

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
    // factory() has already recorded the failure.
    if (!classFactory)
        return plugin;
    const nxRESULT hr = classFactory->CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                     outPointer(plugin));
    EXPECT_EQ(hr, S_OK) << "CreateInstance";
    EXPECT_TRUE(plugin) << "CreateInstance gave no object";
    return plugin;
}

bool CZelLoadedModule::unload() {
    if (!m_library)
        return true;
    // These addresses point into the library, so they must not outlive it.
    m_entryPoints = {};
    const bool closed = m_library->close();
    m_library.reset();
    return closed;
}

}  // namespace zeltest
