// Reference counting of the object roots in the single- and multi-thread models.
#include <atomic>

#include "nxsrvis/nxatlCComObjectRoot.h"

static_assert(std::atomic_ref<long>::required_alignment <= alignof(long),
              "the count of an object root must be usable as an atomic in place");

nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::nxatlCComObjectRootEx() noexcept = default;
nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::~nxatlCComObjectRootEx() = default;

unsigned long nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::InternalAddRef() noexcept {
    return static_cast<unsigned long>(++m_dwRef);
}

unsigned long nxatlCComObjectRootEx<nxatlCComSingleThreadModel>::InternalRelease() noexcept {
    return static_cast<unsigned long>(--m_dwRef);
}

nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::nxatlCComObjectRootEx() noexcept = default;
nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::~nxatlCComObjectRootEx() = default;

unsigned long nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::InternalAddRef() noexcept {
    // Taking a reference needs no ordering: the caller already holds one.
    return static_cast<unsigned long>(
        std::atomic_ref<long>(m_dwRef).fetch_add(1, std::memory_order_relaxed) + 1);
}

unsigned long nxatlCComObjectRootEx<nxatlCComMultiThreadModel>::InternalRelease() noexcept {
    // Release publishes this thread's writes to the object; the thread that
    // reaches 0 acquires all of them before it destroys the object.
    return static_cast<unsigned long>(
        std::atomic_ref<long>(m_dwRef).fetch_sub(1, std::memory_order_acq_rel) - 1);
}
