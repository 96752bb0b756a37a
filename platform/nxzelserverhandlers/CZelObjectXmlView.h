// The XML view of a framework object.
#pragma once

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObject.h"

namespace nxzel {

// A new view that holds one reference on object (which must not be null)
// and builds the text from the object's state at each getXmlText call.
__attribute__((visibility("hidden"))) nxatlCComPtr<IZelObjectXmlView> CreateZelObjectXmlView(
    nxatlCComPtr<IZelObject> object);

}  // namespace nxzel
