// Marks the module's exported entry points and data.
#pragma once

// The module is compiled with hidden visibility; what it exports carries
// this marker (and is listed in zelStoragePlugin.exports, which the linker's
// version script is made from).
#define ZEL_MODULE_EXPORT __attribute__((visibility("default")))
