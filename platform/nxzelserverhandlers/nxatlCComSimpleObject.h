// Identity and atomic reference counting for the library's own one-interface objects.
#pragma once

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComObjectRoot.h"

namespace nxzel {

// Derived (final) implements Interface, whose identifier is Iid. Count 0
// after construction; the creator wraps the new object in an nxatlCComPtr,
// which takes the first reference, and the last Release destroys it.
// AddRef and Release may come from any thread.
template <class Derived, class Interface, const tag_nxGUID& Iid>
class nxatlCComSimpleObject : public nxatlCComObjectRootEx<nxatlCComMultiThreadModel>,
                              public Interface {
  public:
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_nxIUnknown) && !(riid == Iid))
            return E_NOINTERFACE;
        Interface* self = this;
        self->AddRef();
        *ppv = self;
        return S_OK;
    }
    unsigned long AddRef() override { return InternalAddRef(); }
    unsigned long Release() override {
        unsigned long n = InternalRelease();
        if (n == 0)
            delete static_cast<Derived*>(this);
        return n;
    }

  protected:
    nxatlCComSimpleObject() = default;
    ~nxatlCComSimpleObject() = default;
};

}  // namespace nxzel
