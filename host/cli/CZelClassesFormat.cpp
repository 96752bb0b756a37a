// JSON texts through the JSON library, and TSV fields with every byte that would break them
// escaped.
#include "CZelClassesFormat.h"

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

// One JSON value in the library's compact ASCII form. Malformed UTF-8 is
// replaced, not refused: a listing of stored texts must not stop at one
// that another program wrote in another encoding.
std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string zelJsonString(std::string_view text) {
    return jsonText(nlohmann::ordered_json(std::string(text)));
}

std::string zelJsonLine(const nlohmann::ordered_json& object) {
    std::string line = "{";
    const char* separator = "";
    for (const auto& member : object.items()) {
        line += separator;
        line += jsonText(member.key());
        line += ": ";
        line += jsonText(member.value());
        separator = ", ";
    }
    line += '}';
    return line;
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

}  // namespace nxzel::host
