// zelhost run as a program: the demo end to end, its trace, and the command-line mistakes it
// refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Every run gets zelhost's scratch settings, so that the caller's
// environment cannot change what a test sees.
class ZelhostDemoTest : public CZelhostTest {};

// The title lines of the numbered steps, without their numbers.
std::vector<std::string> stepTitles(const std::string& text) {
    std::vector<std::string> titles;
    for (const std::string& line : linesOf(text)) {
        const std::size_t dot = line.find(". ");
        if (dot == std::string::npos || dot == 0)
            continue;
        if (line.find_first_not_of("0123456789") != dot)
            continue;
        titles.push_back(line.substr(dot + 2));
    }
    return titles;
}

TEST_F(ZelhostDemoTest, DemoDrivesEveryPluginAndEndsByUnloadingTheModule) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"module given", {"demo", "--module", ZEL_MODULE_PATH}},
        {"module built beside zelhost", {"demo"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args);
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stdout << run.m_stderr;

        EXPECT_THAT(stepTitles(run.m_stdout),
                    ::testing::ElementsAre(
                        "Load the module", "Get the class factories", "CZelFastPass, standalone",
                        "CZelFastPass, aggregated inside an outer object of the host",
                        "CZelSubsetDBObject, standalone",
                        "CZelSubsetDBObject, aggregated inside an outer object of the host",
                        "Release the class factories", "Unload the module"));
        const std::vector<std::string> lines = linesOf(run.m_stdout);
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), HasSubstr("dlclose -> done: the module is no longer mapped"));
        EXPECT_THAT(run.m_stdout, HasSubstr(ZEL_MODULE_PATH));
        EXPECT_THAT(run.m_stdout, HasSubstr("nxDllCanUnloadNow -> S_OK: no object"));
        EXPECT_THAT(run.m_stdout, HasSubstr("again, now that it is not stored -> 0x"));

        for (const char* line : {
                 "[ZEL:3] CZelFastPass::CZelFastPass-->c'tor",
                 "[ZEL:3] CZelFastPass::getObject-->Enter",
                 "[ZEL:4] CZelFastPass::getObject--> Obj Xml: <",
                 "[ZEL:3] CZelFastPass::updateObject-->Enter",
                 "[ZEL:3] CZelFastPass::deleteObject-->Failed deleting object",
                 "[ZEL:3] CZelFastPass::~CZelFastPass-->d'tor",
                 "[ZEL:3] CZelSubsetDBObject::getObject-->Enter",
                 "[ZEL:3] CZelSubsetDBObject::deleteObject-->Failed deleting object",
                 "[ZEL:3] CZelSubsetDBObject::~CZelSubsetDBObject-->d'tor",
             }) {
            EXPECT_THAT(run.m_stderr, HasSubstr(line));
        }
    }
}

TEST_F(ZelhostDemoTest, TraceLevelComesFromTheOptionThenTheEnvironment) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        CZelEnvironmentChanges environment;
        bool level3;
        bool level4;
    } rows[] = {
        {"--trace 3", {"demo", "--trace", "3"}, {}, true, false},
        {"--trace=0", {"demo", "--trace=0"}, {}, false, false},
        {"ZEL_TRACE_LEVEL=3", {"demo"}, {{"ZEL_TRACE_LEVEL", "3"}}, true, false},
        {"--trace wins over ZEL_TRACE_LEVEL",
         {"demo", "--trace", "4"},
         {{"ZEL_TRACE_LEVEL", "0"}},
         true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args, row.environment);
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        EXPECT_EQ(run.m_stderr.find("[ZEL:3] CZelFastPass::getObject-->Enter") != std::string::npos,
                  row.level3);
        EXPECT_EQ(run.m_stderr.find("Obj Xml:") != std::string::npos, row.level4);
        if (!row.level3) {
            EXPECT_THAT(run.m_stderr, IsEmpty());
        }
    }
}

TEST_F(ZelhostDemoTest, ModuleThatCannotBeUsedFailsNamingTheFile) {
    const std::string missing = "/nonexistent/zel/libzelStoragePlugin.so";
    const struct {
        const char* name;
        std::vector<std::string> args;
        CZelEnvironmentChanges environment;
        std::string path;
        const char* reason;
    } rows[] = {
        {"missing file", {"demo", "--module", missing}, {}, missing, "No such file"},
        {"ZEL_MODULE names a missing file",
         {"demo"},
         {{"ZEL_MODULE", missing}},
         missing,
         "No such file"},
        {"not a component module",
         {"demo", "--module", ZEL_OTHER_LIBRARY_PATH},
         {},
         ZEL_OTHER_LIBRARY_PATH,
         "nxDllGetClassObject"},
        // The loader would find the built module through zelhost's search
        // path; a bare name means the file in the current folder.
        {"bare file name",
         {"demo", "--module", "libzelStoragePlugin.so"},
         {},
         "./libzelStoragePlugin.so",
         "No such file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args, row.environment);
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, AllOf(StartsWith("zelhost demo: error: "), HasSubstr(row.path),
                                        HasSubstr(row.reason)));
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("Get the class factories")));
    }
}

TEST_F(ZelhostDemoTest, ModuleOptionWinsOverTheEnvironment) {
    const CZelProcessResult run =
        zelhost({"demo", "--module", ZEL_MODULE_PATH}, {{"ZEL_MODULE", "/nonexistent/zel/lib.so"}});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
}

TEST_F(ZelhostDemoTest, CommandLineMistakesAreNamedAndExitWithTwo) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"demo", "--bogus"}, "unknown option '--bogus'"},
        {{"demo", "--bogus=1"}, "unknown option '--bogus'"},
        {{"demo", "--trace"}, "option --trace needs a value"},
        {{"demo", "--trace", "12"}, "--trace needs a whole number from 0 to 9, not '12'"},
        {{"demo", "--trace", "-1"}, "--trace needs a whole number from 0 to 9, not '-1'"},
        {{"demo", "--trace", "3", "--trace", "4"}, "option --trace is given twice"},
        {{"demo", "--module", ""}, "option --module needs a file path"},
        {{"demo", "extra"}, "unexpected argument 'extra'"},
        {{"help", "nosuch"}, "unknown command 'nosuch'"},
        {{"help", "demo", "more"}, "unexpected argument 'more'"},
    };
    for (const auto& row : rows)
        expectCommandLineMistake(row.args, row.message);
}

TEST_F(ZelhostDemoTest, HelpShowsTheCommandsAndTheirOptions) {
    for (const char* word : {"help", "--help", "-h"}) {
        SCOPED_TRACE(word);
        const CZelProcessResult run = zelhost({word});
        EXPECT_EQ(run.m_nExitCode, 0);
        EXPECT_THAT(run.m_stdout,
                    AllOf(StartsWith("usage: zelhost <command>"),
                          HasSubstr("demo [--module PATH] [--trace N]"), HasSubstr("--module PATH"),
                          HasSubstr("ZEL_MODULE"), HasSubstr("--trace N")));
        EXPECT_THAT(run.m_stderr, IsEmpty());
    }
    const CZelProcessResult demo = zelhost({"help", "demo"});
    EXPECT_EQ(demo.m_nExitCode, 0);
    EXPECT_THAT(demo.m_stdout, AllOf(StartsWith("usage: zelhost demo [--module PATH] [--trace N]"),
                                     HasSubstr("--trace N")));
}

}  // namespace
}  // namespace zeltest
