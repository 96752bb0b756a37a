// zelhost version run as a program: the version record and the text block of the built module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "  key:   value" lines of the record and "  Key=value" lines of the text
// block, each by its key.
std::map<std::string, std::string> recordFields(const std::vector<std::string>& lines) {
    // The first line with a given key wins, because emplace leaves an existing entry alone.
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        // The order of these tests matters: with two leading spaces and a colon the line has at
        // least three characters, so line[2] exists and colon - 2 cannot wrap below zero. A third
        // space marks a line that is indented deeper and is no field.
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos || line[2] == ' ')
            continue;
        // Skips the padding that aligns the values: "  type:   1 (library)" has its colon at 6, so
        // the key is the four characters from 2, "type", and the value "1 (library)". With nothing
        // but spaces after the colon the search gives npos, and the field is kept with an empty
        // value.
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        fields.emplace(line.substr(2, colon - 2),
                       value == std::string::npos ? "" : line.substr(value));
    }
    return fields;
}

std::map<std::string, std::string> textFields(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines) {
        // Splits at the first '=', so a value may hold further ones. Nothing is trimmed: "
        // Activity=" gives the key "Activity" with an empty value.
        const std::size_t equals = line.find('=');
        if (line.rfind("  ", 0) == 0 && equals != std::string::npos)
            fields.emplace(line.substr(2, equals - 2), line.substr(equals + 1));
    }
    return fields;
}

class CZelhostVersionTest : public CZelhostTest {};

TEST_F(CZelhostVersionTest, ShowsTheRecordAndTheTextBlockWithControlBytesEscaped) {
    const CZelProcessResult run = zelhost({"version", ZEL_MODULE_PATH});
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    for (char c : run.m_stdout) {
        // Where char is signed, bytes from 0x80 up are negative; as unsigned char they compare and
        // print as 128 to 255. The newline is the one control byte let through, so a tab fails
        // too.
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F))
            << "raw byte " << static_cast<int>(byte) << " in the output";
    }
    const std::vector<std::string> lines = zeltest::linesOf(run.m_stdout);
    EXPECT_THAT(lines, Contains(StartsWith("version record of " ZEL_MODULE_PATH)));
    EXPECT_THAT(lines, Contains("  __zelToVeskConverterPlugin0_version_info leads to the same "
                                "record"));
    // The doubled backslash stands for one in the output: a control byte shows as the four
    // characters \x01. The record's magic, checked below, is quoted and ends in an escaped zero
    // byte, which this line lacks.
    EXPECT_THAT(lines, Contains("  NXVI Magic Signiture=-\\x01l\\x02o\\x03V\\x04E%."));
    EXPECT_THAT(lines, Contains("  NXVI Signature=LL" + std::string(256, 'X')));
    EXPECT_THAT(lines, Contains("  NXVI Signature Timestamp=" + std::string(17, 'T')));
    EXPECT_THAT(lines, Contains("  Activity="));

    const std::map<std::string, std::string> record = recordFields(lines);
    const std::map<std::string, std::string> text = textFields(lines);
    // at() throws for a missing key, so a field that was not printed fails the test instead of
    // comparing as empty.
    EXPECT_EQ(record.at("format version"), "6");
    EXPECT_EQ(record.at("magic"), "\"-\\x01N\\x02x\\x03V\\x04i%.\\x00\"");
    EXPECT_EQ(record.at("name"), "\"zelToVeskConverterPlugin0\"");
    EXPECT_EQ(record.at("type"), "1 (library)");
    EXPECT_EQ(text.at("Name"), "zelToVeskConverterPlugin");
    // The values both forms carry are the same.
    const struct {
        const char* recordKey;
        const char* textKey;
        // True where the record puts the value in double quotes; the text block prints the same
        // value bare. The numbers are bare in both.
        bool quoted;
    } shared[] = {
        {"module name", "Module Name", true},
        {"build number", "Build Number", false},
        {"major release", "Major Release", true},
        {"major release number", "Major Release Number", false},
        {"minor release", "Minor Release", true},
        {"minor release number", "Minor Release Number", false},
        {"option pack number", "Option Pack Number", false},
        {"version string", "Version String", true},
        {"company name", "Company Name", true},
        {"legal notice", "Legal Copyright", true},
        {"internal name", "Internal Name", true},
        {"configuration", "Configuration", true},
        {"dependent libraries", "Dependent Libraries", true},
    };
    for (const auto& row : shared) {
        SCOPED_TRACE(row.recordKey);
        // Both keys are asserted before at() is called, so a missing one is reported under its
        // row's trace and not as an out_of_range exception.
        ASSERT_TRUE(record.count(row.recordKey));
        ASSERT_TRUE(text.count(row.textKey));
        const std::string value = text.at(row.textKey);
        EXPECT_EQ(record.at(row.recordKey), row.quoted ? "\"" + value + "\"" : value);
        // Two empty values would agree above without proving that either form carries anything.
        EXPECT_FALSE(value.empty());
    }
}

TEST_F(CZelhostVersionTest, FileWithoutVersionRecordFailsNamingItAndTheSymbol) {
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } rows[] = {
        {"not a component module", ZEL_OTHER_LIBRARY_PATH,
         "__zelToVeskConverterPlugin_version_info"},
        {"missing file", m_scratch.file("missing.so"), "No such file or directory"},
    };
    // Both failures share exit status 1 and the error prefix. The path in the message tells the
    // user which file failed, and the reason separates a file that lacks the symbol from one that
    // is not there.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost({"version", row.path});
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, StartsWith("zelhost version: error: "));
        EXPECT_THAT(run.m_stderr, HasSubstr(row.path));
        EXPECT_THAT(run.m_stderr, HasSubstr(row.reason));
    }
}

}  // namespace
}  // namespace zeltest
