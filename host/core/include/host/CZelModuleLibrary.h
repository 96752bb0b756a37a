// Owner of one dlopen handle of a component module, which unloads the module only when it is
// unused.
#pragma once

#include <string>
#include <type_traits>

#include "host/CZelHostNotice.h"
#include "nxsrvis/nxTypes.h"

namespace nxzel::host {

// Opens a shared object with RTLD_NOW | RTLD_LOCAL and gives the handle back
// to the loader when closed or destroyed, under the unload rule of a
// component module: a library that exports nxDllCanUnloadNow is unloaded
// only when that answers S_OK at the moment of closing; otherwise it stays
// loaded (and is never unloaded by a destructor), because unmapping its code
// under a live object, factory or server lock would crash the next call.
// The rule's other half is the caller's: when close runs or the owner is
// destroyed, no thread is executing the module's code any more. A module
// lowers its lock count before an object's destructor has returned, so S_OK
// alone does not prove that. A host with threads keeps it through
// CZelHostedModule, which closes under the exclusive side of a lock that its
// lookups and releases hold shared, and only once the references and threads
// it counts are gone. Move-only; one thread at a time.
class CZelModuleLibrary {
  public:
    // Loads the file. Throws CZelHostError whose text names the file and
    // carries the dynamic loader's text, which lastError() keeps as well.
    // The notice hears, in one line, why a module that the owner was asked
    // to unload stays loaded (tellZelNotice: an empty one writes to standard
    // error).
    explicit CZelModuleLibrary(std::string path, CZelHostNotice notice = {});
    // Closes as close() does; a module still in use stays mapped until the
    // process ends, and the notice says so.
    ~CZelModuleLibrary();

    CZelModuleLibrary(CZelModuleLibrary&& other) noexcept;
    CZelModuleLibrary& operator=(CZelModuleLibrary&& other) noexcept;
    CZelModuleLibrary(const CZelModuleLibrary&) = delete;
    CZelModuleLibrary& operator=(const CZelModuleLibrary&) = delete;

    const std::string& path() const noexcept { return m_path; }
    bool isOpen() const noexcept { return m_pHandle != nullptr; }
    // The dynamic loader's text of the last failed open, lookup or close, or
    // why the last close kept the module; empty when none failed.
    const std::string& lastError() const noexcept { return m_lastError; }

    // The address of the symbol with this plain name, or null when the
    // module has none (lastError() then says why) or is closed.
    void* findSymbol(const char* name);
    // As findSymbol, but a missing symbol throws CZelHostError naming the
    // symbol, the file and the loader's text.
    void* requireSymbol(const char* name);

    // The function with this plain name, or null.
    template <class Fn>
    Fn findFunction(const char* name) {
        static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
        return reinterpret_cast<Fn>(findSymbol(name));
    }
    template <class Fn>
    Fn requireFunction(const char* name) {
        static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
        return reinterpret_cast<Fn>(requireSymbol(name));
    }

    // Gives the handle back to the loader now, when the module may be
    // unloaded. Returns true when the handle was given back (or the library
    // was closed already). Returns false and keeps the handle, with the
    // reason in lastError() and told to the notice, when nxDllCanUnloadNow
    // answers anything but S_OK: a later close, once everything of the module
    // is released, unloads it. Returns false with the loader's text in
    // lastError() when dlclose fails; the handle is given up then.
    bool close();

    // Whether other holds an open handle of the very mapping this one holds
    // (the loader hands out one mapping per file name, counting its opens).
    bool sharesMappingWith(const CZelModuleLibrary& other) const noexcept {
        return m_pHandle != nullptr && m_pHandle == other.m_pHandle;
    }
    // Gives this handle back without asking the module: close() once the
    // module said it may go; called alone, only for a handle whose mapping
    // another open handle outlives (sharesMappingWith), so that the loader
    // drops one count and unmaps nothing. Returns false with
    // the loader's text in lastError() when dlclose fails.
    bool closeSharedHandle();

    // Whether the file is mapped in this process right now. Takes no lasting
    // reference on it.
    static bool isLoaded(const std::string& path);

  private:
    // Whether the module's own unload query (when it has one) allows closing;
    // sets m_lastError to the reason when it does not.
    bool mayUnload();
    void notify(const std::string& text) const noexcept;
    // Closes, or leaves a module in use mapped for good.
    void release() noexcept;

    std::string m_path;
    void* m_pHandle = nullptr;
    nxRESULT (*m_pfnCanUnloadNow)() = nullptr;
    CZelHostNotice m_notice;
    std::string m_lastError;
};

}  // namespace nxzel::host
