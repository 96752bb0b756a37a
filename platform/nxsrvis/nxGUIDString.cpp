// Text form of identifiers, both ways.
#include "nxsrvis/nxGUIDString.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kGuidTextSize = 39;  // 38 characters and the NUL

// The value of each hex digit, either case; -1 for every other byte.
constexpr auto kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::int8_t>(10 + i);
        values['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();

int hexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

// Reads `digits` hex digits at text[pos]; false if any is not a hex digit.
bool readHex(std::string_view text, std::size_t pos, int digits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = hexValue(text[pos + static_cast<std::size_t>(i)]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

}  // namespace

int nxStringFromGUID2(const tag_nxGUID& guid, char* buffer, int size) {
    if (buffer == nullptr || size < kGuidTextSize)
        return 0;
    // Written digit by digit: the registry formats several identifiers per
    // record it writes, and a formatted print costs more than the write.
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    char* out = buffer;
    auto put = [&out](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = kHexDigits[(value >> shift) & 0xF];
    };
    *out++ = '{';
    put(guid.Data1, 8);
    *out++ = '-';
    put(guid.Data2, 4);
    *out++ = '-';
    put(guid.Data3, 4);
    *out++ = '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *out++ = '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *out++ = '}';
    *out = '\0';
    return kGuidTextSize;
}

std::optional<tag_nxGUID> nxGUIDFromString(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != kGuidTextSize - 1 || text.front() != '{' || text.back() != '}' ||
        text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return std::nullopt;
    tag_nxGUID guid{};
    std::uint32_t v = 0;
    if (!readHex(text, 1, 8, v))
        return std::nullopt;
    guid.Data1 = v;
    if (!readHex(text, 10, 4, v))
        return std::nullopt;
    guid.Data2 = static_cast<std::uint16_t>(v);
    if (!readHex(text, 15, 4, v))
        return std::nullopt;
    guid.Data3 = static_cast<std::uint16_t>(v);
    static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, kBytePos[i], 2, v))
            return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return guid;
}
