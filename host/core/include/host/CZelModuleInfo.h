// What a module file says of itself: its version record and the version text block in its file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/CZelModuleLibrary.h"
#include "zelStoragePlugin/ZelModuleVersionInfo.h"

namespace nxzel::host {

// A module loaded to read its version record. The record and the rows it
// points to belong to the loaded module: they stay valid while this object
// lives. One object, one thread.
class CZelModuleInfo {
  public:
    static constexpr const char* kVersionSymbol = "__zelToVeskConverterPlugin_version_info";
    static constexpr const char* kVersionSymbol0 = "__zelToVeskConverterPlugin0_version_info";

    // Loads the module at path (never found along the loader's search path
    // when it has a folder) and finds its record. Throws CZelHostError naming
    // the file when it cannot be loaded, has no kVersionSymbol, or that
    // symbol holds a null record.
    explicit CZelModuleInfo(const std::string& path);

    const std::string& path() const noexcept { return m_path; }
    const CZelModuleVersionInfo& record() const noexcept { return *m_pRecord; }

    // What kVersionSymbol0 leads to, beside the first record.
    enum class ESecondRecord { eSame, eOther, eMissing };
    ESecondRecord secondRecord();

    // The rows of the record's dependent-library table, up to its closing
    // row of nulls; empty when the record has no table. Throws CZelHostError
    // when no closing row comes within a bound number of rows.
    std::vector<const CZelDependentLibraryInfo*> libraries() const;

    // The file's first version text block: from its marker line to the NUL
    // after it, and its offset in the file.
    struct CTextBlock {
        std::size_t m_nOffset = 0;
        std::string m_text;
    };
    // Reads the module file. Throws CZelHostError when it cannot be read,
    // holds no marker, or has no NUL within a bound distance of the marker.
    CTextBlock textBlock() const;

  private:
    std::string m_path;
    CZelModuleLibrary m_library;
    const CZelModuleVersionInfo* m_pRecord = nullptr;
};

}  // namespace nxzel::host
