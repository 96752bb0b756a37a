// The base interface of every reference-counted component object.
#pragma once

#include "nxsrvis/nxTypes.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr tag_nxGUID IID_nxIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The slots are exactly these three, in this order, so that a host written in
// C can call them through the table of virtual operations. There is
// deliberately no virtual destructor: objects die by their last Release.
class nxIUnknown {
  public:
    // Sets *ppv to null first; on success *ppv holds one added reference.
    virtual nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) = 0;
    // Return the new reference count.
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

  protected:
    nxIUnknown() = default;
    nxIUnknown(const nxIUnknown&) = default;
    nxIUnknown& operator=(const nxIUnknown&) = default;
    ~nxIUnknown() = default;
};
