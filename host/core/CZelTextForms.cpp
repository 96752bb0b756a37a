// TSV fields of stored texts with every byte that would break a line or a terminal escaped, and
// the UTF-8 check that the JSON form uses.
#include "host/CZelTextForms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nxzel::host {

namespace {

// prefix followed by the byte in hex, with digits digits.
std::string hexEscape(std::string_view prefix, unsigned value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// byte there does not start one (overlong forms, surrogates and values above
// U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// Whether the well-formed sequence of length at text[i] is a C1 control
// (U+0080 to U+009F), which a terminal acts on like a C0 control.
bool isC1Control(std::string_view text, std::size_t i, std::size_t length) {
    return length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
           static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

// Whether the well-formed sequence of length at text[i] is a bidirectional
// formatting character (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), which reorders what a terminal shows around it.
bool isBidiControl(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 2)
        return byte(0) == 0xD8 && byte(1) == 0x9C;
    if (length != 3 || byte(0) != 0xE2)
        return false;
    if (byte(1) == 0x80)
        return byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE);
    return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

}  // namespace

std::optional<std::string> zelTsvFieldText(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
        if (c != '\\') {
            text += static_cast<char>(c);
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
            case '\\':
                text += '\\';
                break;
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 'x': {
                static constexpr std::string_view kDigits = "0123456789abcdef";
                const std::size_t high =
                    i + 1 < field.size() ? kDigits.find(field[i + 1]) : kDigits.npos;
                const std::size_t low =
                    i + 2 < field.size() ? kDigits.find(field[i + 2]) : kDigits.npos;
                if (high == kDigits.npos || low == kDigits.npos)
                    return std::nullopt;
                text += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return text;
}

bool zelIsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string zelTsvField(std::string_view text) {
    std::string field;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0 || isC1Control(text, i, length) || isBidiControl(text, i, length)) {
                // Each byte of a C1 control, of a bidirectional formatting
                // character or of a broken sequence on its own.
                const std::size_t bytes = length == 0 ? 1 : length;
                for (std::size_t k = 0; k < bytes; ++k)
                    field += hexEscape("\\x", static_cast<unsigned char>(text[i + k]), 2);
                i += bytes;
            } else {
                field.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '\\':
                field += "\\\\";
                break;
            case '\t':
                field += "\\t";
                break;
            case '\n':
                field += "\\n";
                break;
            case '\r':
                field += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    field += hexEscape("\\x", c, 2);
                else
                    field += static_cast<char>(c);
        }
        ++i;
    }
    return field;
}

std::string zelBase64(std::string_view bytes) {
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

}  // namespace nxzel::host
