// Loading, symbol lookup and closing of a component module through the dynamic loader.
#include "host/CZelModuleLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "host/CZelHostError.h"

namespace nxzel::host {

namespace {

// dlerror() both reads and clears the calling thread's last loader message.
std::string takeLoaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}

}  // namespace

CZelModuleLibrary::CZelModuleLibrary(std::string path) : m_path(std::move(path)) {
    if (m_path.empty()) {
        m_lastError = "no file name given";
        throw CZelHostError("cannot load the module: no file name given");
    }
    dlerror();
    m_pHandle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pHandle) {
        m_lastError = takeLoaderError("unknown loader failure");
        throw CZelHostError("cannot load the module " + m_path + ": " + m_lastError);
    }
}

CZelModuleLibrary::~CZelModuleLibrary() {
    close();
}

CZelModuleLibrary::CZelModuleLibrary(CZelModuleLibrary&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_pHandle(std::exchange(other.m_pHandle, nullptr)),
      m_lastError(std::move(other.m_lastError)) {}

CZelModuleLibrary& CZelModuleLibrary::operator=(CZelModuleLibrary&& other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_pHandle = std::exchange(other.m_pHandle, nullptr);
        m_lastError = std::move(other.m_lastError);
    }
    return *this;
}

void* CZelModuleLibrary::findSymbol(const char* name) {
    if (!m_pHandle) {
        m_lastError = "the module is not loaded";
        return nullptr;
    }
    // A symbol may legitimately have the address null, so success is told by
    // dlerror(), not by the address.
    dlerror();
    void* address = dlsym(m_pHandle, name);
    if (const char* text = dlerror()) {
        m_lastError = text;
        return nullptr;
    }
    return address;
}

void* CZelModuleLibrary::requireSymbol(const char* name) {
    void* address = findSymbol(name);
    if (!address) {
        if (m_lastError.empty())
            m_lastError = "the symbol has the address null";
        throw CZelHostError("the module " + m_path + " has no entry point " + name + ": " +
                            m_lastError);
    }
    return address;
}

bool CZelModuleLibrary::close() {
    void* handle = std::exchange(m_pHandle, nullptr);
    if (!handle)
        return true;
    dlerror();
    if (dlclose(handle) != 0) {
        m_lastError = takeLoaderError("dlclose failed");
        return false;
    }
    return true;
}

bool CZelModuleLibrary::isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) {
        dlerror();
        return false;
    }
    // RTLD_NOLOAD still counts a reference on a mapped file; give it back.
    dlclose(handle);
    return true;
}

}  // namespace nxzel::host
