// Escaping of bytes that a terminal would act on.
#include "host/CZelSafeText.h"

namespace nxzel::host {

// Escapes text byte by byte; doubling the backslash keeps a literal "\x41" in the input distinct
// from an escaped byte.
std::string zelSafeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            safe += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            safe += c;
        } else {
            // Byte 0x1B splits into 1 and 11, giving "\x1B".
            safe += "\\x";
            safe += kHex[byte >> 4];
            safe += kHex[byte & 0x0F];
        }
    }
    return safe;
}

}  // namespace nxzel::host
