// zelhost version: a module's version record and the version text block in its file, of the
// default module when none is named.
#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelSafeText.h"
#include "zelStoragePlugin/ZelModuleVersionInfo.h"

namespace nxzel::host {

namespace {

constexpr const char* kVersionSymbol = "__zelToVeskConverterPlugin_version_info";
constexpr const char* kVersionSymbol0 = "__zelToVeskConverterPlugin0_version_info";
constexpr std::string_view kTextMarker = "NXVI Magic Signiture=-";
// The block is a few kilobytes; a marker without a NUL within this reach is
// not the start of one.
constexpr std::size_t kMaxTextBlock = std::size_t{64} * 1024;
// Guards against a table without its closing row of nulls.
constexpr int kMaxLibraryRows = 1024;

std::string text(const char* value) {
    return value ? "\"" + zelSafeText(value) + "\"" : "(null)";
}

void field(std::ostream& out, const char* name, const std::string& value) {
    std::string line = std::string("  ") + name + ":";
    line.resize(26, ' ');
    out << line << value << '\n';
}

void writeRecord(const CZelModuleVersionInfo& record, std::ostream& out) {
    field(out, "format version", std::to_string(record.m_nFormatVersion));
    field(out, "magic",
          "\"" +
              zelSafeText(std::string_view(reinterpret_cast<const char*>(record.m_abMagic),
                                           sizeof record.m_abMagic)) +
              "\"");
    field(out, "name", text(record.m_pszName));
    field(out, "type",
          std::to_string(record.m_nType) + (record.m_nType == 1 ? " (library)" : " (unknown)"));
    field(out, "module name", text(record.m_pszModuleName));
    field(out, "build number", std::to_string(record.m_nBuildNumber));
    field(out, "major release", text(record.m_pszMajorRelease));
    field(out, "interface version", std::to_string(record.m_nInterfaceVersion));
    field(out, "comments", text(record.m_pszComments));
    field(out, "company name", text(record.m_pszCompanyName));
    field(out, "legal notice", text(record.m_pszLegalCopyright));
    field(out, "internal name", text(record.m_pszInternalName));
    field(out, "configuration", text(record.m_pszConfiguration));
    field(out, "dependent libraries", text(record.m_pszDependentLibraries));
    field(out, "minor release", text(record.m_pszMinorRelease));
    field(out, "major release number", std::to_string(record.m_nMajorReleaseNumber));
    field(out, "minor release number", std::to_string(record.m_nMinorReleaseNumber));
    field(out, "option pack number", std::to_string(record.m_nOptionPackNumber));
    field(out, "version string", text(record.m_pszVersionString));
    field(out, "user name", text(record.m_pszUserName));
    field(out, "baseline", text(record.m_pszBaseline));
    field(out, "activity", text(record.m_pszActivity));
    field(out, "reserved", std::to_string(record.m_nReserved));

    if (!record.m_pLibraries) {
        field(out, "dependent-library table", "(null)");
        return;
    }
    out << "  dependent-library table:\n";
    int rows = 0;
    for (const CZelDependentLibraryInfo* row = record.m_pLibraries; row->m_pszName; ++row) {
        if (++rows > kMaxLibraryRows) {
            throw CZelHostError("the dependent-library table has no closing row within " +
                                std::to_string(kMaxLibraryRows) + " rows");
        }
        out << "    " << text(row->m_pszName) << ' ' << text(row->m_pszKind) << ' '
            << text(row->m_pszRelease) << ' ' << text(row->m_pszReserved1) << ' '
            << text(row->m_pszReserved2) << '\n';
    }
}

// The file's first text block: from the marker line to the NUL after it.
void writeTextBlock(const std::string& path, std::ostream& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw CZelHostError("cannot read " + zelSafeEcho(path) + " to find its version text block");
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw CZelHostError("cannot read " + zelSafeEcho(path) + " to find its version text block");

    const std::size_t start = bytes.find(kTextMarker);
    if (start == std::string::npos) {
        throw CZelHostError(zelSafeEcho(path) + " holds no version text block (no line \"" +
                            std::string(kTextMarker) + "\")");
    }
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos || end - start > kMaxTextBlock) {
        throw CZelHostError("the version text block in " + zelSafeEcho(path) +
                            " has no end (no NUL within " + std::to_string(kMaxTextBlock) +
                            " bytes of its marker)");
    }
    const std::string_view block(bytes.data() + start, end - start);
    out << "version text block (file offset " << start << ", " << block.size() << " bytes):\n";
    std::size_t lineStart = 0;
    while (lineStart < block.size()) {
        std::size_t feed = block.find('\n', lineStart);
        const bool ended = feed != std::string_view::npos;
        if (!ended)
            feed = block.size();
        out << "  " << zelSafeText(block.substr(lineStart, feed - lineStart))
            << (ended ? "" : "  (no line feed before the NUL)") << '\n';
        lineStart = feed + 1;
    }
}

}  // namespace

int runZelVersionCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    // Without a word, the module the other commands load by default, named
    // first so that the reader knows which file the record is of.
    const bool named = !invocation.arguments().empty();
    const std::string path = named ? zelModuleArgument(invocation) : zelModulePath(invocation);
    if (!named)
        out << "default module: " << zelSafeText(path) << '\n';
    CZelModuleLibrary library(path);

    const void* address = library.findSymbol(kVersionSymbol);
    if (!address) {
        throw CZelHostError("the module " + zelSafeEcho(path) + " has no version record: " +
                            kVersionSymbol + ": " + library.lastError());
    }
    const CZelModuleVersionInfo* record =
        *static_cast<const CZelModuleVersionInfo* const*>(address);
    if (!record)
        throw CZelHostError(std::string(kVersionSymbol) + " of " + zelSafeEcho(path) + " is null");

    out << "version record of " << zelSafeText(path) << " (" << kVersionSymbol << "):\n";
    writeRecord(*record, out);
    const void* address0 = library.findSymbol(kVersionSymbol0);
    const CZelModuleVersionInfo* record0 =
        address0 ? *static_cast<const CZelModuleVersionInfo* const*>(address0) : nullptr;
    if (record0 == record) {
        out << "  " << kVersionSymbol0 << " leads to the same record\n";
    } else {
        out << "  " << kVersionSymbol0 << (address0 ? " leads to another record" : " is missing")
            << '\n';
    }
    out << '\n';
    writeTextBlock(path, out);
    return kZelHostExitOk;
}

}  // namespace nxzel::host
