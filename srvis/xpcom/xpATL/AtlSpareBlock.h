// The spare block of a component class: the memory of its last destroyed object, kept for the
// next object of that class.
#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdint>
#include <new>

// Holds at most one block of sizeof(T) bytes, from ::operator new, for the
// next object of the final class T; a block given while one is held goes
// back to ::operator delete at once, so the class keeps no more than one
// object's memory beyond its live objects.
//
// Any thread may take and give. A block passes from the thread that gives it
// to the thread that takes it with release and acquire ordering, so the
// destroyed object's writes come before the new object's. No next pointer is
// kept in a block, so a block taken and given back between another thread's
// look and its exchange is still the right block to take.
//
// A block that waits is poisoned for the address sanitizer, so a use after
// Release is still reported. The destructor (static destruction: when the
// module unloads or the program ends) hands the spare to ::operator delete
// and closes the holder: a block given after that is freed at once.
template <class T>
class nxatlCComSpareBlock {
  public:
    constexpr nxatlCComSpareBlock() noexcept = default;
    nxatlCComSpareBlock(const nxatlCComSpareBlock&) = delete;
    nxatlCComSpareBlock& operator=(const nxatlCComSpareBlock&) = delete;
    ~nxatlCComSpareBlock() {
        void* p = m_pBlock.exchange(closed(), std::memory_order_acquire);
        if (p != nullptr && p != closed()) {
            ASAN_UNPOISON_MEMORY_REGION(p, sizeof(T));
            ::operator delete(p);
        }
    }

    // The spare, now the caller's, or else a new block from the non-throwing
    // ::operator new; null when there is neither.
    void* take() noexcept {
        void* p = m_pBlock.load(std::memory_order_relaxed);
        if (p != nullptr && p != closed() &&
            m_pBlock.compare_exchange_strong(p, nullptr, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            ASAN_UNPOISON_MEMORY_REGION(p, sizeof(T));
            return p;
        }
        return ::operator new(sizeof(T), std::nothrow);
    }

    // Keeps p, a block of a destroyed T, as the spare, or frees it when a
    // spare is held already.
    void give(void* p) noexcept {
        if (m_pBlock.load(std::memory_order_relaxed) == nullptr) {
            // Poisoned before it is published: once it is, another thread
            // may take and unpoison it.
            ASAN_POISON_MEMORY_REGION(p, sizeof(T));
            void* expected = nullptr;
            if (m_pBlock.compare_exchange_strong(expected, p, std::memory_order_release,
                                                 std::memory_order_relaxed))
                return;
            ASAN_UNPOISON_MEMORY_REGION(p, sizeof(T));
        }
        ::operator delete(p);
    }

  private:
    // Marks a holder whose destructor has run.
    static void* closed() noexcept { return reinterpret_cast<void*>(std::uintptr_t{1}); }

    std::atomic<void*> m_pBlock{nullptr};
};
