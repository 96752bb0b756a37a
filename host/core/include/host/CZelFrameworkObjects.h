// The framework object that stands for a management object on its way to a storage plugin.
#pragma once

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// A new framework object (framework.createObject of the object's class)
// holding the object's identifier as its meta information "id" and each of
// its attributes as a field, in order, every byte kept. The caller owns the
// one reference. Throws the framework's CZelException for a class it does
// not know (eZelUnknownClass) or a field it refuses; nothing is kept then.
nxatlCComPtr<IZelObject> makeZelFrameworkObject(IZelFramework& framework,
                                                const veskx::CObj& object);

}  // namespace nxzel::host
