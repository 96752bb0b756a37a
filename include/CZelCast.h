// A holder of an object's base interface that asks the object for its other interfaces.
#pragma once

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Holds one object's base interface without owning a reference to it: the
// object must outlive the holder. A small value; the module exports the
// assignment.
class ZEL_PLATFORM_API CZelCast {
  public:
    explicit CZelCast(nxIUnknown* value = nullptr) noexcept : m_value(value) {}
    CZelCast(const CZelCast&) = default;
    // Copies the held pointer.
    CZelCast& operator=(const CZelCast& other);

    nxIUnknown* get() const noexcept { return m_value; }

    // The object's interface iid, owning the one reference that
    // QueryInterface added; null when nothing is held or the object does not
    // offer it.
    template <class I>
    nxatlCComPtr<I> query(const tag_nxGUID& iid) const {
        nxatlCComPtr<I> result;
        if (m_value != nullptr) {
            void* out = nullptr;
            if (NX_SUCCEEDED(m_value->QueryInterface(iid, &out)) && out != nullptr)
                result.attach(static_cast<I*>(out));
        }
        return result;
    }

  private:
    nxIUnknown* m_value;
};

}  // namespace nxzel
