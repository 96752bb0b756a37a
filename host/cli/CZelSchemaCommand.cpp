// zelhost schema: the classes of management objects and their fields that the host knows.
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostSchema.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// "text" (one line per class: its name, a colon and its fields) or "json":
// {"source": "built in" or the file, "classes": [{"name": N, "fields": [...]}]},
// written in the JSON library's ASCII form, a text that is not UTF-8 in base64.
void writeJson(const CZelHostSchema& schema, const std::string& source, std::ostream& out) {
    nlohmann::ordered_json classes = nlohmann::ordered_json::array();
    for (const CZelSchemaClass& each : schema.classes()) {
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const std::string& field : each.m_attributes)
            fields.push_back(field);
        classes.push_back({{"name", each.m_name}, {"fields", std::move(fields)}});
    }
    const nlohmann::ordered_json document = {{"source", source}, {"classes", std::move(classes)}};
    out << zelJsonDocument(document) << '\n';
}

void writeText(const CZelHostSchema& schema, const std::string& source, std::ostream& out) {
    out << "schema: " << zelSafeText(source) << '\n';
    for (const CZelSchemaClass& each : schema.classes()) {
        out << "  " << zelSafeText(each.m_name) << ':';
        const char* separator = " ";
        for (const std::string& field : each.m_attributes) {
            out << separator << zelSafeText(field);
            separator = ", ";
        }
        out << '\n';
    }
}

}  // namespace

int runZelSchemaCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string format = invocation.option("--format").value_or("text");
    if (format != "text" && format != "json") {
        throw CZelHostUsageError("option --format takes text or json, not '" + zelSafeEcho(format) +
                                 "'");
    }
    const std::optional<std::string> file = zelSchemaOption(invocation);
    const CZelHostSchema schema = file ? loadZelSchema(*file) : zelDefaultSchema();
    const std::string source = file ? *file : std::string("built in");
    if (format == "json")
        writeJson(schema, source, out);
    else
        writeText(schema, source, out);
    return kZelHostExitOk;
}

}  // namespace nxzel::host
