// Texts of stored objects in line-safe forms: TSV fields, base64, and whether a text is well-formed
// UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nxzel::host {

// The text as one field of a tab-separated line: backslash, tab, line feed
// and carriage return become \\, \t, \n and \r, and any other control byte
// \xNN, so that a field never splits a line or a row; each byte of a C1
// control (U+0080 to U+009F), of a bidirectional formatting character
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and each byte
// that is not part of a well-formed UTF-8 sequence is \xNN too, so that a
// terminal shows the field as text, in its order.
std::string zelTsvField(std::string_view text);

// The text of a field that zelTsvField wrote (\\, \t, \n, \r and \xNN
// read back), or nothing for a field that it cannot have written: a tab or
// control byte as it stands, or a backslash before anything else.
std::optional<std::string> zelTsvFieldText(std::string_view field);

// Whether text is well-formed UTF-8 (no overlong form, surrogate or value
// above U+10FFFF); NUL and control characters are well formed.
bool zelIsUtf8(std::string_view text);

// The bytes in standard base64 with padding (RFC 4648 section 4), the form
// in which the JSON texts carry a text that is not well-formed UTF-8.
std::string zelBase64(std::string_view bytes);

}  // namespace nxzel::host
