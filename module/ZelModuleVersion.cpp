// The module's version record, its dependent-library table and its version text block.
#include "ZelModuleVersion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Everything here is assembled at compile time from what the build passes in
// (ZEL_PROJECT_VERSION*, ZEL_BUILD_TYPE, ZEL_COMPILER, ZEL_SYSTEM_PROCESSOR,
// ZEL_XERCES_VERSION), so this file needs nothing but standard headers and
// can be compiled on its own, for instance as a 32-bit object to check the
// record's layout.

namespace {

using nxzel::CZelDependentLibraryInfo;
using nxzel::CZelModuleVersionInfo;

// Turns the build's version values into constant data that readers can reach in two ways: a
// version record behind two exported pointers, and a text block found by searching the module
// file. Small writer types each describe one text, and makeText runs a writer twice, first to
// count its characters and then to store them in an array of that size. The short texts are built
// first, because both the record and the text block take them up. The dependent-library table
// feeds the joined name list, the record and the text block alike. All of it is constexpr, so a
// build value that breaks an assertion stops the compilation.
constexpr char kszProjectVersion[] = ZEL_PROJECT_VERSION;
constexpr char kszXercesVersion[] = ZEL_XERCES_VERSION;
// Views are enough for these three, which are only copied into larger texts. The two arrays above
// are also pointed to by the record or the library table and so must stay NUL-terminated.
constexpr std::string_view kBuildType = ZEL_BUILD_TYPE;
constexpr std::string_view kCompiler = ZEL_COMPILER;
constexpr std::string_view kSystemProcessor = ZEL_SYSTEM_PROCESSOR;

// "+ 0" keeps a version without a patch (empty macro) at 0.
constexpr std::uint32_t kMajorReleaseNumber = ZEL_PROJECT_VERSION_MAJOR + 0;
constexpr std::uint32_t kMinorReleaseNumber = ZEL_PROJECT_VERSION_MINOR + 0;
constexpr std::uint32_t kOptionPackNumber = ZEL_PROJECT_VERSION_PATCH + 0;

// The build number is the version read as one decimal number with three
// digits each for minor and patch: 1.0.0 is 1000000, 2.13.4 is 2013004.
static_assert(kMinorReleaseNumber < 1000 && kOptionPackNumber < 1000,
              "minor and patch version must stay below 1000 for the build number");
// With 4293 the largest build number is 4293999999, which fits below 4294967295; 4294 with 999 and
// 999 would give 4294999999 and wrap around.
static_assert(kMajorReleaseNumber <= 4293, "major version too large for a 32-bit build number");
constexpr std::uint32_t kBuildNumber =
    kMajorReleaseNumber * 1000000u + kMinorReleaseNumber * 1000u + kOptionPackNumber;

// Also the stem of the record name. The exported symbols at the end spell this name out
// themselves, so changing it here does not rename them.
constexpr char kszInternalName[] = "zelToVeskConverterPlugin";
constexpr char kszModuleName[] = "nxzel_plugins";
constexpr char kszCompanyName[] = "zelStoragePlugin developers";
constexpr char kszLegalCopyright[] = "Copyright (C) zelStoragePlugin developers";
constexpr char kszLibraryKind[] = "I";
// Fills text fields that have nothing to say with a valid pointer instead of null; the text-block
// writer reads the first character of m_pszRelease without a null test.
constexpr char kszEmpty[] = "";

// Each text goes onto one line of the text block.
constexpr bool isOneLine(std::string_view text) {
    // A line feed inside a value would split one entry in two, and a line-by-line reader would
    // take the rest for a new entry.
    return text.find('\n') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}
static_assert(isOneLine(kszProjectVersion) && isOneLine(kszXercesVersion) &&
                  isOneLine(kBuildType) && isOneLine(kCompiler) && isOneLine(kSystemProcessor),
              "a build value handed to the version record holds a line feed or a NUL");

// The libraries the module links, in link order; the dependent-libraries
// text is made from this table, so the two cannot disagree.
constexpr CZelDependentLibraryInfo kDependentLibraries[] = {
    {"nxzelserverhandlers", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"vesk2zel", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"nxzelserver", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"nxzelclient", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"nxsrvis", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"veskx", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"tavo", kszLibraryKind, kszProjectVersion, kszEmpty, kszEmpty},
    {"xerces-c", kszLibraryKind, kszXercesVersion, kszEmpty, kszEmpty},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Two sinks for one writer: the first only measures, the second stores, so
// that each text is sized exactly and lives in one contiguous constant.
struct CZelTextLength {
    std::size_t m_nLength = 0;
    constexpr void put(std::string_view text) { m_nLength += text.size(); }
};

// N counts the terminating NUL as well, so a writer may put at most N - 1 characters.
template <std::size_t N>
struct CZelTextStore {
    // The zero fill supplies the terminating NUL, since the writer never reaches the last element.
    std::array<char, N> m_achText{};
    std::size_t m_nLength = 0;
    constexpr void put(std::string_view text) {
        // No bounds test is needed: N comes from a counting run of the same writer, and in
        // constant evaluation an index past the end is a compile error.
        for (char c : text) {
            m_achText[m_nLength++] = c;
        }
    }
};

// Digits come out lowest first and are then put in reverse: 2013004 is buffered as 4003102 and
// written as 2013004.
template <class TSink>
constexpr void putDecimal(TSink& sink, std::uint32_t value) {
    // Ten places hold the longest 32-bit value, 4294967295.
    char achDigits[10] = {};
    std::size_t nDigits = 0;
    // The body runs before the test so that zero still yields the digit 0.
    do {
        achDigits[nDigits++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (nDigits != 0) {
        --nDigits;
        sink.put(std::string_view(&achDigits[nDigits], 1));
    }
}

// The NUL-terminated text that TWriter::write puts into a sink.
template <class TWriter>
constexpr auto makeText() {
    // The length becomes a template argument, so it must itself be a constant expression. This
    // works because writers take no input except constants, which also makes both runs put the
    // same text.
    constexpr std::size_t nLength = [] {
        CZelTextLength length;
        TWriter::write(length);
        return length.m_nLength;
    }();
    CZelTextStore<nLength + 1> store;
    TWriter::write(store);
    return store.m_achText;
}

struct CZelRecordNameWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        sink.put(kszInternalName);
        sink.put("0");
    }
};

struct CZelMajorReleaseWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        putDecimal(sink, kMajorReleaseNumber);
    }
};

// Leaves the patch out: version 2.13.4 gives 2.13.
struct CZelMinorReleaseWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        putDecimal(sink, kMajorReleaseNumber);
        sink.put(".");
        putDecimal(sink, kMinorReleaseNumber);
    }
};

struct CZelConfigurationWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        sink.put(kSystemProcessor);
        sink.put(" Linux, ");
        // An empty build type is replaced by words, so the list never shows a gap between two
        // commas.
        sink.put(kBuildType.empty() ? std::string_view("no build type") : kBuildType);
        sink.put(", shared libstdc++, ");
        sink.put(kCompiler);
    }
};

// Walks the table up to its row of nulls, so that row must stay last. The result begins
// nxzelserverhandlers:vesk2zel:nxzelserver.
struct CZelDependentLibrariesWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        for (const CZelDependentLibraryInfo* pRow = kDependentLibraries; pRow->m_pszName != nullptr;
             ++pRow) {
            // The colon goes before each row except the first, which leaves none at either end.
            if (pRow != kDependentLibraries) {
                sink.put(":");
            }
            sink.put(pRow->m_pszName);
        }
    }
};

// These arrays need static storage because the record keeps pointers into them.
constexpr auto kachRecordName = makeText<CZelRecordNameWriter>();
constexpr auto kachMajorRelease = makeText<CZelMajorReleaseWriter>();
constexpr auto kachMinorRelease = makeText<CZelMinorReleaseWriter>();
constexpr auto kachConfiguration = makeText<CZelConfigurationWriter>();
constexpr auto kachDependentLibraries = makeText<CZelDependentLibrariesWriter>();

// Cuts off the final NUL, which would otherwise land in the middle of the text block and end it
// early for C string readers.
constexpr std::string_view textOf(const auto& achText) {
    return std::string_view(achText.data(), achText.size() - 1);
}

// Counts the whole signature field, including the two letters LL that open it.
constexpr std::size_t kSignatureLength = 258;
constexpr std::size_t kTimestampLength = 17;

// Key and value lines, each ended by a line feed; the stored text adds the
// NUL after the last one. Readers find the block by its first line.
struct CZelVersionTextWriter {
    template <class TSink>
    static constexpr void write(TSink& sink) {
        constexpr char achMarker[] = {'N',  'X', 'V',  'I', ' ',  'M', 'a',  'g', 'i', 'c', ' ',
                                      'S',  'i', 'g',  'n', 'i',  't', 'u',  'r', 'e', '=', '-',
                                      0x01, 'l', 0x02, 'o', 0x03, 'V', 0x04, 'E', '%', '.'};
        // The marker array has no terminating NUL, so its length must be passed explicitly.
        sink.put(std::string_view(achMarker, sizeof achMarker));
        sink.put("\n");
        // The record carries the same format number in m_nFormatVersion; the two are written
        // separately and must be changed together.
        sink.put("NXVI version=6\n");
        sink.put("Name=");
        sink.put(kszInternalName);
        sink.put("\nType=library\n");
        sink.put("Module Name=");
        sink.put(kszModuleName);
        sink.put("\nBuild Number=");
        putDecimal(sink, kBuildNumber);
        sink.put("\nMajor Release=");
        sink.put(textOf(kachMajorRelease));
        sink.put("\nMajor Release Number=");
        putDecimal(sink, kMajorReleaseNumber);
        sink.put("\nMinor Release=");
        sink.put(textOf(kachMinorRelease));
        sink.put("\nMinor Release Number=");
        putDecimal(sink, kMinorReleaseNumber);
        sink.put("\nOption Pack Number=");
        putDecimal(sink, kOptionPackNumber);
        sink.put("\nVersion String=");
        sink.put(kszProjectVersion);
        sink.put("\nInterface Version=0\n");
        sink.put("Comments=\n");
        sink.put("Company Name=");
        sink.put(kszCompanyName);
        sink.put("\nLegal Copyright=");
        sink.put(kszLegalCopyright);
        sink.put("\nInternal Name=");
        sink.put(kszInternalName);
        sink.put("\nConfiguration=");
        sink.put(textOf(kachConfiguration));
        sink.put("\nNXVI Signature=LL");
        // Starts at 2 because LL already fills two of the 258 places, so 256 fillers follow.
        for (std::size_t i = 2; i < kSignatureLength; ++i) {
            sink.put("X");
        }
        sink.put("\nNXVI Signature Version=00\n");
        sink.put("NXVI Signature Timestamp=");
        for (std::size_t i = 0; i < kTimestampLength; ++i) {
            sink.put("T");
        }
        sink.put("\nDependent Libraries=");
        sink.put(textOf(kachDependentLibraries));
        sink.put("\nDependent Libraries Info:\n");
        // Writes one line per library with name and kind joined by a colon, as in xerces-c:I,
        // followed by the release if there is one.
        for (const CZelDependentLibraryInfo* pRow = kDependentLibraries; pRow->m_pszName != nullptr;
             ++pRow) {
            sink.put(pRow->m_pszName);
            sink.put(":");
            sink.put(pRow->m_pszKind);
            // Skipping an empty release keeps the line from ending in a bare colon.
            if (pRow->m_pszRelease[0] != '\0') {
                sink.put(":");
                sink.put(pRow->m_pszRelease);
            }
            sink.put("\n");
        }
        sink.put("User Name=\n");
        sink.put("Baseline=\n");
        sink.put("Activity=\n");
    }
};

// Kept in the module file although nothing refers to it: outside readers
// search the file for its first line.
[[gnu::used, gnu::retain]] constexpr auto kachVersionText = makeText<CZelVersionTextWriter>();

// Every pointer here leads to constant data of this module, so a reader must not free it or use it
// after the module is unloaded. Designated initialisers must keep the order in which the struct
// declares its fields.
constexpr CZelModuleVersionInfo kVersionInfo = {
    .m_nFormatVersion = 6,
    .m_abMagic = {0x2D, 0x01, 0x4E, 0x02, 0x78, 0x03, 0x56, 0x04, 0x69, 0x25, 0x2E, 0x00},
    .m_pszName = kachRecordName.data(),
    .m_nType = 1,
    .m_pszModuleName = kszModuleName,
    .m_nBuildNumber = kBuildNumber,
    .m_pszMajorRelease = kachMajorRelease.data(),
    .m_nInterfaceVersion = 0,
    .m_pszComments = kszEmpty,
    .m_pszCompanyName = kszCompanyName,
    .m_pszLegalCopyright = kszLegalCopyright,
    .m_pszInternalName = kszInternalName,
    .m_pszConfiguration = kachConfiguration.data(),
    .m_pszDependentLibraries = kachDependentLibraries.data(),
    .m_pszMinorRelease = kachMinorRelease.data(),
    .m_pLibraries = kDependentLibraries,
    .m_nMajorReleaseNumber = kMajorReleaseNumber,
    .m_nMinorReleaseNumber = kMinorReleaseNumber,
    .m_nOptionPackNumber = kOptionPackNumber,
    .m_pszVersionString = kszProjectVersion,
    .m_pszUserName = kszEmpty,
    .m_pszBaseline = kszEmpty,
    .m_pszActivity = kszEmpty,
    .m_nReserved = 0,
};

// Readers of the record lay it out with 4-byte pointers; a 32-bit build must
// match them field for field.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(CZelModuleVersionInfo, m_nFormatVersion) == 0);
static_assert(offsetof(CZelModuleVersionInfo, m_abMagic) == 4);
// The 12 magic bytes at offset 4 end at 16. From here on 22 fields of 4 bytes follow without
// padding, which gives the total of 104.
static_assert(offsetof(CZelModuleVersionInfo, m_pszName) == 16);
static_assert(offsetof(CZelModuleVersionInfo, m_nType) == 20);
static_assert(offsetof(CZelModuleVersionInfo, m_pszModuleName) == 24);
static_assert(offsetof(CZelModuleVersionInfo, m_nBuildNumber) == 28);
static_assert(offsetof(CZelModuleVersionInfo, m_pszMajorRelease) == 32);
static_assert(offsetof(CZelModuleVersionInfo, m_nInterfaceVersion) == 36);
static_assert(offsetof(CZelModuleVersionInfo, m_pszComments) == 40);
static_assert(offsetof(CZelModuleVersionInfo, m_pszCompanyName) == 44);
static_assert(offsetof(CZelModuleVersionInfo, m_pszLegalCopyright) == 48);
static_assert(offsetof(CZelModuleVersionInfo, m_pszInternalName) == 52);
static_assert(offsetof(CZelModuleVersionInfo, m_pszConfiguration) == 56);
static_assert(offsetof(CZelModuleVersionInfo, m_pszDependentLibraries) == 60);
static_assert(offsetof(CZelModuleVersionInfo, m_pszMinorRelease) == 64);
static_assert(offsetof(CZelModuleVersionInfo, m_pLibraries) == 68);
static_assert(offsetof(CZelModuleVersionInfo, m_nMajorReleaseNumber) == 72);
static_assert(offsetof(CZelModuleVersionInfo, m_nMinorReleaseNumber) == 76);
static_assert(offsetof(CZelModuleVersionInfo, m_nOptionPackNumber) == 80);
static_assert(offsetof(CZelModuleVersionInfo, m_pszVersionString) == 84);
static_assert(offsetof(CZelModuleVersionInfo, m_pszUserName) == 88);
static_assert(offsetof(CZelModuleVersionInfo, m_pszBaseline) == 92);
static_assert(offsetof(CZelModuleVersionInfo, m_pszActivity) == 96);
static_assert(offsetof(CZelModuleVersionInfo, m_nReserved) == 100);
static_assert(sizeof(CZelModuleVersionInfo) == 104);
static_assert(sizeof(CZelDependentLibraryInfo) == 20);
#endif

}  // namespace

extern "C" {
// A const object at namespace scope would normally have internal linkage; the header's earlier
// extern declaration is what makes both pointers visible outside. Both names lead to the same
// record.
const CZelModuleVersionInfo* const __zelToVeskConverterPlugin_version_info = &kVersionInfo;
const CZelModuleVersionInfo* const __zelToVeskConverterPlugin0_version_info = &kVersionInfo;
}
