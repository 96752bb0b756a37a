// The plugin's handle on a store.
#pragma once

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace nxzel {

// A new reference that holds one reference on store (not null) and hands
// out that store on every request.
__attribute__((visibility("hidden"))) nxatlCComPtr<IZelObjectStoreRef> CreateZelObjectStoreRef(
    nxatlCComPtr<IZelObjectStore> store);

}  // namespace nxzel
