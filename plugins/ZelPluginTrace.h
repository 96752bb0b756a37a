// Trace lines of the storage plugins: topic "ZEL", written only when their level is enabled.
#pragma once

#include "tavo/TdTrace.h"

// Level 1: caught exceptions; 3: entry, construction, destruction and plain
// failures; 4: the XML text of an object just read.
#define ZEL_PLUGIN_TRACE(level, ...)                     \
    do {                                                 \
        if (TdCheckLevel(level)) {                       \
            tderrorFunc("ZEL", (level), 0, __VA_ARGS__); \
        }                                                \
    } while (0)
