// The object commands run in-process through the front door: every line they write for a person
// (failures of a keep-going put, acknowledgements, the database's notices) reaches the err stream
// the front door was given, and nothing reaches the process's standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CZelHostCommands.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ZelhostErrStreamTest, ObjectCommandsWriteTheirLinesToTheFrontDoorsErr) {
    CZelScratchFolder scratch;
    const std::string database = scratch.file("objects.db");
    const std::string file = scratch.file("mixed.xml");
    std::ofstream(file) << "<objects>\n"
                           "<object class=\"Router\"><meta name=\"id\">r1</meta></object>\n"
                           "<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
                           "</objects>\n";
    struct CRow {
        const char* m_szName;
        std::vector<std::string> m_words;
        int m_nExitCode;
        std::vector<std::string> m_errHas;
    };
    const std::vector<CRow> rows = {
        {"keep-going put",
         {"put", file, "--keep-going", "--verbose"},
         1,
         {"zelhost put: stored Router \"r1\"", "zelhost put: error: cannot store Widget \"w1\""}},
        {"get of an identifier not stored", {"get", "nope"}, 1, {"no object \"nope\""}},
        {"delete", {"delete", "r1"}, 0, {}},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        std::vector<std::string> words = row.m_words;
        for (const char* global : {"--db", database.c_str(), "--module", kModulePath})
            words.emplace_back(global);
        std::ostringstream out;
        std::ostringstream err;
        ::testing::internal::CaptureStderr();
        const int exitCode = nxzel::host::runZelHost(words, out, err);
        const std::string processErr = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, row.m_nExitCode) << err.str();
        for (const std::string& has : row.m_errHas)
            EXPECT_THAT(err.str(), HasSubstr(has));
        EXPECT_THAT(processErr, IsEmpty());
    }
}

}  // namespace
}  // namespace zeltest
