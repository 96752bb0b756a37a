// The version record as a reader sees it: through the module's two exported data symbols.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/CZelLoadedModule.h"
#include "support/ZelFileBytes.h"
#include "version/ZelElfFile.h"
#include "zelStoragePlugin/ZelModuleVersionInfo.h"

namespace {

using nxzel::CZelDependentLibraryInfo;
using nxzel::CZelModuleVersionInfo;

// Loads the built module with dlopen and checks the version record it exports, both as raw memory
// and through the shared header. The fixture opens the module afresh for each test and resolves
// the record through an exported pointer, and the tests then read it while that handle is open.
// Expected values come from build macros, not from the module. Two tests go past the record's own
// fields: one follows its pointer to the library table, the other reads the module file's ELF
// entries and compares them with the listed names.
constexpr std::uint32_t kMajor = ZEL_PROJECT_VERSION_MAJOR + 0;
// The + 0 keeps the expression valid when the macro is defined as nothing: it is then a unary plus
// on 0, which gives 0.
constexpr std::uint32_t kMinor = ZEL_PROJECT_VERSION_MINOR + 0;
constexpr std::uint32_t kPatch = ZEL_PROJECT_VERSION_PATCH + 0;

// Rebuilds the text from the build's macros, so it follows the build that is tested. An empty
// build type becomes "no build type"; with "Release" the middle reads " Linux, Release, shared
// libstdc++, ".
std::string expectedConfiguration() {
    const std::string strBuildType = ZEL_BUILD_TYPE;
    return std::string(ZEL_SYSTEM_PROCESSOR) + " Linux, " +
           (strBuildType.empty() ? "no build type" : strBuildType) + ", shared libstdc++, " +
           ZEL_COMPILER;
}

// The libraries the module is linked with and the release name each row
// must carry.
const std::map<std::string, std::string>& expectedLibraries() {
    // Static, so every call returns the same map. The table test compares an iterator from one
    // call with end() from another, which is only valid within a single container.
    static const std::map<std::string, std::string> libraries = {
        {"nxzelserverhandlers", ZEL_PROJECT_VERSION},
        {"vesk2zel", ZEL_PROJECT_VERSION},
        {"nxzelserver", ZEL_PROJECT_VERSION},
        {"nxzelclient", ZEL_PROJECT_VERSION},
        {"nxsrvis", ZEL_PROJECT_VERSION},
        {"veskx", ZEL_PROJECT_VERSION},
        {"tavo", ZEL_PROJECT_VERSION},
        {"xerces-c", ZEL_XERCES_VERSION},
    };
    return libraries;
}

// Keeps empty parts, unlike a splitter for path lists: "a:b" gives "a" and "b", "a:" gives "a" and
// "", and an empty text gives one empty part. A stray colon in the record therefore shows up as an
// empty library name.
std::vector<std::string> splitAtColons(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nColon = text.find(':', nStart);
        // For the last part nColon is npos, so the length is huge and substr cuts it at the end of
        // the text. After a trailing colon nStart equals the size, which substr still accepts.
        parts.emplace_back(text.substr(nStart, nColon - nStart));
        if (nColon == std::string_view::npos) {
            return parts;
        }
        nStart = nColon + 1;
    }
}

class ZelModuleVersionRecordTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use m_pRecord
    // without checking it again.
    void SetUp() override {
        ASSERT_TRUE(m_module.isLoaded()) << m_module.error();
        // dlsym gives the address of the exported variable, and that variable is itself a pointer
        // to the record, hence the two levels. Both are checked for null before the tests go on.
        auto* ppRecord = static_cast<const CZelModuleVersionInfo* const*>(
            m_module.symbol("__zelToVeskConverterPlugin_version_info"));
        ASSERT_NE(ppRecord, nullptr) << m_module.error();
        m_pRecord = *ppRecord;
        ASSERT_NE(m_pRecord, nullptr);
    }

    // Must stay open as long as m_pRecord is used, because the record and its texts lie in the
    // module's mapped memory.
    zeltest::CZelLoadedModule m_module{ZEL_MODULE_PATH};
    const CZelModuleVersionInfo* m_pRecord = nullptr;
};

TEST_F(ZelModuleVersionRecordTest, BothExportedSymbolsLeadToTheSameRecord) {
    auto* ppPlain = static_cast<const CZelModuleVersionInfo* const*>(
        m_module.symbol("__zelToVeskConverterPlugin_version_info"));
    auto* ppWithZero = static_cast<const CZelModuleVersionInfo* const*>(
        m_module.symbol("__zelToVeskConverterPlugin0_version_info"));
    ASSERT_NE(ppPlain, nullptr) << m_module.error();
    ASSERT_NE(ppWithZero, nullptr) << m_module.error();
    EXPECT_NE(static_cast<const void*>(ppPlain), static_cast<const void*>(ppWithZero))
        << "two variables, each holding the address";
    EXPECT_EQ(*ppPlain, *ppWithZero);
}

// Walks the record's bytes field by field in the documented order, laying
// fields out the way a C compiler does (numbers on 4 bytes, pointers
// naturally aligned), so a field moved, dropped or resized in the header
// shows up here even though the header is shared with the module.
TEST_F(ZelModuleVersionRecordTest, FieldsHoldTheirValuesInOrder) {
    // The kind decides a field's alignment, its size and how it is compared.
    enum class EZelField { Number, Magic, Text, Table };
    struct CZelFieldRow {
        const char* m_pszField;
        EZelField m_eKind;
        // Expected offset where pointers have 4 bytes; it is not compared on other targets, where
        // the walk computes its own offsets.
        std::size_t m_nOffset32;
        std::uint32_t m_nNumber;
        std::string m_strText;
    };
    const std::string strMajor = std::to_string(kMajor);
    // The order matters: each row's offset follows from the sizes of the rows before it. The build
    // number packs the version in decimal, so 1.2.3 gives 1002003.
    const std::vector<CZelFieldRow> rows = {
        {"format version", EZelField::Number, 0, 6, ""},
        {"magic", EZelField::Magic, 4, 0, ""},
        {"name", EZelField::Text, 16, 0, "zelToVeskConverterPlugin0"},
        {"type code", EZelField::Number, 20, 1, ""},
        {"module name", EZelField::Text, 24, 0, "nxzel_plugins"},
        {"build number", EZelField::Number, 28, kMajor * 1000000u + kMinor * 1000u + kPatch, ""},
        {"major release", EZelField::Text, 32, 0, strMajor},
        {"interface version", EZelField::Number, 36, 0, ""},
        {"comments", EZelField::Text, 40, 0, ""},
        {"company name", EZelField::Text, 44, 0, "zelStoragePlugin developers"},
        {"legal notice", EZelField::Text, 48, 0, "Copyright (C) zelStoragePlugin developers"},
        {"internal name", EZelField::Text, 52, 0, "zelToVeskConverterPlugin"},
        {"configuration", EZelField::Text, 56, 0, expectedConfiguration()},
        {"dependent libraries", EZelField::Text, 60, 0,
         "nxzelserverhandlers:vesk2zel:nxzelserver:nxzelclient:nxsrvis:veskx:tavo:xerces-c"},
        {"minor release", EZelField::Text, 64, 0, strMajor + "." + std::to_string(kMinor)},
        {"dependent-library table", EZelField::Table, 68, 0, ""},
        {"major release number", EZelField::Number, 72, kMajor, ""},
        {"minor release number", EZelField::Number, 76, kMinor, ""},
        {"option pack number", EZelField::Number, 80, kPatch, ""},
        {"version string", EZelField::Text, 84, 0, ZEL_PROJECT_VERSION},
        {"user name", EZelField::Text, 88, 0, ""},
        {"baseline", EZelField::Text, 92, 0, ""},
        {"activity", EZelField::Text, 96, 0, ""},
        {"reserved", EZelField::Number, 100, 0, ""},
    };
    constexpr unsigned char abMagic[12] = {0x2D, 0x01, 0x4E, 0x02, 0x78, 0x03,
                                           0x56, 0x04, 0x69, 0x25, 0x2E, 0x00};

    const auto* pBytes = reinterpret_cast<const unsigned char*>(m_pRecord);
    // Rounds up to the next multiple of nAlign and leaves exact multiples alone: 28 with 8 gives
    // 35 / 8 * 8 = 32, and 32 stays 32.
    auto alignTo = [](std::size_t nOffset, std::size_t nAlign) {
        return (nOffset + nAlign - 1) / nAlign * nAlign;
    };
    std::size_t nOffset = 0;
    for (const CZelFieldRow& row : rows) {
        SCOPED_TRACE(row.m_pszField);
        if (row.m_eKind == EZelField::Number) {
            // With 8-byte pointers the name takes bytes 16 to 23, the type code 24 to 27, and the
            // module name then moves from 28 to 32. The magic is a byte array and needs no
            // alignment.
            nOffset = alignTo(nOffset, alignof(std::uint32_t));
        } else if (row.m_eKind != EZelField::Magic) {
            nOffset = alignTo(nOffset, alignof(const char*));
        }
        if constexpr (sizeof(void*) == 4) {
            EXPECT_EQ(nOffset, row.m_nOffset32);
        }
        switch (row.m_eKind) {
            case EZelField::Number: {
                std::uint32_t nValue = 0;
                std::memcpy(&nValue, pBytes + nOffset, sizeof nValue);
                EXPECT_EQ(nValue, row.m_nNumber);
                nOffset += sizeof nValue;
                break;
            }
            case EZelField::Magic:
                EXPECT_EQ(0, std::memcmp(pBytes + nOffset, abMagic, sizeof abMagic));
                nOffset += sizeof abMagic;
                break;
            case EZelField::Text: {
                const char* pszValue = nullptr;
                std::memcpy(&pszValue, pBytes + nOffset, sizeof pszValue);
                // Fatal, because building a std::string from a null pointer on the next line is
                // undefined.
                ASSERT_NE(pszValue, nullptr) << "an empty text must point to \"\"";
                EXPECT_EQ(std::string(pszValue), row.m_strText);
                nOffset += sizeof pszValue;
                break;
            }
            case EZelField::Table: {
                const void* pTable = nullptr;
                std::memcpy(&pTable, pBytes + nOffset, sizeof pTable);
                EXPECT_NE(pTable, nullptr);
                // Ties the walk to the header: the pointer found at the computed offset must be
                // the one the named member gives.
                EXPECT_EQ(pTable, static_cast<const void*>(m_pRecord->m_pLibraries));
                nOffset += sizeof pTable;
                break;
            }
        }
    }
    // Adds the padding at the end before comparing. With 8-byte pointers the walk ends at 180 and
    // the record takes 184 bytes; with 4-byte pointers both are 104. A field appended to the
    // header that enlarges the record fails here.
    EXPECT_EQ(alignTo(nOffset, alignof(CZelModuleVersionInfo)), sizeof(CZelModuleVersionInfo));
}

TEST_F(ZelModuleVersionRecordTest, TextsHoldNoLineFeed) {
    // Written out by hand, so a text field added to the record has to be added here too.
    const char* const apszTexts[] = {
        m_pRecord->m_pszName,
        m_pRecord->m_pszModuleName,
        m_pRecord->m_pszMajorRelease,
        m_pRecord->m_pszComments,
        m_pRecord->m_pszCompanyName,
        m_pRecord->m_pszLegalCopyright,
        m_pRecord->m_pszInternalName,
        m_pRecord->m_pszConfiguration,
        m_pRecord->m_pszDependentLibraries,
        m_pRecord->m_pszMinorRelease,
        m_pRecord->m_pszVersionString,
        m_pRecord->m_pszUserName,
        m_pRecord->m_pszBaseline,
        m_pRecord->m_pszActivity,
    };
    for (const char* pszText : apszTexts) {
        // Comes first because both the trace message and strchr read through the pointer.
        ASSERT_NE(pszText, nullptr);
        SCOPED_TRACE(pszText);
        EXPECT_EQ(std::strchr(pszText, '\n'), nullptr);
    }
}

TEST_F(ZelModuleVersionRecordTest, LibraryTableHasOneRowPerListedLibraryThenNullRow) {
    ASSERT_NE(m_pRecord->m_pszDependentLibraries, nullptr);
    const std::vector<std::string> names = splitAtColons(m_pRecord->m_pszDependentLibraries);
    // A multiset keeps repeats, so a table that holds one library twice and lacks another differs
    // from the list even though the row counts agree.
    const std::multiset<std::string> listed(names.begin(), names.end());
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "a library is listed twice";

    const CZelDependentLibraryInfo* pRow = m_pRecord->m_pLibraries;
    ASSERT_NE(pRow, nullptr);
    std::multiset<std::string> inTable;
    // Stop at the first row past the list, so that a table without its null
    // row is reported, not read beyond its end.
    for (std::size_t nRow = 0; pRow->m_pszName != nullptr; ++nRow, ++pRow) {
        // With eight listed names, rows 0 to 7 pass and a ninth row with a name stops the test
        // before its other fields are read.
        ASSERT_LT(nRow, names.size()) << "more rows than listed libraries, or no row of nulls";
        SCOPED_TRACE(pRow->m_pszName);
        inTable.insert(pRow->m_pszName);
        ASSERT_NE(pRow->m_pszKind, nullptr);
        ASSERT_NE(pRow->m_pszRelease, nullptr);
        ASSERT_NE(pRow->m_pszReserved1, nullptr);
        ASSERT_NE(pRow->m_pszReserved2, nullptr);
        EXPECT_STREQ(pRow->m_pszKind, "I");
        const auto expected = expectedLibraries().find(pRow->m_pszName);
        // Must be fatal, since expected->second on the next line needs a found entry.
        ASSERT_NE(expected, expectedLibraries().end()) << "not a library the module links";
        EXPECT_EQ(std::string(pRow->m_pszRelease), expected->second);
        EXPECT_STREQ(pRow->m_pszReserved1, "");
        EXPECT_STREQ(pRow->m_pszReserved2, "");
    }
    // The loop ends on a null name alone, so the other four pointers of the closing row are
    // checked here.
    EXPECT_EQ(pRow->m_pszKind, nullptr);
    EXPECT_EQ(pRow->m_pszRelease, nullptr);
    EXPECT_EQ(pRow->m_pszReserved1, nullptr);
    EXPECT_EQ(pRow->m_pszReserved2, nullptr);
    // Compares names without regard to order, and catches a listed library that has no row.
    EXPECT_EQ(inTable, listed);
}

// Whatever the module file names as a needed library is one of the listed
// libraries, a C, C++ or sanitizer runtime, or a library that one of the
// listed platform libraries needs itself (their link interface passes it
// on; it is loaded with them in any case). The other way round depends on
// the linker dropping unused libraries, so it is not checked: the table test
// above pins the listed names.
TEST_F(ZelModuleVersionRecordTest, EveryLinkedLibraryIsListed) {
    bool bRead = false;
    const std::string strFile = zeltest::readFileBytes(ZEL_MODULE_PATH, bRead);
    ASSERT_TRUE(bRead) << ZEL_MODULE_PATH;
    const std::vector<std::string> needed = zeltest::neededLibraries(strFile);
    // The reader returns an empty list for bytes it cannot parse as ELF. Without this check the
    // loop at the end would have nothing to test and would pass.
    ASSERT_FALSE(needed.empty()) << "no DT_NEEDED entries read from " << ZEL_MODULE_PATH;

    // "libxerces-c-3.2.so" is named "xerces-c", "libtavo.so" "tavo".
    auto isNamed = [](const std::string& strSoname, const std::string& strName) {
        const std::string strPrefix = "lib" + strName;
        // The character after the prefix must end the name: "libnxzelserverhandlers.so" starts
        // with "libnxzelserver" but goes on with 'h', so it does not count as nxzelserver. The
        // size test comes first so that the index stays within the text.
        return strSoname.compare(0, strPrefix.size(), strPrefix) == 0 &&
               (strSoname.size() == strPrefix.size() || strSoname[strPrefix.size()] == '.' ||
                strSoname[strPrefix.size()] == '-');
    };
    const std::vector<std::string> listed = splitAtColons(m_pRecord->m_pszDependentLibraries);

    // The platform libraries are built beside the module.
    const std::string strModulePath = ZEL_MODULE_PATH;
    // Keeps the trailing slash. For a path without one, rfind gives npos, adding 1 wraps to 0, and
    // the folder is empty, meaning the current directory.
    const std::string strFolder = strModulePath.substr(0, strModulePath.rfind('/') + 1);
    std::set<std::string> passedOn;
    for (const std::string& strName : listed) {
        bool bFound = false;
        const std::string strLibrary =
            zeltest::readFileBytes((strFolder + "lib" + strName + ".so").c_str(), bFound);
        // A listed library without a file of that exact name beside the module adds nothing. Only
        // direct needs are gathered, not those of the libraries found this way.
        if (bFound) {
            for (const std::string& strSoname : zeltest::neededLibraries(strLibrary)) {
                passedOn.insert(strSoname);
            }
        }
    }

    // Names without "lib", as isNamed expects them: "m" accepts "libm.so.6" but not
    // "libmount.so.1".
    const char* const apszRuntimes[] = {"stdc++", "m",    "gcc_s", "c",    "pthread",
                                        "dl",     "asan", "ubsan", "tsan", "lsan"};
    for (const std::string& strSoname : needed) {
        SCOPED_TRACE(strSoname);
        // The dynamic loader's name, such as "ld-linux-x86-64.so.2", has no "lib" prefix and so
        // needs its own test. Passed-on libraries must match by their full name, version suffix
        // included.
        bool bKnown = strSoname.compare(0, 3, "ld-") == 0 || passedOn.count(strSoname) != 0;
        for (const char* pszRuntime : apszRuntimes) {
            bKnown = bKnown || isNamed(strSoname, pszRuntime);
        }
        for (const std::string& strName : listed) {
            bKnown = bKnown || isNamed(strSoname, strName);
        }
        EXPECT_TRUE(bKnown) << "linked but neither listed nor needed by a listed library";
    }
}

}  // namespace
