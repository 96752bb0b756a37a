// Trace lines of the storage plugins: topic "ZEL", written only when their level is enabled.
#pragma once

#include "tavo/TdTrace.h"

// Every trace point calls the check: through the global offset table
// directly, without a jump through the procedure linkage table (its
// relocation is bound when the module loads, not at the first call), where
// the compiler knows how.
#if __has_attribute(noplt)
ZEL_PLATFORM_API int TdCheckLevelF(int level) __attribute__((noplt));
#endif

// Level 1: caught exceptions; 3: entry, construction, destruction and plain
// failures; 4: the XML text of an object just read. A line is written exactly
// when TdCheckLevelF answers non-zero for its level: the runtime library's
// gate decides, so the plugins rely on nothing of it but TdCheckLevelF and
// tderrorFunc (one call through the PLT per trace point while tracing is off).
#define ZEL_PLUGIN_TRACE(level, ...)                     \
    do {                                                 \
        if (TdCheckLevelF(level)) {                      \
            tderrorFunc("ZEL", (level), 0, __VA_ARGS__); \
        }                                                \
    } while (0)
