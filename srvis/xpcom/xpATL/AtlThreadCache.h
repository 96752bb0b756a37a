// The per-thread spare memory and lock-count shards of the module's object wrappers.
#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// Blocks are kept by size: a wrapper of up to kNXAtlSpareMaxSize bytes takes
// and gives blocks of its size rounded up to kNXAtlSpareGrain, so classes of
// one rounded size share a slot. Larger wrappers go to the heap every time.
inline constexpr std::size_t kNXAtlSpareGrain = 16;
inline constexpr std::size_t kNXAtlSpareMaxSize = 256;
inline constexpr std::size_t kNXAtlSpareSlots = kNXAtlSpareMaxSize / kNXAtlSpareGrain;

// One thread's part of the module's shared state, on cache lines of its own.
//
// m_nLocks is this thread's share of the module lock count: the object
// wrappers made and destroyed on the thread raise and lower it (an object made
// here and released elsewhere leaves +1 here and -1 there). Only the owning
// thread writes it, with a plain load and a release store, so no thread waits
// for another's cache line; NXAtlThreadLockCount sums the shares.
//
// m_pSpare holds at most one block per size slot, from ::operator new, for
// the thread's next object of that size; a block given while the slot is
// full goes back to ::operator delete. Only the owning thread touches the
// slots, except the registry when it drains the cache (the owner's exit, or
// the registry closing), under the registry's mutex. Waiting blocks are
// poisoned for the address sanitizer.
struct alignas(64) nxatlCComThreadCache {
    std::atomic<std::int64_t> m_nLocks{0};
    void* m_pSpare[kNXAtlSpareSlots] = {};
    // The registry's list, under its mutex.
    nxatlCComThreadCache* m_pPrev = nullptr;
    nxatlCComThreadCache* m_pNext = nullptr;
};

// The calling thread's cache; null until its first use (hidden, trivially
// destructible: nothing runs for it at thread exit and nothing keeps the
// module loaded for it). Declared hidden as well as defined so, so that the
// fast paths reach it without the global offset table.
extern thread_local constinit __attribute__((visibility("hidden")))
nxatlCComThreadCache* t_pNXAtlThreadCache;
// Set once the registry has closed (NXAtlThreadCacheClose): caches are gone,
// blocks go straight to the heap and counts to the module record. Hidden, as
// the cache pointer, and on a cache line of its own: every creation and
// release on every thread reads it, so nothing that is written (the
// registry's mutex, the module record's count) may share its line (aligned
// where it is defined).
extern constinit __attribute__((visibility("hidden"))) std::atomic<bool> g_bNXAtlThreadCacheClosed;

// The calling thread's cache, registered on first use: the registry lists it,
// and a thread-specific key drains it when the thread ends. Null once the
// registry has closed or when no cache can be made (memory, keys exhausted).
nxatlCComThreadCache* NXAtlThreadCacheRegister() noexcept;

inline nxatlCComThreadCache* NXAtlThreadCache() noexcept {
    nxatlCComThreadCache* pCache = t_pNXAtlThreadCache;
    if (pCache != nullptr && !g_bNXAtlThreadCacheClosed.load(std::memory_order_relaxed)) [[likely]]
        return pCache;
    return NXAtlThreadCacheRegister();
}

// The slot of a wrapper of Size bytes and the size of its blocks.
template <std::size_t Size>
inline constexpr std::size_t kNXAtlSpareSlot = (Size + kNXAtlSpareGrain - 1) / kNXAtlSpareGrain - 1;
template <std::size_t Size>
inline constexpr std::size_t kNXAtlSpareBlockSize =
    (Size + kNXAtlSpareGrain - 1) / kNXAtlSpareGrain* kNXAtlSpareGrain;

// Adds nDelta to the calling thread's share of the lock count (cache given,
// owner only) or, without a cache, to the module record.
void NXAtlThreadLockFallback(std::int32_t nDelta) noexcept;
inline void NXAtlThreadShareAdd(nxatlCComThreadCache* pCache, std::int32_t nDelta) noexcept {
    pCache->m_nLocks.store(pCache->m_nLocks.load(std::memory_order_relaxed) + nDelta,
                           std::memory_order_release);
}

// A new block of nSize bytes from the non-throwing ::operator new with the
// wrapper's lock unit on pCache (the calling thread's cache, or null: the
// module record); null and no unit when there is no memory. Out of line, so
// that the spare-block path keeps nothing across a call.
void* NXAtlSpareTakeNew(nxatlCComThreadCache* pCache, std::size_t nSize) noexcept;
// Gives p back to ::operator delete with its lock unit, off pCache (the
// calling thread's cache, or null: the module record). Out of line.
void NXAtlSpareGiveBack(nxatlCComThreadCache* pCache, void* p) noexcept;

// The memory of a new wrapper of Size bytes, with the wrapper's lock unit:
// the calling thread's spare block of that size when there is one, now the
// caller's, or else a new block from the non-throwing ::operator new; null
// (and no unit) when there is neither. The unit is counted with the memory,
// so it covers the whole life of the object, its destructor included.
template <std::size_t Size>
inline void* NXAtlSpareTake() noexcept {
    nxatlCComThreadCache* pCache = NXAtlThreadCache();
    if constexpr (Size <= kNXAtlSpareMaxSize) {
        if (pCache != nullptr) [[likely]] {
            void* p = pCache->m_pSpare[kNXAtlSpareSlot<Size>];
            if (p != nullptr) [[likely]] {
                pCache->m_pSpare[kNXAtlSpareSlot<Size>] = nullptr;
                ASAN_UNPOISON_MEMORY_REGION(p, kNXAtlSpareBlockSize<Size>);
                NXAtlThreadShareAdd(pCache, 1);
                return p;
            }
        }
        return NXAtlSpareTakeNew(pCache, kNXAtlSpareBlockSize<Size>);
    } else {
        return NXAtlSpareTakeNew(pCache, Size);
    }
}

// Takes back p, the memory of a destroyed wrapper of Size bytes (from
// NXAtlSpareTake on any thread), and its lock unit: the calling thread's
// spare of that size when its slot is free, else back to ::operator delete.
template <std::size_t Size>
inline void NXAtlSpareGive(void* p) noexcept {
    nxatlCComThreadCache* pCache = NXAtlThreadCache();
    if constexpr (Size <= kNXAtlSpareMaxSize) {
        if (pCache != nullptr) [[likely]] {
            void*& slot = pCache->m_pSpare[kNXAtlSpareSlot<Size>];
            if (slot == nullptr) [[likely]] {
                NXAtlThreadShareAdd(pCache, -1);
                ASAN_POISON_MEMORY_REGION(p, kNXAtlSpareBlockSize<Size>);
                slot = p;
                return;
            }
        }
    }
    NXAtlSpareGiveBack(pCache, p);
}

// The sum of every thread's share, those of ended threads included. Exact
// when no thread changes its share meanwhile. Any thread.
std::int64_t NXAtlThreadLockCount() noexcept;

// Drains every registered cache (its blocks back to ::operator delete, its
// share into the sum), forgets the thread-specific key and closes the
// registry: later calls keep no blocks and register no caches. Run by the
// registry's static destructor when the module unloads or the program ends;
// no other thread may be inside the module then (the unload rule), and no
// thread that used the module may be ending while it runs.
void NXAtlThreadCacheClose() noexcept;

// The blocks the registered caches hold, for tests. Any thread.
std::size_t NXAtlThreadCacheHeldBlocks() noexcept;
