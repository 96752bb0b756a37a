// The version text block as a reader finds it: by searching the built module file for its marker
// line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CZelLoadedModule.h"
#include "support/ZelFileBytes.h"
#include "version/ZelElfFile.h"
#include "zelStoragePlugin/ZelModuleVersionInfo.h"

namespace {

using nxzel::CZelDependentLibraryInfo;
using nxzel::CZelModuleVersionInfo;

// Split so that no hex escape swallows the letter after it ("\x04E").
const std::string kMarkerLine =
    "NXVI Magic Signiture=-\x01"
    "l\x02"
    "o\x03"
    "V\x04"
    "E%.\n";

// Examines one built module in two ways: as raw bytes, where the text block is found and cut into
// lines, and as a loaded library, which yields the version record through a symbol. SetUp runs
// before each test and fills the shared members; the tests then hold the block against its other
// copies, fixed strings and the record. Its steps depend on each other, since lines can be cut
// only from a block already found. A fatal assertion in SetUp skips the test body, so tests use
// m_pRecord without a null check.
class ZelModuleVersionTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bool bRead = false;
        m_strFile = zeltest::readFileBytes(ZEL_MODULE_PATH, bRead);
        ASSERT_TRUE(bRead) << "cannot read " << ZEL_MODULE_PATH;
        // Only a block that the loader maps counts: a copy in the debug
        // information alone would vanish from a stripped module.
        std::size_t nNul = std::string::npos;
        // A rejected copy does not end the search, which resumes one byte further on. The break
        // leaves nNul paired with the accepted start.
        for (std::size_t nAt = m_strFile.find(kMarkerLine); nAt != std::string::npos;
             nAt = m_strFile.find(kMarkerLine, nAt + 1)) {
            nNul = m_strFile.find('\0', nAt);
            // npos must be ruled out first, because npos + 1 wraps to 0 and would spoil the
            // length. The length counts the NUL, so the terminator has to be mapped too: a marker
            // at 100 and a NUL at 150 give 51 bytes.
            if (nNul != std::string::npos &&
                zeltest::isInLoadedSegment(m_strFile, nAt, nNul + 1 - nAt)) {
                m_nBlockStart = nAt;
                break;
            }
        }
        // Tested on m_nBlockStart and not on nNul, which may still hold the end of a rejected
        // copy.
        ASSERT_NE(m_nBlockStart, std::string::npos)
            << "no NUL-terminated block behind a marker line in the loaded part of "
            << ZEL_MODULE_PATH;
        m_strBlock = m_strFile.substr(m_nBlockStart, nNul - m_nBlockStart);
        std::size_t nLineStart = 0;
        // Lines are stored without their line feed. "a\nb\n" yields "a" and "b" and leaves
        // nLineStart at 4, the size of the text.
        for (std::size_t nFeed = m_strBlock.find('\n'); nFeed != std::string::npos;
             nFeed = m_strBlock.find('\n', nLineStart)) {
            m_lines.push_back(m_strBlock.substr(nLineStart, nFeed - nLineStart));
            nLineStart = nFeed + 1;
        }
        // substr accepts a start equal to the size and returns an empty string, so a block that
        // ends in a line feed does not throw here.
        m_strAfterLastFeed = m_strBlock.substr(nLineStart);

        ASSERT_TRUE(m_module.isLoaded()) << m_module.error();
        // The symbol's address is that of a pointer variable, not of the record itself, hence the
        // extra dereference and a separate null check for each level.
        auto* ppRecord = static_cast<const CZelModuleVersionInfo* const*>(
            m_module.symbol("__zelToVeskConverterPlugin_version_info"));
        ASSERT_NE(ppRecord, nullptr) << m_module.error();
        m_pRecord = *ppRecord;
        ASSERT_NE(m_pRecord, nullptr);
    }

    // The value of the one line that starts with strKey, or a failure.
    ::testing::AssertionResult valueOf(const std::string& strKey, std::string& strValue) const {
        std::size_t nFound = 0;
        for (const std::string& strLine : m_lines) {
            // The key must stand at the start of the line, so "Name=" does not match "Module
            // Name=" or "Internal Name=". A line shorter than the key simply compares unequal.
            if (strLine.compare(0, strKey.size(), strKey) == 0) {
                // Written on every match, so the value is meaningful only when the result is
                // success; with duplicates it holds the last one.
                strValue = strLine.substr(strKey.size());
                ++nFound;
            }
        }
        if (nFound != 1) {
            return ::testing::AssertionFailure()
                   << nFound << " lines start with \"" << strKey << '"';
        }
        return ::testing::AssertionSuccess();
    }

    // Kept whole after SetUp because the copy test searches it again from the start.
    std::string m_strFile;
    std::size_t m_nBlockStart = std::string::npos;
    std::string m_strBlock;  // from the marker up to, not including, the NUL
    std::vector<std::string> m_lines;
    std::string m_strAfterLastFeed;
    // Constructed with the fixture, before SetUp, which reports a failed load. m_pRecord is read
    // from this module, so the module must stay loaded while the record is in use.
    zeltest::CZelLoadedModule m_module{ZEL_MODULE_PATH};
    const CZelModuleVersionInfo* m_pRecord = nullptr;
};

TEST_F(ZelModuleVersionTextTest, BlockEndsWithLineFeedThenNul) {
    EXPECT_EQ(m_strAfterLastFeed, "") << "text after the last line feed, before the NUL";
    // back() on an empty string is undefined, so this check has to be fatal.
    ASSERT_FALSE(m_strBlock.empty());
    EXPECT_EQ(m_strBlock.back(), '\n');
}

// Debug information may hold a second copy of the constant; a reader that
// stops at any copy must read the same block.
TEST_F(ZelModuleVersionTextTest, EveryCopyInTheFileIsTheSameBlock) {
    // m_strBlock stops before the NUL, so it is added back; otherwise a copy with further text
    // after the same lines would pass.
    const std::string strTerminated = m_strBlock + '\0';
    for (std::size_t nAt = m_strFile.find(kMarkerLine); nAt != std::string::npos;
         nAt = m_strFile.find(kMarkerLine, nAt + 1)) {
        SCOPED_TRACE("copy at file offset " + std::to_string(nAt));
        // compare clamps the length at the end of the file, so a copy cut short there counts as
        // different.
        EXPECT_EQ(m_strFile.compare(nAt, strTerminated.size(), strTerminated), 0);
    }
}

// Line by line in the fixed order, the values taken from the record, so the
// two forms cannot drift apart.
TEST_F(ZelModuleVersionTextTest, LinesFollowTheFixedOrderWithTheRecordsValues) {
    struct CZelLineRow {
        std::string m_strKind;
        std::string m_strExpected;
    };
    const CZelModuleVersionInfo& record = *m_pRecord;
    // The marker drops its last character because m_lines holds no line feeds. m_strKind serves
    // only to label a failure.
    std::vector<CZelLineRow> expected = {
        {"marker", kMarkerLine.substr(0, kMarkerLine.size() - 1)},
        {"format version", "NXVI version=6"},
        {"name", "Name=zelToVeskConverterPlugin"},
        {"type", "Type=library"},
        {"module name", std::string("Module Name=") + record.m_pszModuleName},
        {"build number", "Build Number=" + std::to_string(record.m_nBuildNumber)},
        {"major release", std::string("Major Release=") + record.m_pszMajorRelease},
        {"major release number",
         "Major Release Number=" + std::to_string(record.m_nMajorReleaseNumber)},
        {"minor release", std::string("Minor Release=") + record.m_pszMinorRelease},
        {"minor release number",
         "Minor Release Number=" + std::to_string(record.m_nMinorReleaseNumber)},
        {"option pack number", "Option Pack Number=" + std::to_string(record.m_nOptionPackNumber)},
        {"version string", std::string("Version String=") + record.m_pszVersionString},
        {"interface version", "Interface Version=0"},
        {"comments", std::string("Comments=") + record.m_pszComments},
        {"company name", std::string("Company Name=") + record.m_pszCompanyName},
        {"legal copyright", std::string("Legal Copyright=") + record.m_pszLegalCopyright},
        {"internal name", std::string("Internal Name=") + record.m_pszInternalName},
        {"configuration", std::string("Configuration=") + record.m_pszConfiguration},
        {"signature", "NXVI Signature=LL" + std::string(256, 'X')},
        {"signature version", "NXVI Signature Version=00"},
        {"signature timestamp", "NXVI Signature Timestamp=" + std::string(17, 'T')},
        {"dependent libraries",
         std::string("Dependent Libraries=") + record.m_pszDependentLibraries},
        {"dependent libraries info", "Dependent Libraries Info:"},
    };
    // The table has no count; a row with a null name ends it.
    for (const CZelDependentLibraryInfo* pRow = record.m_pLibraries; pRow->m_pszName != nullptr;
         ++pRow) {
        const std::string strRelease = pRow->m_pszRelease;
        // An empty release also drops its colon: name "a", kind "b" and release "1" give "a:b:1",
        // without the release "a:b".
        expected.push_back({std::string("library ") + pRow->m_pszName,
                            std::string(pRow->m_pszName) + ":" + pRow->m_pszKind +
                                (strRelease.empty() ? "" : ":" + strRelease)});
    }
    expected.push_back({"user name", std::string("User Name=") + record.m_pszUserName});
    expected.push_back({"baseline", std::string("Baseline=") + record.m_pszBaseline});
    expected.push_back({"activity", std::string("Activity=") + record.m_pszActivity});

    // Not fatal, so a missing or extra line still lets the loop, bounded by the shorter list, show
    // where the two diverge.
    EXPECT_EQ(m_lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size() && i < m_lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + expected[i].m_strKind);
        EXPECT_EQ(m_lines[i], expected[i].m_strExpected);
    }
}

TEST_F(ZelModuleVersionTextTest, SignaturePlaceholdersKeepTheirExactLengths) {
    std::string strSignature;
    ASSERT_TRUE(valueOf("NXVI Signature=", strSignature));
    // 258 is the two letters "LL" plus 256 fill characters.
    EXPECT_EQ(strSignature.size(), 258u);
    EXPECT_EQ(strSignature, "LL" + std::string(256, 'X'));

    std::string strTimestamp;
    ASSERT_TRUE(valueOf("NXVI Signature Timestamp=", strTimestamp));
    EXPECT_EQ(strTimestamp.size(), 17u);
    EXPECT_EQ(strTimestamp, std::string(17, 'T'));
}

TEST_F(ZelModuleVersionTextTest, RecordNameIsTheTextNameFollowedByZero) {
    std::string strName;
    ASSERT_TRUE(valueOf("Name=", strName));
    std::string strInternalName;
    ASSERT_TRUE(valueOf("Internal Name=", strInternalName));
    // The record's name carries a trailing "0" that the text lacks: "zelToVeskConverterPlugin" in
    // the text, "zelToVeskConverterPlugin0" in the record.
    EXPECT_EQ(std::string(m_pRecord->m_pszName), strName + "0");
    EXPECT_EQ(std::string(m_pRecord->m_pszInternalName), strInternalName);
    EXPECT_EQ(strName, strInternalName);
}

}  // namespace
