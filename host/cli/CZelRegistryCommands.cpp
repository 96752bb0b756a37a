// zelhost register, unregister and classes: a module's classes into and out of the registry.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostListingError.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// The name a host knows the class by, or "" for a class of another module.
std::string knownClassName(const std::string& clsidText) {
    const std::optional<tag_nxGUID> clsid = nxGUIDFromString(clsidText);
    const CZelModuleClass* moduleClass = clsid ? findZelModuleClass(*clsid) : nullptr;
    return moduleClass ? moduleClass->m_szName : "";
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A record under other location values than the ones the registry hands out
// to modules is shown with them.
std::string recordModule(const srvClassRecord& record) {
    std::string text = zelSafeText(record.modulePath);
    if (record.classPath != SRV_CLSID_REGISTRY_PATH || record.inprocServer != SRV_INPROC_SERVER) {
        text += "  (under " + zelSafeText(record.classPath) + ", entry " +
                zelSafeText(record.inprocServer) + ")";
    }
    if (!fileExists(record.modulePath))
        text += "  [file missing]";
    return text;
}

bool sameRecord(const srvClassRecord& a, const srvClassRecord& b) {
    return a.clsidText == b.clsidText && a.classPath == b.classPath &&
           a.inprocServer == b.inprocServer;
}

// Whether an identifier text, in whatever form it was stored, names id.
bool namesIdentifier(const std::string& text, const tag_nxGUID& id) {
    const std::optional<tag_nxGUID> parsed = nxGUIDFromString(text);
    return parsed && *parsed == id;
}

// The plugin interface whose name the module registers with its classes.
constexpr tag_nxGUID kPluginInterfaceId = {
    0x1D8263CA, 0x3572, 0x43E3, {0xA4, 0x86, 0xDC, 0x71, 0xC1, 0x55, 0x96, 0x89}};

// What the module's unregistration walk removes and what is still there of
// it: its classes' records under the location values the registry hands out
// to modules, and the plugin interface's name.
struct CZelModuleRecords {
    std::vector<srvClassRecord> m_classes;
    std::vector<srvInterfaceRecord> m_interfaces;

    bool empty() const { return m_classes.empty() && m_interfaces.empty(); }
};

CZelModuleRecords moduleRecords(const CZelRegistrySession& registry) {
    CZelModuleRecords found;
    const CZelRegistrySession::CRecords records = registry.records();
    for (const srvClassRecord& record : records.m_classes) {
        if (record.classPath != SRV_CLSID_REGISTRY_PATH || record.inprocServer != SRV_INPROC_SERVER)
            continue;
        const std::optional<tag_nxGUID> clsid = nxGUIDFromString(record.clsidText);
        if (clsid && findZelModuleClass(*clsid))
            found.m_classes.push_back(record);
    }
    for (const srvInterfaceRecord& record : records.m_interfaces) {
        if (namesIdentifier(record.iidText, kPluginInterfaceId))
            found.m_interfaces.push_back(record);
    }
    return found;
}

// A table with a header row; every column but the last is padded to its
// widest cell.
class CZelTextTable {
  public:
    explicit CZelTextTable(std::vector<std::string> header) { m_rows.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }

    void write(std::ostream& out) const {
        std::vector<std::size_t> widths(m_rows.front().size(), 0);
        for (const auto& row : m_rows) {
            for (std::size_t i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], row[i].size());
        }
        for (const auto& row : m_rows) {
            std::string line = "  ";
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size())
                    line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out << line << '\n';
        }
    }

  private:
    std::vector<std::vector<std::string>> m_rows;
};

void writeClassRows(const std::vector<srvClassRecord>& records, std::ostream& out) {
    CZelTextTable table({"CLASS ID", "NAME", "MODULE"});
    for (const srvClassRecord& record : records) {
        const std::string name = knownClassName(record.clsidText);
        table.add({zelSafeText(record.clsidText), name.empty() ? "-" : name, recordModule(record)});
    }
    table.write(out);
}

std::string classRowsText(const std::vector<srvClassRecord>& records) {
    std::ostringstream text;
    writeClassRows(records, text);
    return text.str();
}

void writeInterfaceRows(const std::vector<srvInterfaceRecord>& records, std::ostream& out) {
    CZelTextTable table({"INTERFACE ID", "NAME"});
    for (const srvInterfaceRecord& record : records)
        table.add({zelSafeText(record.iidText), zelSafeText(record.name)});
    table.write(out);
}

std::string interfaceRowsText(const std::vector<srvInterfaceRecord>& records) {
    std::ostringstream text;
    writeInterfaceRows(records, text);
    return text.str();
}

// The lines of a table as written, without their line feeds.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The records of the module still in the registry, as the lines below an
// error message.
std::vector<std::string> leftRecordLines(const CZelModuleRecords& left) {
    std::vector<std::string> lines;
    if (!left.m_classes.empty()) {
        lines.emplace_back("classes still registered:");
        for (std::string& line : textLines(classRowsText(left.m_classes)))
            lines.push_back(std::move(line));
    }
    if (!left.m_interfaces.empty()) {
        lines.emplace_back("interface names still registered:");
        for (std::string& line : textLines(interfaceRowsText(left.m_interfaces)))
            lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

int runZelRegisterCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModuleArgument(invocation);
    // A mistake on the command line is told before any loading.
    const std::optional<std::string> registryFile = zelRegistryOption(invocation);
    // The module is checked first, so that a file that is not one leaves no
    // registry behind.
    CZelModuleLibrary library(path);
    const auto registerServer =
        library.requireFunction<nxDllRegisterServerFn>(kNxDllRegisterServer);
    CZelRegistrySession registry(registryFile, CZelRegistrySession::EOpen::eCreate,
                                 zelCommandNotice(invocation));

    // The walk's writes join one transaction, so that a failed or killed
    // registration leaves the registry as it was.
    nxRESULT result = S_OK;
    {
        CZelRegistryTransaction transaction(registry);
        const std::vector<srvClassRecord> before = registry.classRecords();
        result = registerServer(path.c_str());
        if (NX_FAILED(result)) {
            // The walk ends at the failing registry call, so the registry's
            // message, when there is one, is that call's.
            const std::string message = srvGetLastRegistryError();
            throw CZelHostError(std::string(kNxDllRegisterServer) + " of " + zelSafeEcho(path) +
                                " into the registry \"" + zelSafeEcho(registry.location()) +
                                "\" failed: " + zelResultText(result) +
                                (message.empty() ? "" : ": " + message) +
                                " (nothing of it was registered)");
        }
        // What the walk wrote is read back before it is kept: every record
        // it added or changed names the module given, or something in the
        // registry changed the records as they were written.
        for (const srvClassRecord& record : registry.classRecords()) {
            const bool unchanged =
                std::any_of(before.begin(), before.end(), [&](const srvClassRecord& earlier) {
                    return sameRecord(earlier, record) && earlier.modulePath == record.modulePath;
                });
            if (!unchanged && record.modulePath != path) {
                throw CZelHostError(
                    std::string(kNxDllRegisterServer) + " of " + zelSafeEcho(path) +
                    " into the registry \"" + zelSafeEcho(registry.location()) +
                    "\" wrote a record that reads back naming another module: class " +
                    zelSafeEcho(record.clsidText) + " -> " + zelSafeEcho(record.modulePath) +
                    " (nothing of it was registered)");
            }
        }
        transaction.commit();
    }

    CZelRegistrySession::CRecords records = registry.records();
    std::vector<srvClassRecord>& classes = records.m_classes;
    std::erase_if(classes, [&](const srvClassRecord& r) { return r.modulePath != path; });
    out << "registered " << zelSafeText(path) << " in the registry "
        << zelSafeText(registry.location()) << " (" << kNxDllRegisterServer << " -> "
        << zelResultText(result) << ")\n";
    if (classes.empty()) {
        out << "the module recorded no class under this path\n";
    } else {
        out << "classes:\n";
        writeClassRows(classes, out);
    }
    const std::vector<srvInterfaceRecord>& interfaces = records.m_interfaces;
    if (!interfaces.empty()) {
        out << "interface names:\n";
        writeInterfaceRows(interfaces, out);
    }
    return kZelHostExitOk;
}

int runZelUnregisterCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModuleArgument(invocation);
    // A mistake on the command line is told before any loading.
    const std::optional<std::string> registryFile = zelRegistryOption(invocation);
    CZelModuleLibrary library(path);
    const auto unregisterServer =
        library.requireFunction<nxDllUnregisterServerFn>(kNxDllUnregisterServer);
    // A registry that is not there holds nothing to remove, and none is made.
    if (const std::optional<std::string> missing = zelRegistryMissing(registryFile)) {
        out << "the registry " << zelSafeText(*missing)
            << " does not exist: nothing of the module was registered there\n";
        return kZelHostExitOk;
    }
    CZelRegistrySession registry(registryFile, CZelRegistrySession::EOpen::eExisting,
                                 zelCommandNotice(invocation));

    // The module's walk ignores the registry's failures, so what it removed
    // is told by the records before and after, and what it could not remove
    // by what is left of the module's records. Both are read under the
    // transaction's write lock, so that no other writer's commit falls
    // between them.
    std::vector<srvClassRecord> classesBefore;
    std::vector<srvInterfaceRecord> interfacesBefore;
    nxRESULT result = S_OK;
    std::vector<srvClassRecord> classesAfter;
    std::vector<srvInterfaceRecord> interfacesAfter;
    {
        std::optional<CZelRegistryTransaction> transaction;
        try {
            transaction.emplace(registry);
        } catch (const CZelHostError& e) {
            // A registry that cannot be changed now can still be read: with
            // nothing of the module in it, there is nothing to remove.
            const CZelModuleRecords left = moduleRecords(registry);
            if (left.empty()) {
                out << "nothing of the module was registered in the registry "
                    << zelSafeEcho(registry.location()) << '\n';
                return kZelHostExitOk;
            }
            throw CZelHostListingError(e.what(), leftRecordLines(left));
        }
        CZelRegistrySession::CRecords before = registry.records();
        classesBefore = std::move(before.m_classes);
        interfacesBefore = std::move(before.m_interfaces);
        result = unregisterServer();
        // The registry's message of the walk's last call, before the reads
        // below clear it.
        const std::string message = srvGetLastRegistryError();
        if (NX_FAILED(result)) {
            throw CZelHostError(std::string(kNxDllUnregisterServer) + " of " + zelSafeEcho(path) +
                                " failed: " + zelResultText(result) + " (nothing was removed)");
        }
        // All or nothing: a walk that left part of the module registered is
        // rolled back and told.
        const CZelModuleRecords left = moduleRecords(registry);
        if (!left.empty()) {
            throw CZelHostListingError(
                std::string(kNxDllUnregisterServer) + " of " + zelSafeEcho(path) + " answered " +
                    zelResultText(result) +
                    ", but could not remove the module's records from the registry \"" +
                    zelSafeEcho(registry.location()) + "\"" +
                    (message.empty() ? "" : " (" + message + ")") + "; nothing was removed",
                leftRecordLines(left));
        }
        CZelRegistrySession::CRecords after = registry.records();
        classesAfter = std::move(after.m_classes);
        interfacesAfter = std::move(after.m_interfaces);
        transaction->commit();
    }

    std::vector<srvClassRecord> removedClasses;
    for (const srvClassRecord& record : classesBefore) {
        if (std::none_of(classesAfter.begin(), classesAfter.end(),
                         [&](const srvClassRecord& r) { return sameRecord(r, record); })) {
            removedClasses.push_back(record);
        }
    }
    std::vector<srvInterfaceRecord> removedInterfaces;
    for (const srvInterfaceRecord& record : interfacesBefore) {
        if (std::none_of(
                interfacesAfter.begin(), interfacesAfter.end(),
                [&](const srvInterfaceRecord& r) { return r.iidText == record.iidText; })) {
            removedInterfaces.push_back(record);
        }
    }

    out << "unregistered " << zelSafeText(path) << " from the registry "
        << zelSafeText(registry.location()) << " (" << kNxDllUnregisterServer << " -> "
        << zelResultText(result) << ")\n";
    if (removedClasses.empty() && removedInterfaces.empty()) {
        out << "nothing of the module was registered there\n";
        return kZelHostExitOk;
    }
    if (!removedClasses.empty()) {
        out << "removed classes:\n";
        writeClassRows(removedClasses, out);
    }
    if (!removedInterfaces.empty()) {
        out << "removed interface names:\n";
        writeInterfaceRows(removedInterfaces, out);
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
            << zelTsvField(knownClassName(record.clsidText)) << '\t'
            << zelTsvField(record.modulePath) << '\t' << zelTsvField(record.classPath) << '\t'
            << zelTsvField(record.inprocServer) << '\t'
            << (fileExists(record.modulePath) ? "yes" : "no") << '\n';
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
        const std::string name = knownClassName(record.clsidText);
        nlohmann::ordered_json row;
        row["clsid"] = record.clsidText;
        row["name"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
        row["module"] = record.modulePath;
        row["classPath"] = record.classPath;
        row["inprocServer"] = record.inprocServer;
        row["moduleExists"] = fileExists(record.modulePath);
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

int runZelClassesCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const EClassesFormat format = classesFormat(invocation);
    CZelRegistrySession registry(zelRegistryOption(invocation),
                                 CZelRegistrySession::EOpen::eReadOnly,
                                 zelCommandNotice(invocation));
    // One snapshot: a registration committed meanwhile is shown whole or not
    // at all.
    const CZelRegistrySession::CRecords records = registry.records();
    const std::vector<srvClassRecord>& classes = records.m_classes;
    const std::vector<srvInterfaceRecord>& interfaces = records.m_interfaces;
    switch (format) {
        case EClassesFormat::eText:
            writeClassesText(registry.location(), classes, interfaces, out);
            break;
        case EClassesFormat::eTsv:
            writeClassesTsv(classes, interfaces, out);
            break;
        case EClassesFormat::eJson:
            writeClassesJson(registry.location(), classes, interfaces, out);
            break;
    }
    return kZelHostExitOk;
}

}  // namespace nxzel::host
