// zelhost's front end: how a mistake or a failure is told, and which module it loads by default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string shownArgs(const std::vector<std::string>& args) {
    std::string shown = "zelhost";
    for (const std::string& arg : args)
        shown += " '" + arg + "'";
    return shown;
}

class CZelhostFrontEndTest : public CZelhostTest {};

// Whichever part of zelhost finds the mistake (the command line, a setting,
// a command's own word), the message is one line with the command's name
// before it and the hint to its help after it, each once.
TEST_F(CZelhostFrontEndTest, CommandLineMistakeIsOneLineWithTheCommandAndItsHelp) {
    const struct {
        std::vector<std::string> args;
        const char* text;  // between "zelhost COMMAND: " and the hint
    } rows[] = {
        // Too few words: every command that needs one names it.
        {{"register"}, "name the module file MODULE"},
        {{"unregister", "--registry", "r.db"}, "name the module file MODULE"},
        {{"create", "--trace", "3"}, "name the class identifier CLSID"},
        // Too many words, and options.
        {{"classes", "extra"}, "unexpected argument 'extra'"},
        {{"version", "a.so", "b.so"}, "unexpected argument 'b.so'"},
        {{"demo", "--bogus"}, "unknown option '--bogus'"},
        {{"demo", "--trace"}, "option --trace needs a value"},
        {{"demo", "--trace", "3", "--trace", "4"}, "option --trace is given twice"},
        // Values that a setting refuses.
        {{"demo", "--trace", "12"}, "option --trace needs a whole number from 0 to 9, not '12'"},
        {{"demo", "--module", ""}, "option --module needs a file path"},
        {{"classes", "--registry="}, "option --registry needs a file path"},
        {{"register", ""}, "MODULE is empty; name the module file"},
        // Words that a command refuses.
        {{"create", "CZelFastPass"},
         "'CZelFastPass' is not a class identifier; write one as "
         "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}"},
        {{"help", "nosuch"}, "unknown command 'nosuch'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shownArgs(row.args));
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, 2);
        const std::string& command = row.args.front();
        const std::string help = command == "help" ? "zelhost help" : "zelhost help " + command;
        EXPECT_EQ(run.m_stderr, "zelhost " + command + ": " + row.text + " (see '" + help + "')\n");
        EXPECT_THAT(run.m_stdout, IsEmpty());
    }
    EXPECT_FALSE(std::filesystem::exists(defaultRegistry())) << "no mistake opens a registry";
}

// A command that fails says so once, with its name and "error: " before the
// reason.
TEST_F(CZelhostFrontEndTest, FailureIsToldOnceWithTheCommandName) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } rows[] = {
        {{"version", "/nonexistent/zel/lib.so"}, "cannot load the module /nonexistent/zel/lib.so"},
        {{"demo", "--module", "/nonexistent/zel/lib.so"},
         "cannot load the module /nonexistent/zel/lib.so"},
        {{"classes"}, "does not exist"},
        {{"create", "{00000000-0000-0000-0000-000000000001}"}, "nothing has been registered there"},
        {{"register", ZEL_OTHER_LIBRARY_PATH}, "has no entry point nxDllRegisterServer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shownArgs(row.args));
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, 1);
        const std::string prefix = "zelhost " + row.args.front() + ": ";
        EXPECT_THAT(run.m_stderr, StartsWith(prefix + "error: "));
        EXPECT_THAT(run.m_stderr, HasSubstr(row.reason));
        EXPECT_EQ(occurrences(run.m_stderr, "zelhost "), 1u) << run.m_stderr;
        EXPECT_EQ(occurrences(run.m_stderr, "error: "), 1u) << run.m_stderr;
        EXPECT_EQ(occurrences(run.m_stderr, "(see 'zelhost help"), 0u) << run.m_stderr;
    }
}

// zelhost laid out as an install lays it out, a program folder beside a
// library folder, anywhere on the disk.
class CZelhostModuleFolderTest : public CZelhostTest {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(m_scratch.path() / "bin");
        fs::create_directories(m_scratch.path() / "lib");
        fs::create_directories(m_scratch.path() / "elsewhere");
        fs::copy_file(ZELHOST_PATH, m_scratch.path() / "bin" / "zelhost");
        fs::create_symlink(m_scratch.path() / "bin" / "zelhost",
                           m_scratch.path() / "elsewhere" / "zelhost");
        m_module = (fs::canonical(m_scratch.path() / "lib") / moduleName()).string();
    }

    static std::string moduleName() {
        return std::filesystem::path(ZEL_MODULE_PATH).filename().string();
    }

    CZelProcessResult run(const std::string& program, const std::vector<std::string>& args) {
        return runProcess(program, args, {{"ZEL_MODULE", std::nullopt}});
    }

    std::string m_module;  // where the laid-out zelhost's default module is
};

TEST_F(CZelhostModuleFolderTest, DefaultModuleIsTheOneInTheLibraryFolderBesideTheProgram) {
    std::filesystem::copy_file(ZEL_MODULE_PATH, m_module);
    const struct {
        const char* name;
        std::string program;
    } rows[] = {
        {"the program itself", m_scratch.file("bin/zelhost")},
        {"a symbolic link to it in another folder", m_scratch.file("elsewhere/zelhost")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult demo = run(row.program, {"demo", "--trace", "0"});
        EXPECT_EQ(demo.m_nExitCode, 0) << demo.m_stderr;
        EXPECT_THAT(demo.m_stdout, HasSubstr("module: " + m_module));
        EXPECT_THAT(demo.m_stdout, HasSubstr("dlclose -> done"));
    }
}

TEST_F(CZelhostModuleFolderTest, MissingDefaultModuleIsNamedWhereItWasLookedFor) {
    const CZelProcessResult demo = run(m_scratch.file("bin/zelhost"), {"demo", "--trace", "0"});
    EXPECT_EQ(demo.m_nExitCode, 1);
    EXPECT_THAT(demo.m_stderr,
                StartsWith("zelhost demo: error: cannot load the module " + m_module + ": "));
    EXPECT_THAT(demo.m_stdout, testing::Not(HasSubstr("Get the class factories")));
}

}  // namespace
}  // namespace zeltest
