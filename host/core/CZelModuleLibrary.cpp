// Loading, symbol lookup and closing of a component module through the dynamic loader.
#include "host/CZelModuleLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// dlerror() both reads and clears the calling thread's last loader message.
std::string takeLoaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}

std::string unloadAnswerText(nxRESULT result) {
    if (result == S_FALSE)
        return "S_FALSE";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    return hex;
}

// Loads and unloads of this process take turns. The loader serialises them
// itself, but a module's static constructors (run by dlopen) and destructors
// (run by dlclose) touch the same globals, and this lock is what makes their
// order visible to every thread, race checkers included.
std::mutex& loaderTurns() {
    static std::mutex turns;
    return turns;
}

}  // namespace

CZelModuleLibrary::CZelModuleLibrary(std::string path, CZelHostNotice notice)
    : m_path(std::move(path)), m_notice(std::move(notice)) {
    if (m_path.empty()) {
        m_lastError = "no file name given";
        throw CZelHostError("cannot load the module: no file name given");
    }
    std::unique_lock turn(loaderTurns());
    dlerror();
    m_pHandle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    turn.unlock();
    if (!m_pHandle) {
        m_lastError = takeLoaderError("unknown loader failure");
        throw CZelHostError("cannot load the module " + zelSafeEcho(m_path) + ": " +
                            zelSafeQuoting(m_lastError, m_path));
    }
    // A library without the query is no component module; nothing of it
    // tells when it is in use.
    dlerror();
    m_pfnCanUnloadNow = reinterpret_cast<nxRESULT (*)()>(dlsym(m_pHandle, "nxDllCanUnloadNow"));
    dlerror();
}

CZelModuleLibrary::~CZelModuleLibrary() {
    release();
}

void CZelModuleLibrary::release() noexcept {
    if (!m_pHandle)
        return;
    try {
        if (mayUnload()) {
            close();
            return;
        }
        notify("the module " + zelSafeEcho(m_path) +
               " stays loaded until zelhost exits: " + m_lastError);
    } catch (...) {
        // Out of memory while deciding: keeping the module is the safe side.
    }
    // Left to the process's end: the module's code stays mapped under
    // whatever of it is still alive.
    m_pHandle = nullptr;
    m_pfnCanUnloadNow = nullptr;
}

CZelModuleLibrary::CZelModuleLibrary(CZelModuleLibrary&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_pHandle(std::exchange(other.m_pHandle, nullptr)),
      m_pfnCanUnloadNow(std::exchange(other.m_pfnCanUnloadNow, nullptr)),
      m_notice(std::move(other.m_notice)),
      m_lastError(std::move(other.m_lastError)) {}

CZelModuleLibrary& CZelModuleLibrary::operator=(CZelModuleLibrary&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_pHandle = std::exchange(other.m_pHandle, nullptr);
        m_pfnCanUnloadNow = std::exchange(other.m_pfnCanUnloadNow, nullptr);
        m_notice = std::move(other.m_notice);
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
        throw CZelHostError("the module " + zelSafeEcho(m_path) + " has no entry point " + name +
                            ": " + zelSafeQuoting(m_lastError, m_path));
    }
    return address;
}

bool CZelModuleLibrary::mayUnload() {
    if (!m_pfnCanUnloadNow)
        return true;
    const nxRESULT answer = m_pfnCanUnloadNow();
    if (answer == S_OK)
        return true;
    m_lastError = "nxDllCanUnloadNow answers " + unloadAnswerText(answer) +
                  ": an object, a class factory or a server lock of the module is still in use";
    return false;
}

void CZelModuleLibrary::notify(const std::string& text) const noexcept {
    tellZelNotice(m_notice, text);
}

bool CZelModuleLibrary::close() {
    if (!m_pHandle)
        return true;
    if (!mayUnload()) {
        notify("not unloading the module " + zelSafeEcho(m_path) + ": " + m_lastError);
        return false;
    }
    return closeSharedHandle();
}

bool CZelModuleLibrary::closeSharedHandle() {
    if (!m_pHandle)
        return true;
    void* handle = std::exchange(m_pHandle, nullptr);
    m_pfnCanUnloadNow = nullptr;
    const std::lock_guard turn(loaderTurns());
    dlerror();
    if (dlclose(handle) != 0) {
        m_lastError = takeLoaderError("dlclose failed");
        return false;
    }
    return true;
}

bool CZelModuleLibrary::isLoaded(const std::string& path) {
    const std::lock_guard turn(loaderTurns());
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
