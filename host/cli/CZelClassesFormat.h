// Field texts for the machine-readable forms of zelhost's listings: JSON strings and TSV fields.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

// The text as a JSON string literal, quotes included. Quotes and backslashes
// are escaped, control bytes (below 0x20, and 0x7F) are written as \n, \t,
// \r, \b, \f or \u00XX; well-formed UTF-8 is kept as it is, and every byte
// that is not part of a well-formed UTF-8 sequence becomes \ufffd, so that
// the result is always valid JSON in valid UTF-8.
std::string zelJsonString(std::string_view text);

// The text as one field of a tab-separated line: backslash, tab, line feed
// and carriage return become \\, \t, \n and \r, and any other control byte
// \xNN, so that a field never splits a line or a row.
std::string zelTsvField(std::string_view text);

}  // namespace nxzel::host
