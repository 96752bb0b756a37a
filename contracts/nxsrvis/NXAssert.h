// Reporting of failed preconditions in the component layer.
#pragma once

#include <functional>

#include "zelPlatformApi.h"

// Reports a failed condition and returns; the caller then returns its error
// code. Safe to call from any thread, from noexcept code and from code that a
// C host reaches through an interface table: it never throws. A report that
// cannot be delivered (the reporter throws, memory or a lock is not to be
// had) is dropped. Null texts are reported as empty texts.
ZEL_PLATFORM_API void NXASSERTImpl(const char* condition, const char* sourcePath,
                                   int line) noexcept;

// Receives each failed condition. An exception thrown by a reporter ends that
// report and goes no further. The default reporter writes one line to
// standard error naming the condition, the source path and the line, with no
// allocation; texts too long for its line are cut.
using NXAssertReporter =
    std::function<void(const char* condition, const char* sourcePath, int line)>;

// Replaces the reporter and returns the previous one. An empty function
// restores the default reporter. Throws std::bad_alloc when the new reporter
// cannot be stored; the reporter in use is then unchanged.
ZEL_PLATFORM_API NXAssertReporter NXSetAssertReporter(NXAssertReporter reporter);
