// Escaping of control bytes and malformed UTF-8 before outside text reaches a terminal.
#include "host/CZelSafeText.h"

#include <algorithm>
#include <string>

namespace nxzel::host {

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

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Appends the safe form of text, whole characters only, until the next one
// would take the input read past limit bytes. Returns the bytes read.
std::size_t appendSafe(std::string& out, std::string_view text, bool doubleBackslash,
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
        } else if (c0OrDel || c1) {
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

}  // namespace

std::string zelSafeText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    appendSafe(safe, text, true, text.size());
    return safe;
}

std::string zelSafeEcho(std::string_view text) {
    std::string safe;
    safe.reserve(std::min(text.size(), kZelEchoLimit) + 32);
    if (appendSafe(safe, text, true, kZelEchoLimit) < text.size())
        safe += "... (" + std::to_string(text.size()) + " bytes)";
    return safe;
}

std::string zelSafeQuoting(std::string_view message, std::string_view echoed) {
    std::string shown;
    std::size_t from = 0;
    for (std::size_t at = echoed.empty() ? std::string_view::npos : message.find(echoed);
         at != std::string_view::npos; at = message.find(echoed, from)) {
        shown += zelSafeMessage(message.substr(from, at - from));
        shown += zelSafeEcho(echoed);
        from = at + echoed.size();
    }
    return shown + zelSafeMessage(message.substr(from));
}

std::string zelSafeMessage(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    appendSafe(safe, text, false, text.size());
    return safe;
}

}  // namespace nxzel::host
