// The checks of the fuzz targets: a broken property names itself on standard error and aborts,
// which libFuzzer reports as a crash with its input, and the replay test as a failed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelfuzz {

[[noreturn]] inline void fail(const char* condition, const std::string& detail, const char* file,
                              int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n  %s\n", file, line, condition,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// The bytes as a printable text for a failure message: printable ASCII as it
// is, every other byte as \xHH.
inline std::string shown(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            text += c;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text + "\"";
}

}  // namespace zelfuzz

#define ZEL_FUZZ_CHECK(condition, detail)                              \
    do {                                                               \
        if (!(condition))                                              \
            ::zelfuzz::fail(#condition, (detail), __FILE__, __LINE__); \
    } while (0)

// Every target defines the entry point libFuzzer calls once per input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
