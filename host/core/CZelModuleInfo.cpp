// Reading a module's version record and the version text block of its file.
#include "host/CZelModuleInfo.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

constexpr std::string_view kTextMarker = "NXVI Magic Signiture=-";
// The block is a few kilobytes; a marker without a NUL within this reach is
// not the start of one.
constexpr std::size_t kMaxTextBlock = std::size_t{64} * 1024;
// Guards against a table without its closing row of nulls.
constexpr int kMaxLibraryRows = 1024;

}  // namespace

CZelModuleInfo::CZelModuleInfo(const std::string& path) : m_path(path), m_library(path) {
    const void* address = m_library.findSymbol(kVersionSymbol);
    if (!address) {
        throw CZelHostError("the module " + zelSafeEcho(path) + " has no version record: " +
                            kVersionSymbol + ": " + m_library.lastError());
    }
    m_pRecord = *static_cast<const CZelModuleVersionInfo* const*>(address);
    if (!m_pRecord)
        throw CZelHostError(std::string(kVersionSymbol) + " of " + zelSafeEcho(path) + " is null");
}

CZelModuleInfo::ESecondRecord CZelModuleInfo::secondRecord() {
    const void* address0 = m_library.findSymbol(kVersionSymbol0);
    if (!address0)
        return ESecondRecord::eMissing;
    const CZelModuleVersionInfo* record0 =
        *static_cast<const CZelModuleVersionInfo* const*>(address0);
    return record0 == m_pRecord ? ESecondRecord::eSame : ESecondRecord::eOther;
}

std::vector<const CZelDependentLibraryInfo*> CZelModuleInfo::libraries() const {
    std::vector<const CZelDependentLibraryInfo*> rows;
    if (!m_pRecord->m_pLibraries)
        return rows;
    for (const CZelDependentLibraryInfo* row = m_pRecord->m_pLibraries; row->m_pszName; ++row) {
        if (static_cast<int>(rows.size()) >= kMaxLibraryRows) {
            throw CZelHostError("the dependent-library table has no closing row within " +
                                std::to_string(kMaxLibraryRows) + " rows");
        }
        rows.push_back(row);
    }
    return rows;
}

CZelModuleInfo::CTextBlock CZelModuleInfo::textBlock() const {
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
        throw CZelHostError("cannot read " + zelSafeEcho(m_path) +
                            " to find its version text block");
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        throw CZelHostError("cannot read " + zelSafeEcho(m_path) +
                            " to find its version text block");
    }
    const std::size_t start = bytes.find(kTextMarker);
    if (start == std::string::npos) {
        throw CZelHostError(zelSafeEcho(m_path) + " holds no version text block (no line \"" +
                            std::string(kTextMarker) + "\")");
    }
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos || end - start > kMaxTextBlock) {
        throw CZelHostError("the version text block in " + zelSafeEcho(m_path) +
                            " has no end (no NUL within " + std::to_string(kMaxTextBlock) +
                            " bytes of its marker)");
    }
    return {start, bytes.substr(start, end - start)};
}

}  // namespace nxzel::host
