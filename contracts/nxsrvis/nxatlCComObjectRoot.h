// Reference-count roots of the component objects, in two thread models.
#pragma once

#include <atomic>

#include "nxsrvis/nxIUnknown.h"
#include "zelPlatformApi.h"

// Plain count: one object must be used by one thread at a time.
struct nxatlCComSingleThreadModel {};
// Atomic count: AddRef and Release may come from any thread.
struct nxatlCComMultiThreadModel {};

// The one pointer-wide field of an object root: the reference count of a
// standalone object, or, in a contained part of an aggregate, the outer
// object's base interface. The component wrappers read and write it
// directly as well as through InternalAddRef and InternalRelease.
class ZEL_PLATFORM_API nxatlCComObjectRootBase {
  public:
    union {
        long m_dwRef;
        nxIUnknown* m_pOuterUnknown;
    };

  protected:
    nxatlCComObjectRootBase() noexcept : m_dwRef(0) {}
};
static_assert(sizeof(nxatlCComObjectRootBase) == sizeof(void*));
static_assert(std::atomic_ref<long>::required_alignment <= alignof(long),
              "the count of an object root must be usable as an atomic in place");

template <class ThreadModel>
class nxatlCComObjectRootEx;

// Count 0 after construction; InternalAddRef and InternalRelease return the
// new count, and the caller destroys the object when it reaches 0.
//
// The members are inline, so that a count change in an object of another
// library or module is a plain or atomic instruction where it is used, not a
// call into this library. The component-services library still exports an
// out-of-line copy of each of them, for callers built against a declaration
// without the definitions.
template <>
class ZEL_PLATFORM_API nxatlCComObjectRootEx<nxatlCComSingleThreadModel>
    : public nxatlCComObjectRootBase {
  public:
    nxatlCComObjectRootEx() noexcept;
    // NOLINTNEXTLINE(performance-trivially-destructible): exported out of line too
    ~nxatlCComObjectRootEx();
    unsigned long InternalAddRef() noexcept { return static_cast<unsigned long>(++m_dwRef); }
    unsigned long InternalRelease() noexcept { return static_cast<unsigned long>(--m_dwRef); }
};

inline nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::nxatlCComObjectRootEx() noexcept =
    default;
inline nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::~nxatlCComObjectRootEx() = default;

// The same with an atomic count, safe for concurrent callers.
template <>
class ZEL_PLATFORM_API nxatlCComObjectRootEx<nxatlCComMultiThreadModel>
    : public nxatlCComObjectRootBase {
  public:
    nxatlCComObjectRootEx() noexcept;
    // NOLINTNEXTLINE(performance-trivially-destructible): exported out of line too
    ~nxatlCComObjectRootEx();
    unsigned long InternalAddRef() noexcept {
        // Taking a reference needs no ordering: the caller already holds one.
        return static_cast<unsigned long>(
            std::atomic_ref<long>(m_dwRef).fetch_add(1, std::memory_order_relaxed) + 1);
    }
    unsigned long InternalRelease() noexcept {
        // Release publishes this thread's writes to the object; the thread
        // that reaches 0 acquires all of them before it destroys the object.
        return static_cast<unsigned long>(
            std::atomic_ref<long>(m_dwRef).fetch_sub(1, std::memory_order_acq_rel) - 1);
    }
};

inline nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::nxatlCComObjectRootEx() noexcept = default;
inline nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::~nxatlCComObjectRootEx() = default;
