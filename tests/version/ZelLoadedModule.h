// Owner of one dlopen handle of the built module, for the version tests.
#pragma once

#include <dlfcn.h>

#include <string>

namespace zeltest {

// Opens the module on construction and closes it on destruction. A failed
// open leaves isLoaded() false and keeps the loader's text in error().
class CZelLoadedModule {
  public:
    explicit CZelLoadedModule(const char* pszPath)
        : m_pHandle(dlopen(pszPath, RTLD_NOW | RTLD_LOCAL)) {
        if (m_pHandle == nullptr) {
            const char* pszError = dlerror();
            m_strError = pszError != nullptr ? pszError : "dlopen failed";
        }
    }
    ~CZelLoadedModule() {
        if (m_pHandle != nullptr) {
            dlclose(m_pHandle);
        }
    }
    CZelLoadedModule(const CZelLoadedModule&) = delete;
    CZelLoadedModule& operator=(const CZelLoadedModule&) = delete;

    bool isLoaded() const { return m_pHandle != nullptr; }
    const std::string& error() const { return m_strError; }

    // Address of the named exported symbol, or null (the loader's text then
    // goes to error()).
    void* symbol(const char* pszName) {
        if (m_pHandle == nullptr) {
            return nullptr;
        }
        dlerror();
        void* pSymbol = dlsym(m_pHandle, pszName);
        if (pSymbol == nullptr) {
            const char* pszError = dlerror();
            m_strError = pszError != nullptr ? pszError : std::string(pszName) + " is null";
        }
        return pSymbol;
    }

  private:
    void* m_pHandle;
    std::string m_strError;
};

}  // namespace zeltest
