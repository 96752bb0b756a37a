// Trace output of the runtime services: levels, the line writer and its sink.
#pragma once

#include <atomic>
#include <functional>

#include "zelPlatformApi.h"

// Level L is enabled when 1 <= L <= the enabled level; 0 turns tracing off.
// The enabled level starts from the environment variable ZEL_TRACE_LEVEL (a
// whole number 0..9; anything else leaves tracing off and says so once on
// standard error) and can be changed at any time by TdSetTraceLevel.
// Returns non-zero when lines of this level are written: the gate's answer
// while a gate is set (TdSetTraceGate), else whether the level is enabled.
// Any thread.
ZEL_PLATFORM_API int TdCheckLevelF(int level);

// A replacement of the level check: answers whether lines of a level are
// written, by whatever rule it keeps (a topic, a rate). Any thread may call it.
using TdTraceGate = int (*)(int level);
// Sets the gate that TdCheckLevelF asks from now on and returns the previous
// one; null puts the enabled level back in charge. Any thread.
ZEL_PLATFORM_API TdTraceGate TdSetTraceGate(TdTraceGate gate) noexcept;

// The enabled level that TdCheckLevelF compares with, or a negative value
// while the check must take TdCheckLevelF's own path (before the environment
// has been read, and while a gate is set). Written only by this library;
// others read it through TdCheckLevel.
extern ZEL_PLATFORM_API std::atomic<int> TdEnabledLevel;

// The same answer as TdCheckLevelF, for this library's own hot paths: once
// the level is known and no gate is set, a load and a comparison where it
// is used; the call otherwise. The module relies on TdCheckLevelF alone, so
// that any runtime library offering that operation can stand behind it.
// Any thread.
inline int TdCheckLevel(int level) noexcept {
    const int enabled = TdEnabledLevel.load(std::memory_order_relaxed);
    if (enabled < 0) [[unlikely]]
        return TdCheckLevelF(level);
    // 1 <= level <= enabled: level 0 and below wrap to values no level reaches.
    return static_cast<unsigned>(level) - 1U < static_cast<unsigned>(enabled) ? 1 : 0;
}

// Formats one trace line printf-style and hands it to the sink together with
// its topic and level. The caller checks the level first; this function
// writes whatever it is given. Any thread; lines are never interleaved.
// Never throws: a line that cannot be formatted or written (memory exhausted,
// a sink that throws) is dropped, so tracing cannot fail the code that traces.
ZEL_PLATFORM_API void tderrorFunc(const char* topic, int level, int code, const char* format,
                                  ...) noexcept __attribute__((format(printf, 4, 5)));

ZEL_PLATFORM_API void TdSetTraceLevel(int level);
ZEL_PLATFORM_API int TdGetTraceLevel();

// Receives each formatted line (without a trailing line feed). The default
// sink writes "[topic:level] text" and a line feed to standard error, with
// every byte of topic and text that a terminal would act on shown as "\xNN"
// (two upper-case hex digits): C0 control bytes (tab and line feed
// included), DEL, the C1 controls U+0080..U+009F as their two UTF-8 bytes,
// and every byte outside well-formed UTF-8. Other text is written unchanged.
using TdTraceSink = std::function<void(const char* topic, int level, const char* text)>;

// Replaces the sink and returns the previous one; an empty function restores
// the default sink, and the previous sink is empty when it was the default.
// A sink replaced while it writes a line stays alive until that line is done.
ZEL_PLATFORM_API TdTraceSink TdSetTraceSink(TdTraceSink sink);
