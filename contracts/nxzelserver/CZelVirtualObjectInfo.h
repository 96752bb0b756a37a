// What the framework knows of a stored object before it is read.
#pragma once

#include "nxzelclient/CZelString.h"
#include "zelPlatformApi.h"

namespace nxzel {

class ZEL_PLATFORM_API CZelVirtualObjectInfo {
  public:
    CZelVirtualObjectInfo(CZelString className, CZelString objectId);
    CZelVirtualObjectInfo(const CZelVirtualObjectInfo&);
    CZelVirtualObjectInfo& operator=(const CZelVirtualObjectInfo&);
    virtual ~CZelVirtualObjectInfo();

    // The framework class name of the object that this information describes.
    virtual const CZelString getClassName() const;
    virtual const CZelString getObjectId() const;

  private:
    CZelString m_className;
    CZelString m_objectId;
};

}  // namespace nxzel
