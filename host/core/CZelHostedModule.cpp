// Loading a component module with its entry points, counting what the host holds of it, and
// letting it go.
#include "host/CZelHostedModule.h"

#include <utility>

#include "host/CZelHostError.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

// Keeps a component module mapped for as long as the host uses it. Factory requests and releases
// run under a shared m_useLock, while tryUnload takes the same lock exclusively, so an unload
// waits for calls in progress. Two counters in m_pState, for held factories and running threads,
// are checked by tryUnload before it asks the module itself. A CZelHeldFactory owns one such count
// and gives it back through releaseHeld, so the module object has to outlive it.
CZelHeldFactory::CZelHeldFactory(CZelHeldFactory&& other) noexcept
    : m_pOwner(std::exchange(other.m_pOwner, nullptr)),
      m_pFactory(std::exchange(other.m_pFactory, nullptr)) {}

CZelHeldFactory& CZelHeldFactory::operator=(CZelHeldFactory&& other) noexcept {
    if (this != &other) {
        // Gives back the factory already held before taking over the other one; otherwise its
        // count would stay in m_nHeld and tryUnload would keep refusing.
        reset();
        m_pOwner = std::exchange(other.m_pOwner, nullptr);
        m_pFactory = std::exchange(other.m_pFactory, nullptr);
    }
    return *this;
}

void CZelHeldFactory::reset() noexcept {
    // The member is emptied before the release, so a second reset finds null and does not lower
    // the count twice.
    if (nxIClassFactory* factory = std::exchange(m_pFactory, nullptr))
        m_pOwner->releaseHeld(factory);
    m_pOwner = nullptr;
}

// The library must be open before resolve can look anything up, so m_library has to be declared
// ahead of m_entryPoints.
CZelHostedModule::CZelHostedModule(std::string path, CZelHostNotice notice)
    : m_library(std::move(path), std::move(notice)),
      m_entryPoints(CZelModuleEntryPoints::resolve(m_library)) {}

CZelHostedModule::~CZelHostedModule() {
    // Without a state there are no threads to wait for. Otherwise they are joined, because
    // destroying a std::thread that is still joinable ends the process.
    if (m_pState)
        joinThreads();
}

// The returned factory is not counted in m_nHeld; holdClassFactory is the counting form. result
// may be null and is written only once a factory was obtained.
nxatlCComPtr<nxIClassFactory> CZelHostedModule::classFactory(const tag_nxGUID& clsid,
                                                             const std::string& what,
                                                             nxRESULT* result) const {
    const std::shared_lock lock(m_pState->m_useLock);
    if (!isLoaded())
        throw CZelHostError("the module " + zelSafeEcho(path()) + " is unloaded");
    nxatlCComPtr<nxIClassFactory> factory;
    const nxRESULT found =
        m_entryPoints.m_pfnGetClassObject(clsid, IID_nxIClassFactory, outPointer(factory));
    requireZelSuccess(found, std::string(kNxDllGetClassObject) + " for " + what);
    if (!factory)
        throw CZelHostError(std::string(kNxDllGetClassObject) + " for " + what +
                            " gave no factory");
    if (result)
        *result = found;
    return factory;
}

CZelHeldFactory CZelHostedModule::holdClassFactory(const tag_nxGUID& clsid,
                                                   const std::string& what) const {
    nxatlCComPtr<nxIClassFactory> factory = classFactory(clsid, what);
    // Counted before the pointer leaves the shared lock's reach: the count
    // and the module's own reference keep an unload away from here on.
    m_pState->m_nHeld.fetch_add(1);
    return CZelHeldFactory(this, factory.detach());
}

void CZelHostedModule::releaseHeld(nxIClassFactory* factory) const noexcept {
    {
        const std::shared_lock lock(m_pState->m_useLock);
        factory->Release();
    }
    // Lowered only after Release, so tryUnload cannot read zero while the module's code still has
    // to run for this factory.
    m_pState->m_nHeld.fetch_sub(1);
}

std::shared_lock<std::shared_mutex> CZelHostedModule::useLock() const {
    return std::shared_lock(m_pState->m_useLock);
}

void CZelHostedModule::startThread(std::function<void()> work) {
    CZelSharedState& state = *m_pState;
    // Under the use lock, so that no thread is added while an unload decides.
    const std::shared_lock use(state.m_useLock);
    if (!isLoaded())
        throw CZelHostError("the module " + zelSafeEcho(path()) + " is unloaded");
    const std::lock_guard lock(state.m_threadsLock);
    // Counted before the thread exists, so no started thread goes uncounted; the outer catch takes
    // the count back when none could be started.
    state.m_nRunningThreads.fetch_add(1);
    try {
        state.m_threads.emplace_back([&state, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // The work's own failure is its caller's to report.
            }
            state.m_nRunningThreads.fetch_sub(1);
        });
    } catch (...) {
        state.m_nRunningThreads.fetch_sub(1);
        throw;
    }
}

void CZelHostedModule::joinThreads() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_pState->m_threadsLock);
        // Swapped out under the lock and joined without it, so a long wait does not block
        // startThread; a second call finds the list empty.
        threads.swap(m_pState->m_threads);
    }
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

long CZelHostedModule::heldReferences() const noexcept {
    return m_pState->m_nHeld.load();
}

void CZelHostedModule::requireUnloadable(const std::string& released) const {
    const std::shared_lock lock(m_pState->m_useLock);
    if (!isLoaded())
        throw CZelHostError("the module " + zelSafeEcho(path()) + " is unloaded");
    const nxRESULT answer = m_entryPoints.m_pfnCanUnloadNow();
    if (answer != S_OK) {
        throw CZelHostError(std::string(kNxDllCanUnloadNow) + " answers " + zelResultText(answer) +
                            " although " + released);
    }
}

bool CZelHostedModule::holdsNothing(CZelUnloadAnswer& answer) {
    CZelSharedState& state = *m_pState;
    answer.m_nHostReferences = state.m_nHeld.load();
    answer.m_nHostThreads = state.m_nRunningThreads.load();
    if (answer.m_nHostReferences > 0 || answer.m_nHostThreads > 0) {
        answer.m_result = S_FALSE;
        answer.m_reason = "the host still holds " + std::to_string(answer.m_nHostReferences) +
                          " class factory reference(s) and runs " +
                          std::to_string(answer.m_nHostThreads) + " thread(s) of its own";
        return false;
    }
    // Every thread has returned from its work; what is left of them runs no
    // code that the module's unload could pull away.
    joinThreads();
    return true;
}

CZelUnloadAnswer CZelHostedModule::tryUnloadShared(const CZelHostedModule& other) {
    const std::unique_lock lock(m_pState->m_useLock);
    CZelUnloadAnswer answer;
    if (!isLoaded() || !holdsNothing(answer))
        return answer;
    if (!m_library.sharesMappingWith(other.m_library)) {
        answer.m_result = E_FAIL;
        answer.m_reason = "the module's mapping is not shared";
        return answer;
    }
    m_entryPoints = {};
    if (!m_library.closeSharedHandle()) {
        answer.m_result = E_FAIL;
        answer.m_reason = m_library.lastError();
    }
    return answer;
}

CZelUnloadAnswer CZelHostedModule::tryUnload() {
    const std::unique_lock lock(m_pState->m_useLock);
    CZelUnloadAnswer answer;
    if (!isLoaded() || !holdsNothing(answer))
        return answer;
    const nxRESULT canUnload = m_entryPoints.m_pfnCanUnloadNow();
    if (canUnload != S_OK) {
        answer.m_result = canUnload;
        answer.m_reason = std::string(kNxDllCanUnloadNow) + " answers " + zelResultText(canUnload) +
                          ": an object, a class factory or a server lock of the module is still "
                          "in use";
        return answer;
    }
    m_entryPoints = {};
    if (!m_library.close()) {
        answer.m_result = E_FAIL;
        answer.m_reason = m_library.lastError();
    }
    return answer;
}

void CZelHostedModule::unload() {
    // Joined before tryUnload takes the lock exclusively: running threads would make it refuse
    // instead of wait.
    joinThreads();
    const CZelUnloadAnswer answer = tryUnload();
    // The entry points are no longer to be called either way.
    m_entryPoints = {};
    if (answer.m_result != S_OK) {
        throw CZelHostError("the module " + zelSafeEcho(m_library.path()) +
                            " was not unloaded: " + answer.m_reason);
    }
}

}  // namespace nxzel::host
