// Reporting of failed preconditions in the component layer.
#pragma once

#include <functional>

#include "zelPlatformApi.h"

// Reports a failed condition and returns; the caller then returns its error
// code. Safe to call from any thread.
ZEL_PLATFORM_API void NXASSERTImpl(const char* condition, const char* sourcePath, int line);

// Receives each failed condition. The default reporter writes one line to
// standard error naming the condition, the source path and the line.
using NXAssertReporter =
    std::function<void(const char* condition, const char* sourcePath, int line)>;

// Replaces the reporter and returns the previous one. An empty function
// restores the default reporter.
ZEL_PLATFORM_API NXAssertReporter NXSetAssertReporter(NXAssertReporter reporter);
