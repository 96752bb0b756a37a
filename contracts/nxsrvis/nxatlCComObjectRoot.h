// Reference-count roots of the component objects, in two thread models.
#pragma once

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

template <class ThreadModel>
class nxatlCComObjectRootEx;

// Count 0 after construction; InternalAddRef and InternalRelease return the
// new count, and the caller destroys the object when it reaches 0.
template <>
class ZEL_PLATFORM_API nxatlCComObjectRootEx<nxatlCComSingleThreadModel>
    : public nxatlCComObjectRootBase {
  public:
    nxatlCComObjectRootEx() noexcept;
    // NOLINTNEXTLINE(performance-trivially-destructible): exported, so defined out of line
    ~nxatlCComObjectRootEx();
    unsigned long InternalAddRef() noexcept;
    unsigned long InternalRelease() noexcept;
};

// The same with an atomic count, safe for concurrent callers.
template <>
class ZEL_PLATFORM_API nxatlCComObjectRootEx<nxatlCComMultiThreadModel>
    : public nxatlCComObjectRootBase {
  public:
    nxatlCComObjectRootEx() noexcept;
    // NOLINTNEXTLINE(performance-trivially-destructible): exported, so defined out of line
    ~nxatlCComObjectRootEx();
    unsigned long InternalAddRef() noexcept;
    unsigned long InternalRelease() noexcept;
};
