// The framework interface handed to each storage plugin.
#pragma once

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace nxzel {

// {5C8B3E21-7F4A-4D9C-B2E6-1A0F9E8D7C6B}
inline constexpr tag_nxGUID IID_IZelFramework = {
    0x5C8B3E21, 0x7F4A, 0x4D9C, {0xB2, 0xE6, 0x1A, 0x0F, 0x9E, 0x8D, 0x7C, 0x6B}};

class IZelFramework : public nxIUnknown {
  public:
    // A new, empty object of the class; the caller owns the reference.
    // Throws CZelException (eZelUnknownClass) for an empty class name.
    virtual nxatlCComPtr<IZelObject> createObject(const CZelString& className) = 0;
    // The framework's context object (may be null); plugins do not use it.
    virtual nxatlCComPtr<nxIUnknown> getContext() = 0;
    // The reference through which plugins reach the store.
    virtual nxatlCComPtr<IZelObjectStoreRef> getStoreRef() = 0;

  protected:
    ~IZelFramework() = default;
};

}  // namespace nxzel
