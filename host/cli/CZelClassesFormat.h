// Field texts for the machine-readable forms of zelhost's listings: JSON strings and TSV fields.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nxzel::host {

// The text as a JSON string literal, quotes included, written by the JSON
// library in its ASCII form: quotes, backslashes and every character outside
// printable ASCII are escaped (\n, \t, \u0001, \u007f, \u009b, \u00e9,
// \u2028, and a surrogate pair above U+FFFF), and each malformed UTF-8
// sequence becomes \ufffd. The result is valid JSON that holds no byte a
// terminal acts on.
std::string zelJsonString(std::string_view text);

// A JSON object on one line, its members in their order, keys and string
// values escaped as zelJsonString escapes: {"key": value, "key": value}.
std::string zelJsonLine(const nlohmann::ordered_json& object);

// The text as one field of a tab-separated line: backslash, tab, line feed
// and carriage return become \\, \t, \n and \r, and any other control byte
// \xNN, so that a field never splits a line or a row; each byte of a C1
// control (U+0080 to U+009F), of a bidirectional formatting character
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and each byte
// that is not part of a well-formed UTF-8 sequence is \xNN too, so that a
// terminal shows the field as text, in its order.
std::string zelTsvField(std::string_view text);

}  // namespace nxzel::host
