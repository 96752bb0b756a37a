// The floors' XML writer: escapes, base64 and the object form's markup, by hand.
#include "ZelBenchXmlWriter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace nxzel::bench {

// Writes an object's XML text by hand into a caller's string, appending and never clearing it.
// Each name or value is first classified: plain ASCII is copied whole, other text that XML can
// carry is escaped, and the rest goes out in base64. isPlain is the quick test, and only a text
// that fails it pays for the UTF-8 decoding in zelXmlCarries. The entry and object functions
// combine these pieces through appendAttribute, and no state is kept between calls.
bool zelXmlCarries(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                return false;
            ++p;
            continue;
        }
        std::uint32_t code = 0;
        std::size_t length = 0;
        // Leads 0xC0 and 0xC1 could only start overlong forms, so they are refused here and
        // two-byte codes need no range check later.
        if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1Fu;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07u;
            length = 4;
        } else {
            return false;
        }
        // Must come before the loop, which reads p[1] to p[length - 1]; a sequence cut off by the
        // end of the text is refused.
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[k] & 0xC0u) != 0x80u)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            code = (code << 6) | (p[k] & 0x3Fu);
        }
        // Refuses overlong forms (E0 80 AF decodes to 0x2F, below 0x800), codes past Unicode's
        // end, surrogates, and the two noncharacters XML 1.0 excludes.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
            return false;
        p += length;
    }
    return true;
}

void zelAppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    // Three bytes make 24 bits, written as four six-bit digits, highest first.
    for (; left >= 3; left -= 3, p += 3) {
        const std::uint32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two bytes remain, and the missing ones count as zero bits: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    if (left > 0) {
        const std::uint32_t v = (p[0] << 16) | (left == 2 ? p[1] << 8 : 0);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

namespace {

// Appends text with each character that escapeOf maps to a reference
// replaced, runs without one appended whole.
template <class TEscape>
void appendEscaped(std::string& out, std::string_view text, TEscape escapeOf) {
    // Start of the stretch not yet copied. For "a<b" the '<' appends "a" and its reference and
    // moves run to 2; the final append adds "b".
    std::size_t run = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::string_view escape = escapeOf(text[k]);
        if (escape.empty())
            continue;
        out.append(text.data() + run, k - run);
        out.append(escape);
        run = k + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

void zelAppendAttributeText(std::string& out, std::string_view text) {
    appendEscaped(out, text, [](char c) -> std::string_view {
        switch (c) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '"':
                return "&quot;";
            // A parser turns a literal tab or line break in an attribute value into a space; a
            // reference keeps the character.
            case '\t':
                return "&#x9;";
            case '\n':
                return "&#xA;";
            case '\r':
                return "&#xD;";
            default:
                return {};
        }
    });
}

void zelAppendContentText(std::string& out, std::string_view text) {
    appendEscaped(out, text, [](char c) -> std::string_view {
        switch (c) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            // Escaping every '>' also keeps "]]>" from appearing, which XML forbids in content.
            case '>':
                return "&gt;";
            // A parser reads a literal carriage return as a newline, so it needs a reference; tabs
            // and newlines survive in content as they are.
            case '\r':
                return "&#xD;";
            default:
                return {};
        }
    });
}

namespace {

// What a byte is to the writer: plain ASCII that stands as it is in every
// place, or anything else (a character some place escapes, a control
// character, a byte of a longer UTF-8 sequence), which takes the full road.
constexpr auto kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = true;
    // An apostrophe leaves the fast road too, but both escape functions copy it unchanged, so the
    // output is the same.
    for (char c : {'&', '<', '>', '"', '\''})
        plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();

// Eight bytes at a time: none at or above 0x80, none below 0x20, none of the
// five characters that some place escapes; the rest byte by byte.
bool isPlain(std::string_view text) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // Nonzero exactly when some byte of w is 0. A borrow can mark a higher byte wrongly, but only
    // above a real zero, so the yes-or-no answer holds.
    auto hasZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    std::size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
        std::uint64_t w;
        // memcpy allows any alignment, and byte order does not matter because only the presence of
        // a bad byte is tested.
        std::memcpy(&w, text.data() + k, 8);
        // Subtracting 0x20 sets the high bit of a smaller byte: 0x1F becomes 0xFF, while 0x20
        // becomes 0.
        std::uint64_t bad = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs);
        for (char c : {'&', '<', '>', '"', '\''})
            bad |= hasZero(w ^ (static_cast<unsigned char>(c) * kOnes));
        if (bad != 0)
            return false;
    }
    for (; k < text.size(); ++k) {
        if (!kPlainBytes[static_cast<unsigned char>(text[k])])
            return false;
    }
    return true;
}

// plain and base64 are whole prefixes, opening quote included; the closing quote is added here.
// Base64 needs no escaping, since its alphabet has no character special to XML.
void appendAttribute(std::string& out, std::string_view plain, std::string_view base64,
                     std::string_view text) {
    if (isPlain(text)) {
        out.append(plain);
        out.append(text);
    } else if (zelXmlCarries(text)) {
        out.append(plain);
        zelAppendAttributeText(out, text);
    } else {
        out.append(base64);
        zelAppendBase64(out, text);
    }
    out.push_back('"');
}

}  // namespace

void zelAppendXmlEntry(std::string& out, std::string_view tag, std::string_view name,
                       std::string_view value) {
    // The value is classified before the tag is written, because its encoding attribute belongs in
    // the start tag. The name chooses its own form independently: value byte 0x01 under name "a"
    // gives encoding="base64" name="a" and content "AQ==".
    const bool valuePlain = isPlain(value);
    const bool valueCarried = valuePlain || zelXmlCarries(value);
    out.push_back('<');
    out.append(tag);
    if (!valueCarried)
        out.append(" encoding=\"base64\"");
    appendAttribute(out, " name=\"", " name-base64=\"", name);
    out.push_back('>');
    if (valuePlain)
        out.append(value);
    else if (valueCarried)
        zelAppendContentText(out, value);
    else
        zelAppendBase64(out, value);
    out.append("</");
    out.append(tag);
    out.push_back('>');
}

// Leaves the element open; the end tag is the caller's to write.
void zelAppendXmlObjectStart(std::string& out, std::string_view className) {
    appendAttribute(out, "<object class=\"", "<object class-base64=\"", className);
    out.push_back('>');
}

}  // namespace nxzel::bench
