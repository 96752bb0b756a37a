// The floors that the module's paths are measured against: the same work without the module's
// layer, out of the compiler's sight so that none of it is optimised away.
#pragma once

#include <cstddef>

#include <benchmark/benchmark.h>

namespace nxzel::bench {

// A function that does nothing, compiled in its own translation unit so that
// the call stays a call.
void zelEmptyCall() noexcept;

// The count that safe unloading needs, as a competent engineer keeps it for
// objects made on many threads: each thread's own plain count, raised by
// every object made on the thread and lowered by every one released there
// (the unloading check would add the threads' counts up).
inline thread_local long t_nZelFloorModuleCount = 0;

// An object behind an interface: one virtual call, a query that hands out a
// reference (its plain count up by one, as a single-thread object root
// counts), and Release, which destroys it when the count reaches 0.
class IZelFloorObject {
  public:
    virtual void* call() noexcept = 0;
    virtual void* query() noexcept = 0;
    virtual unsigned long AddRef() noexcept = 0;
    virtual unsigned long Release() noexcept = 0;

  protected:
    ~IZelFloorObject() = default;
};

// Each thread's pool of Size-byte blocks: the memory of the last object
// released on the thread, kept for its next one (one block at most, as the
// module keeps), else the heap.
template <std::size_t Size>
struct CZelFloorPool {
    static inline thread_local void* t_pSpare = nullptr;

    static void* take() {
        if (void* p = t_pSpare) {
            t_pSpare = nullptr;
            return p;
        }
        return ::operator new(Size);
    }
    static void give(void* p) noexcept {
        if (t_pSpare == nullptr) {
            t_pSpare = p;
            return;
        }
        ::operator delete(p);
    }
};

// An object of Size bytes in all (its table pointer and count included), like
// the object it stands for, in its thread's pool.
template <std::size_t Size>
class CZelFloorObject final : public IZelFloorObject {
  public:
    CZelFloorObject() noexcept { ++t_nZelFloorModuleCount; }
    ~CZelFloorObject() { --t_nZelFloorModuleCount; }

    static void* operator new(std::size_t) { return CZelFloorPool<Size>::take(); }
    static void operator delete(void* p) noexcept { CZelFloorPool<Size>::give(p); }

    void* call() noexcept override { return this; }
    void* query() noexcept override {
        ++m_nRef;
        return this;
    }
    unsigned long AddRef() noexcept override { return ++m_nRef; }
    unsigned long Release() noexcept override {
        const unsigned long count = --m_nRef;
        if (count == 0)
            delete this;
        return count;
    }

  private:
    static_assert(Size > sizeof(void*) + sizeof(unsigned long));
    unsigned long m_nRef = 1;
    char m_payload[Size - sizeof(void*) - sizeof(unsigned long)] = {};
};

// An object whose call() returns itself; lives for the program.
IZelFloorObject& zelFloorObject();

// The pointer as the compiler must take it: it can no longer see which
// object it points to, so calls through it stay virtual calls.
template <class T>
T* zelOpaque(T* pointer) {
    benchmark::DoNotOptimize(pointer);
    return pointer;
}

}  // namespace nxzel::bench
