// One write, read and delete through a plugin of the loaded module, checked against its own memory
// store.
#pragma once

#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

namespace zeltest {

// Hands the plugin a framework around a new memory store, writes one object,
// reads it back, deletes it, and deletes it once more (which must fail with
// the removal error and a details text naming the object). Records GoogleTest
// failures; leaves no reference on the plugin behind.
void checkPluginRoundTrip(nxzel::IZelObjectStoragePlugin& plugin);

}  // namespace zeltest
