// The JSON form of management objects through the JSON library: texts that are not UTF-8 in
// base64, a writer of an array of objects, and a strict parser of one object.
#include "host/CZelObjectJson.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/CZelSafeText.h"
#include "host/CZelTextForms.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

using CJson = nlohmann::ordered_json;

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bytes of canonical base64 text (padded, no white space, unused bits
// zero), or nothing for any other text.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                group <<= 6;
                continue;
            }
            const std::size_t digit = kBase64Digits.find(c);
            if (digit == std::string_view::npos || padding != 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        // Bits that the padding leaves over must be zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        for (std::size_t k = 0; k < 3 - padding; ++k)
            bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    }
    return bytes;
}

// A text as its JSON value: a string, or {"base64": ...} for a text that is
// not well-formed UTF-8.
CJson textValue(const std::string& text) {
    if (zelIsUtf8(text))
        return CJson(text);
    CJson wrapped = CJson::object();
    wrapped["base64"] = zelBase64(text);
    return wrapped;
}

std::string placed(const std::string& source, std::uint64_t position, const std::string& member,
                   const std::string& reason) {
    std::string text = zelSafeEcho(source);
    if (position != 0)
        text += ": at byte " + std::to_string(position);
    if (!member.empty())
        text += ": member " + member;
    return text + ": " + reason;
}

// Reads the parsed document of one object; every fault names its member.
class CZelObjectJsonReader {
  public:
    explicit CZelObjectJsonReader(const std::string& source) : m_source(source) {}

    veskx::CObj read(const nlohmann::json& document) const {
        if (!document.is_object())
            refuse("",
                   "the document is not a JSON object (one object is an object with the "
                   "members \"class\", \"id\" and \"attributes\")");
        for (const auto& member : document.items()) {
            if (member.key() != "class" && member.key() != "id" && member.key() != "attributes")
                refuse(zelSafeEcho(member.key()), "unknown member of an object");
        }
        veskx::CObj object(requiredText(document, "class"), requiredText(document, "id"));
        const auto attributes = document.find("attributes");
        if (attributes == document.end())
            return object;
        if (!attributes->is_array())
            refuse("attributes", "not an array");
        object.reserveAttributes(attributes->size());
        std::size_t index = 0;
        for (const nlohmann::json& attribute : *attributes) {
            const std::string path = "attributes[" + std::to_string(index++) + "]";
            if (!attribute.is_object())
                refuse(path, "not an object with the members \"name\" and \"value\"");
            for (const auto& member : attribute.items()) {
                if (member.key() != "name" && member.key() != "value")
                    refuse(path + "." + zelSafeEcho(member.key()),
                           "unknown member of an attribute");
            }
            const std::string name = text(attribute, "name", path + ".name");
            const std::string value = text(attribute, "value", path + ".value");
            if (object.hasAttribute(name))
                refuse(path + ".name",
                       "the attribute \"" + zelSafeEcho(name) + "\" is given twice");
            try {
                object.setAttribute(name, value);
            } catch (const veskx::CVeskxException&) {
                refuse(path + ".name", "an attribute name is not empty and holds no ',' or NUL");
            }
        }
        return object;
    }

  private:
    std::string requiredText(const nlohmann::json& document, const char* member) const {
        std::string value = text(document, member, member);
        if (value.empty())
            refuse(member, "empty: an object has a class and an identifier");
        return value;
    }

    // The text of member of parent: a string, or {"base64": "..."}.
    std::string text(const nlohmann::json& parent, const char* member,
                     const std::string& path) const {
        const auto found = parent.find(member);
        if (found == parent.end())
            refuse(path, "missing");
        if (found->is_string())
            return found->get<std::string>();
        if (found->is_object() && found->size() == 1 && found->contains("base64") &&
            (*found)["base64"].is_string()) {
            if (std::optional<std::string> bytes =
                    base64Decode((*found)["base64"].get_ref<const std::string&>()))
                return std::move(*bytes);
            refuse(path + ".base64", "not canonical base64 (RFC 4648, padded)");
        }
        refuse(path, "neither a string nor an object {\"base64\": \"...\"}");
    }

    [[noreturn]] void refuse(const std::string& member, const std::string& reason) const {
        throw CZelObjectJsonError(m_source, 0, member, reason);
    }

    const std::string& m_source;
};

}  // namespace

CZelObjectJsonError::CZelObjectJsonError(const std::string& source, std::uint64_t position,
                                         const std::string& member, const std::string& reason)
    : CZelHostError(zelSafeMessage(placed(source, position, member, reason))),
      m_position(position),
      m_member(member) {}

std::string zelObjectJsonText(const veskx::CObj& object) {
    CJson document = CJson::object();
    document["class"] = textValue(object.getClassName());
    document["id"] = textValue(object.getId());
    CJson attributes = CJson::array();
    for (const auto& [name, value] : object.getAttributes()) {
        CJson attribute = CJson::object();
        attribute["name"] = textValue(name);
        attribute["value"] = textValue(value);
        attributes.push_back(std::move(attribute));
    }
    document["attributes"] = std::move(attributes);
    return document.dump(-1, ' ', true);
}

namespace {

// A first pass over a document's events that builds nothing: it refuses a
// member given twice in one object (a parse keeps the last) and nesting
// deeper than an object's form, as it meets them. It stops quietly at a
// syntax fault, which the parse after it reports. Linear in the document.
class CZelJsonFormCheck : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit CZelJsonFormCheck(const std::string& source) : m_source(source) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open();
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!m_keys.empty() && !m_keys.back().insert(name).second)
            throw CZelObjectJsonError(m_source, 0, zelSafeEcho(name), "given twice in one object");
        return true;
    }
    bool end_object() override {
        if (!m_keys.empty())
            m_keys.pop_back();
        --m_nDepth;
        return true;
    }
    bool start_array(std::size_t) override {
        open();
        return true;
    }
    bool end_array() override {
        --m_nDepth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    void open() {
        if (m_nDepth > 3)
            throw CZelObjectJsonError(m_source, 0, "",
                                      "nested deeper than an object's form (an array of "
                                      "attributes whose texts may be base64 objects)");
        ++m_nDepth;
    }

    const std::string& m_source;
    std::size_t m_nDepth = 0;
    std::vector<std::set<std::string>> m_keys;
};

}  // namespace

veskx::CObj zelParseObjectJson(std::string_view text, const std::string& source) {
    CZelJsonFormCheck check(source);
    nlohmann::json::sax_parse(text.begin(), text.end(), &check);
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        std::string reason = e.what();
        // The library's own tag ("[json.exception.parse_error.101] ") says
        // nothing to a reader.
        if (const std::size_t tag = reason.find("] ");
            reason.starts_with("[json.") && tag != std::string::npos)
            reason.erase(0, tag + 2);
        throw CZelObjectJsonError(source, e.byte, "", "not JSON: " + reason);
    }
    return CZelObjectJsonReader(source).read(document);
}

CZelObjectJsonWriter::CZelObjectJsonWriter(std::ostream& out, std::string name)
    : m_out(out), m_name(std::move(name)) {}

void CZelObjectJsonWriter::writeObject(const veskx::CObj& object) {
    if (m_finished)
        throw CZelObjectJsonError(m_name, 0, "", "an object after the end of the array");
    std::string text = m_begun ? ",\n" : "[";
    text += zelObjectJsonText(object);
    put(text);
    m_begun = true;
}

void CZelObjectJsonWriter::finish() {
    if (m_finished)
        return;
    put(m_begun ? "\n]\n" : "[]\n");
    m_out.flush();
    if (!m_out)
        throw CZelObjectJsonError(m_name, 0, "", "the output failed");
    m_finished = true;
}

void CZelObjectJsonWriter::put(std::string_view text) {
    if (!m_out)
        throw CZelObjectJsonError(m_name, 0, "", "the output failed");
    m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!m_out)
        throw CZelObjectJsonError(m_name, 0, "", "the output failed");
}

}  // namespace nxzel::host
