// How a benchmark stops on a failed call: SkipWithError with the call and its result.
#pragma once

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

namespace nxzel::bench {

// True when ok; otherwise stops the benchmark with "WHAT failed" and false.
inline bool zelRequire(benchmark::State& state, bool ok, const std::string& what) {
    if (!ok)
        state.SkipWithError((what + " failed").c_str());
    return ok;
}

// The same for a result code, which must be exactly expected.
inline bool zelRequireCode(benchmark::State& state, long result, long expected,
                           const std::string& what) {
    if (result == expected)
        return true;
    char text[64];
    std::snprintf(text, sizeof text, " answered 0x%08lX, not 0x%08lX",
                  static_cast<unsigned long>(result) & 0xFFFFFFFFUL,
                  static_cast<unsigned long>(expected) & 0xFFFFFFFFUL);
    state.SkipWithError((what + text).c_str());
    return false;
}

}  // namespace nxzel::bench
