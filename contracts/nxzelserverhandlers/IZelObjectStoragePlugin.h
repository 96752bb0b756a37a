// The storage-plugin interface through which the framework reads, writes and removes objects.
#pragma once

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "veskx/CObj.h"

namespace nxzel {

// {1D8263CA-3572-43E3-A486-DC71C1559689}
inline constexpr tag_nxGUID IID_IZelObjectStoragePlugin = {
    0x1D8263CA, 0x3572, 0x43E3, {0xA4, 0x86, 0xDC, 0x71, 0xC1, 0x55, 0x96, 0x89}};

// The slots are exactly these, in this order: the three of nxIUnknown, then
// setZelFramework, getObject, updateObject, deleteObject. No destructor.
//
// Reporting arguments: errorCode and errorText are written on failure;
// details is filled after a failed read or removal. The arguments named
// unused* belong to the framework's calling convention; plugins neither read
// nor write them.
class IZelObjectStoragePlugin : public nxIUnknown {
  public:
    virtual int setZelFramework(const nxatlCComPtr<IZelFramework>& framework) = 0;

    // Reads the stored object into result (which owns the new object's
    // reference on success).
    virtual int getObject(const veskx::CObj& stored, CZelVirtualObjectInfo*& info,
                          nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                          CZelString& unusedErrorParams, CZelString& details,
                          CZelString& errorText) = 0;
    // Writes the framework object to the store.
    virtual int updateObject(const nxatlCComPtr<IZelObject>& object, unsigned long& errorCode,
                             CZelString& unusedErrorParams, CZelString& unusedDetails,
                             CZelString& errorText) = 0;
    // Removes the stored object.
    virtual int deleteObject(const veskx::CObj& stored, unsigned long& errorCode,
                             CZelString& unusedErrorParams, CZelString& details,
                             CZelString& errorText) = 0;

  protected:
    ~IZelObjectStoragePlugin() = default;
};

}  // namespace nxzel
