// JSON texts through the JSON library.
#include "CZelClassesFormat.h"

#include <string>

namespace nxzel::host {

namespace {

// The value with every string that is not well-formed UTF-8 (at any depth)
// replaced by {"base64": ...}, the form in which the object documents carry
// such a text, so that a listing keeps every byte of a stored text and two
// texts never print the same.
nlohmann::ordered_json carried(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (zelIsUtf8(text))
            return value;
        nlohmann::ordered_json wrapped = nlohmann::ordered_json::object();
        wrapped["base64"] = zelBase64(text);
        return wrapped;
    }
    if (value.is_object()) {
        nlohmann::ordered_json copy = nlohmann::ordered_json::object();
        for (const auto& member : value.items())
            copy[member.key()] = carried(member.value());
        return copy;
    }
    if (value.is_array()) {
        nlohmann::ordered_json copy = nlohmann::ordered_json::array();
        for (const auto& element : value)
            copy.push_back(carried(element));
        return copy;
    }
    return value;
}

// One JSON value in the library's compact ASCII form.
std::string jsonText(const nlohmann::ordered_json& value) {
    return carried(value).dump(-1, ' ', true);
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

std::string zelJsonDocument(const nlohmann::ordered_json& document) {
    return carried(document).dump(2, ' ', true);
}

}  // namespace nxzel::host
