// Escaping of control bytes, bidirectional formatting and malformed UTF-8 before text reaches a
// terminal.
#include "tavo/TdTerminalText.h"

namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4),
// or 0 when its first byte does not begin one.
std::size_t sequenceLength(std::string_view text) {
    const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    // The range of the second byte depends on the lead byte: it rules out
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || !inRange(at(1), low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(at(i), 0x80, 0xBF))
            return 0;
    }
    return length;
}

// Whether the well-formed sequence of length at text[pos] is a
// bidirectional formatting character (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which reorders what a terminal shows around it.
bool isBidiControl(std::string_view text, std::size_t pos, std::size_t length) {
    const auto at = [&text, pos](std::size_t i) {
        return static_cast<unsigned char>(text[pos + i]);
    };
    if (length == 2)
        return at(0) == 0xD8 && at(1) == 0x9C;
    if (length != 3 || at(0) != 0xE2)
        return false;
    if (at(1) == 0x80)
        return at(2) == 0x8E || at(2) == 0x8F || inRange(at(2), 0xAA, 0xAE);
    return at(1) == 0x81 && inRange(at(2), 0xA6, 0xA9);
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

std::size_t TdAppendTerminalSafe(std::string& out, std::string_view text, bool doubleBackslash,
                                 std::size_t limit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = sequenceLength(text.substr(pos));
        if (pos + (length == 0 ? 1 : length) > limit)
            break;
        const auto lead = static_cast<unsigned char>(text[pos]);
        const bool c0OrDel = length == 1 && (lead < 0x20 || lead == 0x7F);
        const bool c1 =
            length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0;
        if (length == 0) {
            appendEscaped(out, lead);
            ++pos;
        } else if (c0OrDel || c1 || isBidiControl(text, pos, length)) {
            for (std::size_t i = 0; i < length; ++i)
                appendEscaped(out, static_cast<unsigned char>(text[pos + i]));
            pos += length;
        } else {
            if (doubleBackslash && lead == '\\')
                out += '\\';
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return pos;
}
