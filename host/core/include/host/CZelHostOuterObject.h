// An outer object of the host's own that aggregates one storage plugin.
#pragma once

#include <atomic>

#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"

namespace nxzel::host {

// Keeps the inner object's base interface and answers two identifiers:
// nxIUnknown with itself, IZelObjectStoragePlugin by asking the inner object,
// whose contained part then counts its references on this object. Every
// other identifier gets E_NOINTERFACE. Destroyed by its last Release, which
// releases the inner object and so destroys the aggregate.
class CZelHostOuterObject final : public nxIUnknown {
  public:
    // Creates an outer object and, through the factory, the aggregate inside
    // it. On success outer holds the one reference to the new outer object.
    // On failure returns the factory's result (or E_OUTOFMEMORY), outer is
    // left null and nothing stays alive.
    static nxRESULT create(nxIClassFactory& factory, nxatlCComPtr<nxIUnknown>& outer);

    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override;
    unsigned long AddRef() override;
    unsigned long Release() override;

    CZelHostOuterObject(const CZelHostOuterObject&) = delete;
    CZelHostOuterObject& operator=(const CZelHostOuterObject&) = delete;

  private:
    CZelHostOuterObject() = default;
    ~CZelHostOuterObject() = default;

    std::atomic<unsigned long> m_nRef{0};
    nxatlCComPtr<nxIUnknown> m_pInner;
};

}  // namespace nxzel::host
