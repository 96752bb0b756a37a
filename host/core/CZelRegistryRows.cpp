// The registry's records as aligned rows of text.
#include "host/CZelRegistryRows.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// The rows of a table with a header row; every column but the last is
// padded to its widest cell, and no line ends in spaces.
std::vector<std::string> tableLines(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) {
        std::string line = "  ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::string zelKnownClassName(const std::string& clsidText) {
    const std::optional<tag_nxGUID> clsid = nxGUIDFromString(clsidText);
    const CZelModuleClass* moduleClass = clsid ? findZelModuleClass(*clsid) : nullptr;
    return moduleClass ? moduleClass->m_szName : "";
}

bool zelFileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string zelRecordModuleText(const srvClassRecord& record) {
    std::string text = zelSafeText(record.modulePath);
    if (record.classPath != SRV_CLSID_REGISTRY_PATH || record.inprocServer != SRV_INPROC_SERVER) {
        text += "  (under " + zelSafeText(record.classPath) + ", entry " +
                zelSafeText(record.inprocServer) + ")";
    }
    if (!zelFileExists(record.modulePath))
        text += "  [file missing]";
    return text;
}

std::vector<std::string> zelClassRowLines(const std::vector<srvClassRecord>& records) {
    std::vector<std::vector<std::string>> rows = {{"CLASS ID", "NAME", "MODULE"}};
    for (const srvClassRecord& record : records) {
        const std::string name = zelKnownClassName(record.clsidText);
        rows.push_back({zelSafeText(record.clsidText), name.empty() ? "-" : name,
                        zelRecordModuleText(record)});
    }
    return tableLines(rows);
}

std::vector<std::string> zelInterfaceRowLines(const std::vector<srvInterfaceRecord>& records) {
    std::vector<std::vector<std::string>> rows = {{"INTERFACE ID", "NAME"}};
    for (const srvInterfaceRecord& record : records)
        rows.push_back({zelSafeText(record.iidText), zelSafeText(record.name)});
    return tableLines(rows);
}

}  // namespace nxzel::host
