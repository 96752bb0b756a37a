// Layout of the module's version record, for hosts and tools that read it from a loaded module.
#pragma once

#include <cstdint>

namespace nxzel {

// One row of the dependent-library table: five text addresses. A row of
// five nulls ends the table.
struct CZelDependentLibraryInfo {
    const char* m_pszName;       // as it stands in the dependent-libraries text
    const char* m_pszKind;       // "I"
    const char* m_pszRelease;    // the library's release name, "" when it has none
    const char* m_pszReserved1;  // ""
    const char* m_pszReserved2;  // ""
};

// Description of the module for outside readers, the same values as the
// module's version text block. Constant data: nothing in the module reads
// it, and any thread may. Every text field is the address of a
// NUL-terminated text without line feeds; an empty field points to "", never
// to null. The field order is fixed; where pointers take 4 bytes, every
// field sits at a multiple of 4 (format version at 0, magic at 4, name at
// 16, ..., reserved at 100) and the record is 104 bytes long.
struct CZelModuleVersionInfo {
    std::uint32_t m_nFormatVersion;  // 6
    unsigned char m_abMagic[12];     // 2D 01 4E 02 78 03 56 04 69 25 2E 00
    const char* m_pszName;           // the internal name followed by "0"
    std::uint32_t m_nType;           // 1: a library
    const char* m_pszModuleName;
    std::uint32_t m_nBuildNumber;
    const char* m_pszMajorRelease;
    std::uint32_t m_nInterfaceVersion;  // 0
    const char* m_pszComments;          // ""
    const char* m_pszCompanyName;
    const char* m_pszLegalCopyright;
    const char* m_pszInternalName;
    const char* m_pszConfiguration;       // platform, build type, runtime linkage, compiler
    const char* m_pszDependentLibraries;  // library names separated by ":"
    const char* m_pszMinorRelease;
    const CZelDependentLibraryInfo* m_pLibraries;  // one row per name, then a row of nulls
    std::uint32_t m_nMajorReleaseNumber;
    std::uint32_t m_nMinorReleaseNumber;
    std::uint32_t m_nOptionPackNumber;
    const char* m_pszVersionString;
    const char* m_pszUserName;  // ""
    const char* m_pszBaseline;  // ""
    const char* m_pszActivity;  // ""
    std::uint32_t m_nReserved;  // 0
};

}  // namespace nxzel
