// The registry of the threads' caches: registration, the drain at thread exit and at close, the
// summed lock count.
#include "srvis/xpcom/xpATL/AtlThreadCache.h"

#include <pthread.h>

#include <mutex>

#include "srvis/xpcom/xpATL/Atlbase.h"

constinit thread_local nxatlCComThreadCache* t_pNXAtlThreadCache = nullptr;
alignas(64) constinit std::atomic<bool> g_bNXAtlThreadCacheClosed{false};

namespace {

// Every registered cache, and what ended threads left of the lock count.
// All fields under m_mutex.
struct nxatlCThreadCacheRegistry {
    std::mutex m_mutex;
    nxatlCComThreadCache* m_pHead = nullptr;
    std::int64_t m_nRetiredLocks = 0;
    pthread_key_t m_key = 0;
    bool m_bKeyMade = false;
    // No key could be made: threads count on the module record, blocks go
    // to the heap.
    bool m_bUnavailable = false;
};

// On a cache line of its own, off the line of the closed flag, which every
// creation reads.
alignas(64) constinit nxatlCThreadCacheRegistry g_registry;

// Frees the cache's blocks and keeps its share of the lock count; the
// registry's mutex is held.
void retire(nxatlCComThreadCache* pCache) noexcept {
    for (std::size_t nSlot = 0; nSlot < kNXAtlSpareSlots; ++nSlot) {
        void*& p = pCache->m_pSpare[nSlot];
        if (p != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(p, (nSlot + 1) * kNXAtlSpareGrain);
            ::operator delete(p);
            p = nullptr;
        }
    }
    g_registry.m_nRetiredLocks += pCache->m_nLocks.load(std::memory_order_acquire);
}

void unlink(nxatlCComThreadCache* pCache) noexcept {
    if (pCache->m_pPrev != nullptr)
        pCache->m_pPrev->m_pNext = pCache->m_pNext;
    else
        g_registry.m_pHead = pCache->m_pNext;
    if (pCache->m_pNext != nullptr)
        pCache->m_pNext->m_pPrev = pCache->m_pPrev;
}

// The thread-specific key's destructor: the ending thread's cache leaves the
// registry. After close the key is gone, so it runs only while the registry
// is open.
void drainAtThreadExit(void* pv) noexcept {
    auto* pCache = static_cast<nxatlCComThreadCache*>(pv);
    {
        std::lock_guard<std::mutex> lock(g_registry.m_mutex);
        if (g_bNXAtlThreadCacheClosed.load(std::memory_order_relaxed))
            return;
        unlink(pCache);
        retire(pCache);
    }
    // Objects released by later thread-exit code of this thread count and
    // keep blocks in a new cache, which this destructor meets again.
    t_pNXAtlThreadCache = nullptr;
    delete pCache;
}

// Closes the registry when the module unloads or the program ends. Defined
// in the component layer, whose static objects are made first and destroyed
// last, so objects released by other static destructors still find it open.
struct nxatlCThreadCacheCloser {
    constexpr nxatlCThreadCacheCloser() noexcept = default;
    ~nxatlCThreadCacheCloser() { NXAtlThreadCacheClose(); }
};
constinit nxatlCThreadCacheCloser g_closer;

}  // namespace

nxatlCComThreadCache* NXAtlThreadCacheRegister() noexcept {
    if (g_bNXAtlThreadCacheClosed.load(std::memory_order_relaxed))
        return nullptr;
    if (t_pNXAtlThreadCache != nullptr)
        return t_pNXAtlThreadCache;

    auto* pCache = new (std::nothrow) nxatlCComThreadCache;
    if (pCache == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_registry.m_mutex);
    if (g_bNXAtlThreadCacheClosed.load(std::memory_order_relaxed) || g_registry.m_bUnavailable) {
        delete pCache;
        return nullptr;
    }
    if (!g_registry.m_bKeyMade) {
        if (pthread_key_create(&g_registry.m_key, drainAtThreadExit) != 0) {
            g_registry.m_bUnavailable = true;
            delete pCache;
            return nullptr;
        }
        g_registry.m_bKeyMade = true;
    }
    if (pthread_setspecific(g_registry.m_key, pCache) != 0) {
        delete pCache;
        return nullptr;
    }
    pCache->m_pNext = g_registry.m_pHead;
    if (g_registry.m_pHead != nullptr)
        g_registry.m_pHead->m_pPrev = pCache;
    g_registry.m_pHead = pCache;
    t_pNXAtlThreadCache = pCache;
    return pCache;
}

void NXAtlThreadLockFallback(std::int32_t nDelta) noexcept {
    nxatlModule.m_nLockCnt.fetch_add(nDelta, std::memory_order_acq_rel);
}

void* NXAtlSpareTakeNew(nxatlCComThreadCache* pCache, std::size_t nSize) noexcept {
    void* p = ::operator new(nSize, std::nothrow);
    if (p != nullptr) {
        if (pCache != nullptr)
            NXAtlThreadShareAdd(pCache, 1);
        else
            NXAtlThreadLockFallback(1);
    }
    return p;
}

void NXAtlSpareGiveBack(nxatlCComThreadCache* pCache, void* p) noexcept {
    if (pCache != nullptr)
        NXAtlThreadShareAdd(pCache, -1);
    else
        NXAtlThreadLockFallback(-1);
    ::operator delete(p);
}

std::int64_t NXAtlThreadLockCount() noexcept {
    std::lock_guard<std::mutex> lock(g_registry.m_mutex);
    std::int64_t nSum = g_registry.m_nRetiredLocks;
    for (const nxatlCComThreadCache* pCache = g_registry.m_pHead; pCache != nullptr;
         pCache = pCache->m_pNext)
        nSum += pCache->m_nLocks.load(std::memory_order_acquire);
    return nSum;
}

void NXAtlThreadCacheClose() noexcept {
    std::lock_guard<std::mutex> lock(g_registry.m_mutex);
    if (g_bNXAtlThreadCacheClosed.load(std::memory_order_relaxed))
        return;
    g_bNXAtlThreadCacheClosed.store(true, std::memory_order_relaxed);
    // Deleted first, so that no thread ending from now on is sent to this
    // module's code, which may be unmapped by then.
    if (g_registry.m_bKeyMade) {
        pthread_key_delete(g_registry.m_key);
        g_registry.m_bKeyMade = false;
    }
    for (nxatlCComThreadCache* pCache = g_registry.m_pHead; pCache != nullptr;) {
        nxatlCComThreadCache* pNext = pCache->m_pNext;
        retire(pCache);
        delete pCache;
        pCache = pNext;
    }
    g_registry.m_pHead = nullptr;
    t_pNXAtlThreadCache = nullptr;
}

std::size_t NXAtlThreadCacheHeldBlocks() noexcept {
    std::lock_guard<std::mutex> lock(g_registry.m_mutex);
    std::size_t nHeld = 0;
    for (const nxatlCComThreadCache* pCache = g_registry.m_pHead; pCache != nullptr;
         pCache = pCache->m_pNext) {
        for (const void* p : pCache->m_pSpare)
            nHeld += p != nullptr ? 1 : 0;
    }
    return nHeld;
}
