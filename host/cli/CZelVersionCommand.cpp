// zelhost version: a module's version record and the version text block in its file, of the
// default module when none is named.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelModuleInfo.h"
#include "host/CZelSafeText.h"
#include "zelStoragePlugin/ZelModuleVersionInfo.h"

namespace nxzel::host {

namespace {

// The quotes keep an empty string, shown as "", apart from a null pointer, shown as (null). The
// null test must come first, since the text cannot be read through a null pointer.
std::string text(const char* value) {
    return value ? "\"" + zelSafeText(value) + "\"" : "(null)";
}

void field(std::ostream& out, const char* name, const std::string& value) {
    std::string line = std::string("  ") + name + ":";
    // Pads the label to 26 columns so that the values line up: "name" takes 7 characters with its
    // indent and colon, and gets 19 spaces. resize also cuts, so a label of more than 23
    // characters would lose its end.
    line.resize(26, ' ');
    out << line << value << '\n';
}

// Writes the plain fields first and the table of libraries last, because a null table ends the
// function early. Strings go through text(), which copes with null pointers, and numbers through
// std::to_string.
void writeRecord(CZelModuleInfo& info, std::ostream& out) {
    const CZelModuleVersionInfo& record = info.record();
    field(out, "format version", std::to_string(record.m_nFormatVersion));
    // The magic is an array of bytes, so its length is taken from the array and not from a
    // terminating NUL.
    field(out, "magic",
          "\"" +
              zelSafeText(std::string_view(reinterpret_cast<const char*>(record.m_abMagic),
                                           sizeof record.m_abMagic)) +
              "\"");
    field(out, "name", text(record.m_pszName));
    // The number is printed in either case, so a type other than 1 can still be read from the
    // output.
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

    // A null table is told apart from an empty one: null prints "(null)" here, while an empty one
    // prints the heading below with no rows.
    if (!record.m_pLibraries) {
        field(out, "dependent-library table", "(null)");
        return;
    }
    out << "  dependent-library table:\n";
    for (const CZelDependentLibraryInfo* row : info.libraries()) {
        out << "    " << text(row->m_pszName) << ' ' << text(row->m_pszKind) << ' '
            << text(row->m_pszRelease) << ' ' << text(row->m_pszReserved1) << ' '
            << text(row->m_pszReserved2) << '\n';
    }
}

// The file's first text block, line by line.
void writeTextBlock(const CZelModuleInfo& info, std::ostream& out) {
    const CZelModuleInfo::CTextBlock found = info.textBlock();
    const std::string_view block = found.m_text;
    out << "version text block (file offset " << found.m_nOffset << ", " << block.size()
        << " bytes):\n";
    std::size_t lineStart = 0;
    // Each turn prints one line and moves past its line feed. For "a\nb" the first turn prints a
    // and moves to 2; the second finds no feed, takes the end (3) instead, prints b with the note,
    // and moves to 4, which ends the loop. A block that ends in a line feed gives no extra empty
    // line, and an empty block prints only its heading.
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
    // A module named as an argument wins; without one the path comes from the same settings as for
    // other commands.
    const std::string path = named ? zelModuleArgument(invocation) : zelModulePath(invocation);
    if (!named)
        out << "default module: " << zelSafeText(path) << '\n';
    // One object serves the record, the comparison of the two symbols and the text block, so all
    // three describe the same path.
    CZelModuleInfo info(path);
    constexpr const char* kVersionSymbol = CZelModuleInfo::kVersionSymbol;
    constexpr const char* kVersionSymbol0 = CZelModuleInfo::kVersionSymbol0;

    out << "version record of " << zelSafeText(path) << " (" << kVersionSymbol << "):\n";
    writeRecord(info, out);
    // There is no default case, so a new enumerator would print nothing until it gets a case here.
    // Each result is only reported: a missing or different second record does not change the exit
    // code.
    switch (info.secondRecord()) {
        case CZelModuleInfo::ESecondRecord::eSame:
            out << "  " << kVersionSymbol0 << " leads to the same record\n";
            break;
        case CZelModuleInfo::ESecondRecord::eOther:
            out << "  " << kVersionSymbol0 << " leads to another record\n";
            break;
        case CZelModuleInfo::ESecondRecord::eMissing:
            out << "  " << kVersionSymbol0 << " is missing\n";
            break;
    }
    out << '\n';
    writeTextBlock(info, out);
    return kZelHostExitOk;
}

}  // namespace nxzel::host
