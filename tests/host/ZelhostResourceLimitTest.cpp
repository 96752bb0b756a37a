// zelhost short of memory or of file handles: the failure names the real cause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ZelhostResourceLimitTest : public CZelhostTest {
  protected:
    // zelhost with args under the shell's limit (ulimit OPTION VALUE).
    CZelProcessResult limited(const std::string& option, long value,
                              const std::vector<std::string>& args) const {
        std::vector<std::string> shellArgs = {"-c", "ulimit " + option + " \"$0\" && exec \"$@\"",
                                              std::to_string(value), ZELHOST_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return runProcess("/bin/sh", shellArgs,
                          zelhostEnvironment({{"TMPDIR", m_scratch.file("tmp")}}));
    }

    void SetUp() override { std::filesystem::create_directory(m_scratch.file("tmp")); }
};

// With too few file handles, a command that cannot open its database or
// registry says so: never SQLite's bare "unable to open database file". The
// limit is raised one handle at a time until the command succeeds; the
// loader's own message (before zelhost runs) is "Error 24".
TEST_F(ZelhostResourceLimitTest, TooFewFileHandlesAreNamedAsSuch) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's runtime needs file handles of its own, and reports its "
                        "own failures without them";
    const std::string objects = m_scratch.file("one.xml");
    std::ofstream(objects) << "<objects>\n<object class=\"Router\"><meta name=\"id\">r1</meta>"
                              "<field name=\"name\">core-1</field></object>\n</objects>\n";
    const std::string database = m_scratch.file("objects.db");
    ASSERT_EQ(zelhost({"put", objects, "--db", database}).m_nExitCode, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A read of a database at rest needs one handle for it, so a list or
        // get may never fail at its open; a put needs its log files too.
        bool failsAtOpen;
    } rows[] = {
        {"list", {"list", "--db", database}, false},
        {"get", {"get", "--db", database}, false},
        {"put", {"put", objects, "--db", m_scratch.file("new.db")}, true},
        {"register", {"register", ZEL_MODULE_PATH, "--registry", m_scratch.file("reg.db")}, true},
        {"demo", {"demo", "--quiet"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t told = 0;
        bool succeeded = false;
        for (long handles = 3; handles <= 64 && !succeeded; ++handles) {
            SCOPED_TRACE("file handles: " + std::to_string(handles));
            const CZelProcessResult run = limited("-n", handles, row.args);
            succeeded = run.m_nExitCode == 0;
            if (succeeded || run.m_stderr.find("Error 24") != std::string::npos)
                continue;
            EXPECT_THAT(lowerCase(run.m_stderr), HasSubstr("too many open files")) << run.m_stderr;
            told += run.m_stderr.find("unable to open database file") != std::string::npos;
        }
        EXPECT_TRUE(succeeded) << "no limit up to 64 handles let the command run";
        if (row.failsAtOpen) {
            EXPECT_GT(told, 0U) << "no run failed at opening a database";
        }
        EXPECT_TRUE(std::filesystem::is_empty(m_scratch.file("tmp"))) << "a scratch folder is left";
    }
}

// A get that runs out of memory says so, never that standard output cannot
// be written. The address-space limit is raised in steps until the get
// succeeds; on the way, every failure is told as out of memory.
TEST_F(ZelhostResourceLimitTest, GetOutOfMemoryIsNamedAsSuch) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not start under an address-space limit";
    const std::string objects = m_scratch.file("large.xml");
    {
        std::ofstream file(objects);
        const std::string value(8 << 20, 'v');
        file << "<objects>\n";
        for (int i = 0; i < 3; ++i) {
            file << "<object class=\"Router\"><meta name=\"id\">r" << i
                 << "</meta><field name=\"name\">" << value << "</field></object>\n";
        }
        file << "</objects>\n";
    }
    const std::string database = m_scratch.file("large.db");
    ASSERT_EQ(zelhost({"put", objects, "--db", database}).m_nExitCode, 0);
    std::size_t outOfMemory = 0;
    bool succeeded = false;
    for (long megabytes = 32; megabytes <= 1024 && !succeeded; megabytes += 8) {
        SCOPED_TRACE("address space: " + std::to_string(megabytes) + " MB");
        const CZelProcessResult run = limited("-v", megabytes * 1024, {"get", "--db", database});
        succeeded = run.m_nExitCode == 0;
        if (succeeded || run.m_nExitCode == 127)  // the loader could not map the libraries
            continue;
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, Not(HasSubstr("cannot write the document")));
        EXPECT_THAT(run.m_stderr, HasSubstr("out of memory"));
        outOfMemory += run.m_stderr.find("out of memory") != std::string::npos;
    }
    EXPECT_TRUE(succeeded) << "no limit up to 1 GB let get run";
    EXPECT_GT(outOfMemory, 0U);
}

}  // namespace
}  // namespace zeltest
