// Texts of a server's JSON answers: a string, or {"base64": "..."} for bytes that are not UTF-8.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nxzel::host {

// The bytes value stands for: a string as it is, {"base64": "..."} decoded.
// Throws CZelHostError for any other value or base64 that does not decode.
std::string zelJsonTextOf(const nlohmann::json& value);

}  // namespace nxzel::host
