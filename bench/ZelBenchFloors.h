// The floors that the module's paths are measured against: the same work without the module's
// layer, out of the compiler's sight so that none of it is optimised away.
#pragma once

#include <atomic>
#include <cstddef>

#include <benchmark/benchmark.h>

namespace nxzel::bench {

// A function that does nothing, compiled in its own translation unit so that
// the call stays a call.
void zelEmptyCall() noexcept;

// The count that safe unloading needs: raised by every object made, lowered
// when it goes.
extern std::atomic<long> g_nZelFloorModuleCount;

// An object behind an interface: one virtual call, and Release, which
// destroys it when its plain count reaches 0.
class IZelFloorObject {
  public:
    virtual void* call() noexcept = 0;
    virtual unsigned long AddRef() noexcept = 0;
    virtual unsigned long Release() noexcept = 0;

  protected:
    ~IZelFloorObject() = default;
};

// Makes objects of one size with a count of 1, each holding one unit of the
// module count until its Release.
class IZelFloorFactory {
  public:
    virtual IZelFloorObject* create() = 0;

  protected:
    ~IZelFloorFactory() = default;
};

// An object of Size bytes in all (its table pointer and count included), like
// the object it stands for.
template <std::size_t Size>
class CZelFloorObject final : public IZelFloorObject {
  public:
    CZelFloorObject() noexcept { g_nZelFloorModuleCount.fetch_add(1, std::memory_order_relaxed); }
    ~CZelFloorObject() { g_nZelFloorModuleCount.fetch_sub(1, std::memory_order_acq_rel); }

    void* call() noexcept override { return this; }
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

template <std::size_t Size>
class CZelFloorFactory final : public IZelFloorFactory {
  public:
    IZelFloorObject* create() override { return new CZelFloorObject<Size>; }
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
