// Field texts for the machine-readable forms of zelhost's listings: JSON strings and TSV fields.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

// The text as a JSON string literal, quotes included. Quotes and backslashes
// are escaped, control bytes (below 0x20, and 0x7F) are written as \n, \t,
// \r, \b, \f or \u00XX, and the C1 controls (U+0080 to U+009F) \u0080 to
// \u009f; other well-formed UTF-8 is kept as it is, and every byte that is
// not part of a well-formed UTF-8 sequence becomes \ufffd, so that the result
// is always valid JSON in valid UTF-8 that a terminal shows as text.
std::string zelJsonString(std::string_view text);

// The text as one field of a tab-separated line: backslash, tab, line feed
// and carriage return become \\, \t, \n and \r, and any other control byte
// \xNN, so that a field never splits a line or a row; each byte of a C1
// control (U+0080 to U+009F) and each byte that is not part of a well-formed
// UTF-8 sequence is \xNN too, so that a terminal shows the field as text.
std::string zelTsvField(std::string_view text);

}  // namespace nxzel::host
