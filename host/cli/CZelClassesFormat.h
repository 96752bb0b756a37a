// Field texts for the machine-readable forms of zelhost's listings: JSON strings (and TSV fields
// from the core).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/CZelTextForms.h"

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

}  // namespace nxzel::host
