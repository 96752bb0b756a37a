// The class-factory interface handed out by a component module.
#pragma once

#include "nxsrvis/nxIUnknown.h"

// {00000001-0000-0000-C000-000000000046}
inline constexpr tag_nxGUID IID_nxIClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class nxIClassFactory : public nxIUnknown {
  public:
    // Creates an object. A non-null pUnkOuter asks for an aggregate and then
    // riid must be IID_nxIUnknown. *ppv is set to null before any work.
    virtual nxRESULT CreateInstance(nxIUnknown* pUnkOuter, const tag_nxGUID& riid, void** ppv) = 0;
    // Raises (true) or lowers (false) the module's lock count by one.
    virtual nxRESULT LockServer(bool lock) = 0;

  protected:
    ~nxIClassFactory() = default;
};
