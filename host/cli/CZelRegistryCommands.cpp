// zelhost register, unregister and classes: the registry service's answers as lines of text.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "CZelServerClient.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelRegistryRows.h"
#include "host/CZelRegistryService.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/client/CZelJsonText.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

namespace {

void writeLines(const std::vector<std::string>& lines, std::ostream& out) {
    for (const std::string& line : lines)
        out << line << '\n';
}

void writeClassRows(const std::vector<srvClassRecord>& records, std::ostream& out) {
    writeLines(zelClassRowLines(records), out);
}

void writeInterfaceRows(const std::vector<srvInterfaceRecord>& records, std::ostream& out) {
    writeLines(zelInterfaceRowLines(records), out);
}

}  // namespace

int runZelRegisterCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModuleArgument(invocation);
    // A mistake on the command line is told before any loading.
    const CZelRegistration registration = registerZelModule(path, zelRegistrySettings(invocation));

    out << "registered " << zelSafeText(path) << " in the registry "
        << zelSafeText(registration.m_location) << " (" << kNxDllRegisterServer << " -> "
        << zelResultText(registration.m_result) << ")\n";
    if (registration.m_classes.empty()) {
        out << "the module recorded no class under this path\n";
    } else {
        out << "classes:\n";
        writeClassRows(registration.m_classes, out);
    }
    if (!registration.m_interfaces.empty()) {
        out << "interface names:\n";
        writeInterfaceRows(registration.m_interfaces, out);
    }
    return kZelHostExitOk;
}

int runZelUnregisterCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModuleArgument(invocation);
    // A mistake on the command line is told before any loading.
    const CZelUnregisterSettings settings{zelRegistrySettings(invocation),
                                          invocation.has("--force")};
    const CZelUnregistration outcome = unregisterZelModule(path, settings);

    switch (outcome.m_eOutcome) {
        case CZelUnregistration::EOutcome::eNoRegistry:
            out << "the registry " << zelSafeText(outcome.m_location)
                << " does not exist: nothing of the module was registered there\n";
            return kZelHostExitOk;
        case CZelUnregistration::EOutcome::eNothingRegistered:
            out << "nothing of the module was registered in the registry "
                << zelSafeEcho(outcome.m_location) << '\n';
            return kZelHostExitOk;
        case CZelUnregistration::EOutcome::eUnregistered:
            break;
    }
    out << "unregistered " << zelSafeText(path) << " from the registry "
        << zelSafeText(outcome.m_location) << " (" << kNxDllUnregisterServer << " -> "
        << zelResultText(outcome.m_result) << ")\n";
    if (outcome.m_removedClasses.empty() && outcome.m_removedInterfaces.empty()) {
        out << "nothing of the module was registered there\n";
        return kZelHostExitOk;
    }
    if (!outcome.m_removedClasses.empty()) {
        out << "removed classes:\n";
        writeClassRows(outcome.m_removedClasses, out);
    }
    if (!outcome.m_removedInterfaces.empty()) {
        out << "removed interface names:\n";
        writeInterfaceRows(outcome.m_removedInterfaces, out);
    }
    return kZelHostExitOk;
}

namespace {

enum class EClassesFormat { eText, eTsv, eJson };

EClassesFormat classesFormat(const CZelHostInvocation& invocation) {
    const std::optional<std::string> format = invocation.option("--format");
    if (!format || *format == "text")
        return EClassesFormat::eText;
    if (*format == "tsv")
        return EClassesFormat::eTsv;
    if (*format == "json")
        return EClassesFormat::eJson;
    throw CZelHostUsageError("option --format takes text, tsv or json, not '" +
                             zelSafeEcho(*format) + "'");
}

void writeClassesText(const std::string& location, const std::vector<srvClassRecord>& classes,
                      const std::vector<srvInterfaceRecord>& interfaces, std::ostream& out) {
    out << "registry " << zelSafeText(location) << '\n';
    if (classes.empty()) {
        out << "classes: none registered\n";
    } else {
        out << "classes:\n";
        writeClassRows(classes, out);
    }
    if (interfaces.empty()) {
        out << "interface names: none registered\n";
    } else {
        out << "interface names:\n";
        writeInterfaceRows(interfaces, out);
    }
}

// One header row, then one row per class and per interface name; the first
// field tells which. An interface's row leaves the module fields empty.
void writeClassesTsv(const std::vector<srvClassRecord>& classes,
                     const std::vector<srvInterfaceRecord>& interfaces, std::ostream& out) {
    out << "KIND\tID\tNAME\tMODULE\tCLASS PATH\tENTRY\tMODULE EXISTS\n";
    for (const srvClassRecord& record : classes) {
        out << "class\t" << zelTsvField(record.clsidText) << '\t'
            << zelTsvField(zelKnownClassName(record.clsidText)) << '\t'
            << zelTsvField(record.modulePath) << '\t' << zelTsvField(record.classPath) << '\t'
            << zelTsvField(record.inprocServer) << '\t'
            << (zelFileExists(record.modulePath) ? "yes" : "no") << '\n';
    }
    for (const srvInterfaceRecord& record : interfaces) {
        out << "interface\t" << zelTsvField(record.iidText) << '\t' << zelTsvField(record.name)
            << "\t\t\t\t\n";
    }
}

void writeClassesJson(const std::string& location, const std::vector<srvClassRecord>& classes,
                      const std::vector<srvInterfaceRecord>& interfaces, std::ostream& out) {
    out << "{\n  \"registry\": " << zelJsonString(location) << ",\n  \"classes\": [";
    const char* separator = "\n";
    for (const srvClassRecord& record : classes) {
        const std::string name = zelKnownClassName(record.clsidText);
        nlohmann::ordered_json row;
        row["clsid"] = record.clsidText;
        row["name"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
        row["module"] = record.modulePath;
        row["classPath"] = record.classPath;
        row["inprocServer"] = record.inprocServer;
        row["moduleExists"] = zelFileExists(record.modulePath);
        out << separator << "    " << zelJsonLine(row);
        separator = ",\n";
    }
    out << (classes.empty() ? "]" : "\n  ]") << ",\n  \"interfaces\": [";
    separator = "\n";
    for (const srvInterfaceRecord& record : interfaces) {
        nlohmann::ordered_json row;
        row["iid"] = record.iidText;
        row["name"] = record.name;
        out << separator << "    " << zelJsonLine(row);
        separator = ",\n";
    }
    out << (interfaces.empty() ? "]" : "\n  ]") << "\n}\n";
}

}  // namespace

void writeZelClassesJson(const CZelRegistryContents& contents, std::ostream& out) {
    writeClassesJson(contents.m_location, contents.m_records.m_classes,
                     contents.m_records.m_interfaces, out);
}

namespace {

// The registry of the server's GET /v1/classes, read back from its JSON.
CZelRegistryContents serverRegistry(const CZelHostInvocation& invocation, std::string& json) {
    const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
    CZelClientRequest request;
    request.m_target = "/v1/classes";
    const CZelClientAnswer answer = zelServerCall(*client, request);
    json = answer.m_body;
    const nlohmann::json parsed = zelServerJson(*client, answer);
    CZelRegistryContents contents;
    try {
        contents.m_location = zelJsonTextOf(parsed.at("registry"));
        for (const auto& row : parsed.at("classes")) {
            srvClassRecord record;
            record.clsidText = zelJsonTextOf(row.at("clsid"));
            record.modulePath = zelJsonTextOf(row.at("module"));
            record.classPath = zelJsonTextOf(row.at("classPath"));
            record.inprocServer = zelJsonTextOf(row.at("inprocServer"));
            contents.m_records.m_classes.push_back(std::move(record));
        }
        for (const auto& row : parsed.at("interfaces")) {
            srvInterfaceRecord record;
            record.iidText = zelJsonTextOf(row.at("iid"));
            record.name = zelJsonTextOf(row.at("name"));
            contents.m_records.m_interfaces.push_back(std::move(record));
        }
    } catch (const nlohmann::json::exception&) {
        throw CZelHostError("the server at " + zelSafeEcho(client->address().m_text) +
                            " answered classes that are not in the form of classes --format json");
    }
    return contents;
}

}  // namespace

int runZelClassesCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const EClassesFormat format = classesFormat(invocation);
    CZelRegistryContents contents;
    if (zelUsesServer(invocation)) {
        std::string json;
        contents = serverRegistry(invocation, json);
        // The server's answer is the JSON form itself.
        if (format == EClassesFormat::eJson) {
            out << json;
            return kZelHostExitOk;
        }
    } else {
        contents = readZelRegistry(zelRegistrySettings(invocation));
    }
    const std::vector<srvClassRecord>& classes = contents.m_records.m_classes;
    const std::vector<srvInterfaceRecord>& interfaces = contents.m_records.m_interfaces;
    switch (format) {
        case EClassesFormat::eText:
            writeClassesText(contents.m_location, classes, interfaces, out);
            break;
        case EClassesFormat::eTsv:
            writeClassesTsv(classes, interfaces, out);
            break;
        case EClassesFormat::eJson:
            writeClassesJson(contents.m_location, classes, interfaces, out);
            break;
    }
    return kZelHostExitOk;
}

}  // namespace nxzel::host
