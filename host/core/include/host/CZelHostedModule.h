// A component module that the host has loaded, with its entry points, and the one way it is let go.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelHostNotice.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComPtr.h"

namespace nxzel::host {

class CZelHostedModule;

// What tryUnload answers: S_OK when the module was unloaded (or was so
// already); S_FALSE with what keeps it loaded, m_nHostReferences and
// m_nHostThreads counting what the host itself still holds (0 and 0 when it
// is the module that reports something in use); another code when dlclose
// failed.
struct CZelUnloadAnswer {
    nxRESULT m_result = S_OK;
    long m_nHostReferences = 0;
    long m_nHostThreads = 0;
    std::string m_reason;  // empty for S_OK
};

// A class factory that the host holds, counted by the module's owner so that
// the module is not unloaded under it. Its reference is released (under the
// owner's use lock) by reset or destruction, on whichever thread; the owner
// must outlive it. Move-only.
class CZelHeldFactory {
  public:
    CZelHeldFactory() = default;
    ~CZelHeldFactory() { reset(); }
    CZelHeldFactory(CZelHeldFactory&& other) noexcept;
    CZelHeldFactory& operator=(CZelHeldFactory&& other) noexcept;
    CZelHeldFactory(const CZelHeldFactory&) = delete;
    CZelHeldFactory& operator=(const CZelHeldFactory&) = delete;

    nxIClassFactory* get() const noexcept { return m_pFactory; }
    nxIClassFactory* operator->() const noexcept { return m_pFactory; }
    explicit operator bool() const noexcept { return m_pFactory != nullptr; }
    // Releases the reference; the owner's count drops once Release has
    // returned.
    void reset() noexcept;

  private:
    friend class CZelHostedModule;
    CZelHeldFactory(const CZelHostedModule* owner, nxIClassFactory* factory) noexcept
        : m_pOwner(owner), m_pFactory(factory) {}

    const CZelHostedModule* m_pOwner = nullptr;
    nxIClassFactory* m_pFactory = nullptr;
};

// Owns the loaded module and the addresses of its entry points, which stay
// valid while it is loaded. A host lets a module go in one of two ways:
// unload() or tryUnload() once everything of it is released, or, after a
// failure, by destroying this object, which abandons a module that still
// reports something in use (it stays mapped until the process ends, and the
// notice says so; see CZelModuleLibrary).
//
// Threads: holdClassFactory, useLock, startThread, tryUnload and
// heldReferences may be called from any thread at once. The module's unload
// query plus dlclose run under the exclusive use lock; class-object requests
// and the release of what they handed out run under the shared one, so that
// neither overlaps an unload. The module is unloaded only when no
// CZelHeldFactory is left and every thread started with startThread has
// returned from its work. classFactory, requireUnloadable, unload, the
// accessors and moves are for one thread at a time, with no other thread
// using the module. Not movable while a factory is held or a thread runs.
class CZelHostedModule {
  public:
    // Loads the file and resolves its entry points. Throws CZelHostError
    // naming the file and carrying the loader's text, as CZelModuleLibrary
    // and CZelModuleEntryPoints::resolve do; nothing stays loaded then.
    explicit CZelHostedModule(std::string path, CZelHostNotice notice = {});
    // Waits for the threads started with startThread, then lets the module
    // go as CZelModuleLibrary's destructor does.
    ~CZelHostedModule();
    CZelHostedModule(CZelHostedModule&&) noexcept = default;
    CZelHostedModule& operator=(CZelHostedModule&&) noexcept = delete;

    const std::string& path() const noexcept { return m_library.path(); }
    const CZelModuleEntryPoints& entryPoints() const noexcept { return m_entryPoints; }
    CZelModuleLibrary& library() noexcept { return m_library; }

    // The class factory of clsid through nxDllGetClassObject, with the one
    // reference the caller now owns; result, when given, receives the
    // lookup's answer. Throws CZelHostError "nxDllGetClassObject for WHAT
    // failed: CODE", or "... gave no factory" for a success without one, or
    // "the module PATH is unloaded".
    nxatlCComPtr<nxIClassFactory> classFactory(const tag_nxGUID& clsid, const std::string& what,
                                               nxRESULT* result = nullptr) const;
    // As classFactory, for any thread: the reference is counted until the
    // CZelHeldFactory releases it.
    CZelHeldFactory holdClassFactory(const tag_nxGUID& clsid, const std::string& what) const;

    // The shared use lock, for a host thread that calls into the module's
    // objects: while it is held, the module is not unloaded. Not to be held
    // while calling holdClassFactory or releasing a CZelHeldFactory on the
    // same thread.
    std::shared_lock<std::shared_mutex> useLock() const;

    // Runs work on a new thread that the owner counts: the module is not
    // unloaded until work has returned. Threads are joined by unload(),
    // tryUnload() once they have returned, and the destructor.
    void startThread(std::function<void()> work);

    // The factories held through holdClassFactory right now.
    long heldReferences() const noexcept;

    // Asks nxDllCanUnloadNow. Throws CZelHostError "nxDllCanUnloadNow answers
    // CODE although RELEASED" for any answer but S_OK, released saying what
    // the host has let go of.
    void requireUnloadable(const std::string& released) const;

    // Unloads the module when nothing of it is held: see CZelUnloadAnswer.
    // Never waits for the host's threads, never throws for a module in use.
    CZelUnloadAnswer tryUnload();
    // As tryUnload for a module whose mapping other holds open as well
    // (sharesMappingWith): the module's answer counts other's objects too,
    // so it is not asked; once nothing of this owner is held or running,
    // its handle is given back and the code stays mapped for other. The
    // caller keeps other loaded meanwhile.
    CZelUnloadAnswer tryUnloadShared(const CZelHostedModule& other);
    bool sharesMappingWith(const CZelHostedModule& other) const noexcept {
        return isLoaded() && m_library.sharesMappingWith(other.m_library);
    }

    // Waits for the host's threads (so never to be called from one of
    // them), then unloads the module. Throws
    // CZelHostError "the module PATH was not unloaded: REASON" when it stays
    // loaded.
    void unload();

  private:
    friend class CZelHeldFactory;

    // What several threads share, on the heap so that the owner can move.
    struct CZelSharedState {
        mutable std::shared_mutex m_useLock;
        std::atomic<long> m_nHeld{0};
        std::atomic<long> m_nRunningThreads{0};
        std::mutex m_threadsLock;
        std::vector<std::thread> m_threads;
    };

    void joinThreads();
    // Under the exclusive use lock: true, with the threads joined, when no
    // factory is held and no thread runs; else false with answer saying so.
    bool holdsNothing(CZelUnloadAnswer& answer);
    void releaseHeld(nxIClassFactory* factory) const noexcept;
    bool isLoaded() const noexcept { return m_entryPoints.m_pfnGetClassObject != nullptr; }

    CZelModuleLibrary m_library;
    CZelModuleEntryPoints m_entryPoints;
    std::unique_ptr<CZelSharedState> m_pState = std::make_unique<CZelSharedState>();
};

}  // namespace nxzel::host
