// Field texts for the machine-readable forms of zelhost's listings: JSON strings (and TSV fields
// from the core).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/CZelRegistryService.h"
#include "host/CZelTextForms.h"

namespace nxzel::host {

// The text as a JSON value written by the JSON library in its ASCII form: a
// string literal, quotes included, in which quotes, backslashes and every
// character outside printable ASCII are escaped (\n, \t, \u0001, \u007f,
// \u009b, \u00e9, \u2028, and a surrogate pair above U+FFFF); a text that is
// not well-formed UTF-8 is the object {"base64": "..."} of its bytes
// (zelBase64), as in the JSON form of objects. The result is valid JSON that
// holds no byte a terminal acts on, and gives back every byte of the text.
std::string zelJsonString(std::string_view text);

// A JSON object on one line, its members in their order, keys and string
// values escaped as zelJsonString escapes: {"key": value, "key": value}.
std::string zelJsonLine(const nlohmann::ordered_json& object);

// A JSON document indented by two spaces, its strings written as
// zelJsonString writes them.
std::string zelJsonDocument(const nlohmann::ordered_json& document);

// The registry's classes and interface names as classes --format json
// writes them (zelhost classes and GET /v1/classes).
void writeZelClassesJson(const CZelRegistryContents& contents, std::ostream& out);

}  // namespace nxzel::host
