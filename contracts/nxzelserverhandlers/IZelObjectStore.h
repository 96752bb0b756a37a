// Where management objects are kept, and the reference through which a plugin reaches it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "veskx/CObj.h"

namespace nxzel {

// {0B9E7D31-64A2-4C5F-8E13-7A6B5C4D3E2F}
inline constexpr tag_nxGUID IID_IZelObjectStore = {
    0x0B9E7D31, 0x64A2, 0x4C5F, {0x8E, 0x13, 0x7A, 0x6B, 0x5C, 0x4D, 0x3E, 0x2F}};
// {D47C2A90-1E3B-4B6D-A5F8-93C2B1A0F4E7}
inline constexpr tag_nxGUID IID_IZelObjectStoreRef = {
    0xD47C2A90, 0x1E3B, 0x4B6D, {0xA5, 0xF8, 0x93, 0xC2, 0xB1, 0xA0, 0xF4, 0xE7}};

// Objects are identified by class name and identifier.
class IZelObjectStore : public nxIUnknown {
  public:
    // Writes the object, replacing a stored one with the same class and
    // identifier. A write that cannot be made throws CZelException
    // (eZelStoreFailure, eZelInvalidArgument for an object without class or
    // identifier) and leaves what was stored untouched; it never reports
    // failure through the result, which is S_OK.
    virtual nxRESULT updateObject(veskx::CObj& object) = 0;
    // S_OK when removed, S_FALSE when no such object is stored. Throws
    // CZelException (eZelStoreFailure) when the store cannot be changed.
    virtual nxRESULT removeObject(const veskx::CObj& object) = 0;
    virtual std::optional<veskx::CObj> findObject(const std::string& className,
                                                  const std::string& id) = 0;
    // Every stored object, ordered by class name, then identifier.
    virtual std::vector<veskx::CObj> listObjects() = 0;

  protected:
    ~IZelObjectStore() = default;
};

// The plugin's handle on the store: the accessor returns the store to use
// for one request.
class IZelObjectStoreRef : public nxIUnknown {
  public:
    virtual nxatlCComPtr<IZelObjectStore> getStore() = 0;

  protected:
    ~IZelObjectStoreRef() = default;
};

}  // namespace nxzel
