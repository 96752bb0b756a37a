// JSON texts through the JSON library.
#include "CZelClassesFormat.h"

namespace nxzel::host {

namespace {

// One JSON value in the library's compact ASCII form. Malformed UTF-8 is
// replaced, not refused: a listing of stored texts must not stop at one
// that another program wrote in another encoding.
std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string zelJsonString(std::string_view text) {
    return jsonText(nlohmann::ordered_json(std::string(text)));
}

std::string zelJsonLine(const nlohmann::ordered_json& object) {
    std::string line = "{";
    const char* separator = "";
    for (const auto& member : object.items()) {
        line += separator;
        line += jsonText(member.key());
        line += ": ";
        line += jsonText(member.value());
        separator = ", ";
    }
    line += '}';
    return line;
}

}  // namespace nxzel::host
