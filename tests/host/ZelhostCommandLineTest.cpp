// zelhost's command line: global options on either side of the command, "--", each command's
// help, the version, the settings for the object commands, create's identifier forms and module,
// and the machine-readable forms of classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "support/CZelhostTest.h"

#ifndef ZEL_PROJECT_VERSION
#error "ZEL_PROJECT_VERSION must give the project's version"
#endif

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFastPassText = "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}";

std::string shownArgs(const std::vector<std::string>& args) {
    std::string shown = "zelhost";
    for (const std::string& arg : args)
        shown += " '" + arg + "'";
    return shown;
}

class CZelhostCommandLineTest : public CZelhostTest {
  protected:
    void registerModule() {
        const CZelProcessResult run = zelhost({"register", ZEL_MODULE_PATH});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
};

// Each row: a command line, its exit code, a part of standard output, and
// standard error exactly ("" for none).
TEST_F(CZelhostCommandLineTest, CommandLinesAreReadWhereverTheOptionsStand) {
    const std::string registry = m_scratch.file("given.db");
    const std::string folder = m_scratch.path().string();
    const std::string version = std::string("zelhost ") + ZEL_PROJECT_VERSION + "\n";
    registerModule();
    ASSERT_EQ(zelhost({"register", ZEL_MODULE_PATH, "--registry", registry}).m_nExitCode, 0);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // a part of standard output
        std::string err;  // all of standard error
    } rows[] = {
        // Global options before and after the command, in both forms.
        {{"--registry", registry, "classes"}, 0, "registry " + registry + "\n", ""},
        {{"classes", "--registry", registry}, 0, "registry " + registry + "\n", ""},
        {{"--registry=" + registry, "classes", "--format=tsv"}, 0, "KIND\tID\t", ""},
        {{"--format", "json", "classes"}, 0, "\"name\": \"CZelFastPass\"", ""},
        // --db is only read here: a folder is taken, and refused by the command that opens it.
        {{"--db", folder, "classes", "--schema", m_scratch.file("none.xml")}, 0, "classes:", ""},
        // The version, and each command's help, wherever they stand.
        {{"--version"}, 0, version, ""},
        {{"classes", "--version"}, 0, version, ""},
        {{"--help"}, 0, "usage: zelhost <command>", ""},
        {{"-h", "create"}, 0, "usage: zelhost create CLSID", ""},
        {{"demo", "--help"}, 0, "usage: zelhost demo ", ""},
        {{"register", "-h"}, 0, "usage: zelhost register MODULE", ""},
        {{"unregister", "--help"}, 0, "usage: zelhost unregister MODULE", ""},
        {{"classes", "--help"}, 0, "--format FORMAT", ""},
        {{"version", "--help"}, 0, "usage: zelhost version [MODULE]", ""},
        {{"help", "--help"}, 0, "usage: zelhost <command>", ""},
        // "--" ends the options: what follows is a word, even "--help".
        {{"--", "--help"}, 2, "", "zelhost: unknown command '--help' (see 'zelhost help')\n"},
        {{"help", "--", "--version"},
         2,
         "",
         "zelhost help: unknown command '--version' (see 'zelhost help')\n"},
        {{"classes", "--", "--format"},
         2,
         "",
         "zelhost classes: unexpected argument '--format' (see 'zelhost help classes')\n"},
        // Commands and options are found by their whole names only: no
        // prefix, no other case, nothing more.
        {{"pu", "x.xml"}, 2, "", "zelhost: unknown command 'pu' (see 'zelhost help')\n"},
        {{"li"}, 2, "", "zelhost: unknown command 'li' (see 'zelhost help')\n"},
        {{"d", "x"}, 2, "", "zelhost: unknown command 'd' (see 'zelhost help')\n"},
        {{"LIST"}, 2, "", "zelhost: unknown command 'LIST' (see 'zelhost help')\n"},
        {{"lists"}, 2, "", "zelhost: unknown command 'lists' (see 'zelhost help')\n"},
        {{"help", "cl"}, 2, "", "zelhost help: unknown command 'cl' (see 'zelhost help')\n"},
        {{"classes", "--form", "tsv"},
         2,
         "",
         "zelhost classes: unknown option '--form' (see 'zelhost help classes')\n"},
        {{"--reg", registry, "classes"},
         2,
         "",
         "zelhost: unknown option '--reg' (see 'zelhost help')\n"},
        // Unknown options, before the command and after it.
        {{"--bogus", "classes"}, 2, "", "zelhost: unknown option '--bogus' (see 'zelhost help')\n"},
        {{"classes", "--bogus=1"},
         2,
         "",
         "zelhost classes: unknown option '--bogus' (see 'zelhost help classes')\n"},
        // An option of another command, before and after.
        {{"--format", "json", "version", ZEL_MODULE_PATH},
         2,
         "",
         "zelhost version: unknown option '--format' (see 'zelhost help version')\n"},
        {{"demo", "--format", "json"},
         2,
         "",
         "zelhost demo: unknown option '--format' (see 'zelhost help demo')\n"},
        // Missing, empty and unwanted values.
        {{"classes", "--db"},
         2,
         "",
         "zelhost classes: option --db needs a value (see 'zelhost help classes')\n"},
        {{"--schema"}, 2, "", "zelhost: option --schema needs a value (see 'zelhost help')\n"},
        {{"classes", "--db="},
         2,
         "",
         "zelhost classes: option --db needs a file path or URI (see 'zelhost help classes')\n"},
        {{"--schema=", "classes"},
         2,
         "",
         "zelhost classes: option --schema needs a file path (see 'zelhost help classes')\n"},
        {{"classes", "--quiet=yes"},
         2,
         "",
         "zelhost classes: option --quiet takes no value (see 'zelhost help classes')\n"},
        {{"classes", "--help=all"},
         2,
         "",
         "zelhost classes: option --help takes no value (see 'zelhost help classes')\n"},
        {{"--quiet", "--quiet", "classes"},
         2,
         "",
         "zelhost: option --quiet is given twice (see 'zelhost help')\n"},
        {{"classes", "--format", "xml"},
         2,
         "",
         "zelhost classes: option --format takes text, tsv or json, not 'xml' (see 'zelhost "
         "help classes')\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shownArgs(row.args));
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, row.exitCode);
        if (row.out.empty())
            EXPECT_THAT(run.m_stdout, IsEmpty());
        else
            EXPECT_THAT(run.m_stdout, HasSubstr(row.out));
        EXPECT_EQ(run.m_stderr, row.err);
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/zel")) << "--db opens nothing yet";
}

// "--" lets a module file whose name starts with '-' be named.
TEST_F(CZelhostCommandLineTest, WordAfterTheEndOfTheOptionsIsAFileName) {
    const std::filesystem::path dashed = m_scratch.path() / "-module.so";
    std::filesystem::copy_file(ZEL_MODULE_PATH, dashed);
    // Run in the scratch folder, so that the name is the file's own.
    const CZelProcessResult run =
        runProcess("/bin/sh",
                   {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", ZELHOST_PATH,
                    m_scratch.path().string(), "register", "--", "-module.so"},
                   zelhostEnvironment());
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_THAT(run.m_stdout, HasSubstr("registered " + dashed.string()));
}

TEST_F(CZelhostCommandLineTest, HelpNamesTheGlobalOptionsAndTheDatabaseDefault) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"create", "--help"}}) {
        SCOPED_TRACE(shownArgs(args));
        const CZelProcessResult run = zelhost(args);
        ASSERT_EQ(run.m_nExitCode, 0);
        EXPECT_THAT(run.m_stdout, AllOf(HasSubstr("--db PATH"), HasSubstr("$ZEL_DB"),
                                        HasSubstr("$XDG_DATA_HOME"), HasSubstr("--schema FILE"),
                                        HasSubstr("--quiet"), HasSubstr("--registry PATH"),
                                        HasSubstr("--module PATH"), HasSubstr("--trace N")));
        // A password on the command line is visible to every local user:
        // the help says so and names the forms that keep it off.
        EXPECT_THAT(run.m_stdout, AllOf(HasSubstr("every local user (ps, /proc)"),
                                        HasSubstr("~/.pgpass"), HasSubstr("service=NAME")));
    }
    // The overview lists every command on one line of its own.
    const CZelProcessResult run = zelhost({"--help"});
    for (const char* command : {"demo", "register", "unregister", "classes", "create", "version"})
        EXPECT_THAT(run.m_stdout, HasSubstr("\n  " + std::string(command) + " ")) << command;
}

// Columns of a line of UTF-8 text: its characters.
std::size_t columns(const std::string& line) {
    std::size_t count = 0;
    for (const char c : line)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void expectNarrowLines(const std::string& text) {
    for (const std::string& line : linesOf(text))
        EXPECT_LE(columns(line), 80u) << line;
}

// The overview gives each command one line, its name and summary; each
// command's own usage starts with its usage line; no line of either is wider
// than a terminal of 80 columns.
TEST_F(CZelhostCommandLineTest, EveryHelpTextFitsEightyColumnsAndGivesEachCommandOneLine) {
    const CZelProcessResult overview = zelhost({"--help"});
    ASSERT_EQ(overview.m_nExitCode, 0);
    expectNarrowLines(overview.m_stdout);
    std::vector<std::string> names;
    bool inCommands = false;
    for (const std::string& line : linesOf(overview.m_stdout)) {
        if (line == "commands:") {
            inCommands = true;
            continue;
        }
        if (!inCommands)
            continue;
        if (line.empty())
            break;
        // "  NAME  summary": a line that does not start so is a summary
        // wrapped onto a second line.
        ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
        const std::size_t end = line.find(' ', 2);
        ASSERT_NE(end, std::string::npos) << line;
        ASSERT_GT(end, 2u) << "a line of its own for a summary: " << line;
        names.push_back(line.substr(2, end - 2));
    }
    EXPECT_THAT(names,
                ::testing::IsSupersetOf({"demo", "register", "unregister", "classes", "create",
                                         "put", "get", "delete", "list", "version", "help"}));
    for (const std::string& name : names) {
        SCOPED_TRACE("zelhost help " + name);
        // The same text as "zelhost NAME --help", and for help itself too.
        const CZelProcessResult usage = zelhost({"help", name});
        EXPECT_EQ(usage.m_nExitCode, 0);
        EXPECT_THAT(usage.m_stdout, StartsWith("usage: zelhost " + name));
        expectNarrowLines(usage.m_stdout);
    }
}

// Every form of the class identifier names the same registered class.
TEST_F(CZelhostCommandLineTest, CreateTakesTheIdentifierWithOrWithoutBracesInAnyCase) {
    registerModule();
    for (const char* form :
         {"{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}", "{8568aee8-b84b-42aa-8b98-57ecdb2da133}",
          "8568AEE8-B84B-42AA-8B98-57ECDB2DA133", "8568aee8-b84b-42aa-8b98-57ecdb2da133"}) {
        SCOPED_TRACE(form);
        const CZelProcessResult run = zelhost({"create", form});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        EXPECT_THAT(run.m_stdout, StartsWith(std::string("class ") + kFastPassText +
                                             " (CZelFastPass) is registered with the module"));
    }
    for (const char* form :
         {"{8568aee8-b84b-42aa-8b98-57ecdb2da133", "8568aee8-b84b-42aa-8b98-57ecdb2da133}",
          "8568aee8b84b42aa8b9857ecdb2da133"}) {
        expectCommandLineMistake({"create", form}, "is not a class identifier");
    }
}

// With --module, create loads that file and reads no registry at all.
TEST_F(CZelhostCommandLineTest, CreateWithModuleLoadsThatModuleInsteadOfTheRegisteredOne) {
    const CZelProcessResult run =
        zelhost({"create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_THAT(run.m_stdout, AllOf(HasSubstr("is given with --module"),
                                    HasSubstr("loaded " + std::string(ZEL_MODULE_PATH)),
                                    HasSubstr("unloaded the module")));
    EXPECT_FALSE(std::filesystem::exists(defaultRegistry())) << "no registry is read or made";

    const CZelProcessResult quiet = zelhost(
        {"--quiet", "create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH});
    EXPECT_EQ(quiet.m_nExitCode, 0) << quiet.m_stderr;
    EXPECT_EQ(quiet.m_stdout, std::string("class ") + kFastPassText +
                                  " (CZelFastPass): created, one object written, read and "
                                  "deleted in memory, module unloaded\n");

    const CZelProcessResult missing =
        zelhost({"create", kFastPassText, "--module", "/nonexistent/m.so"});
    EXPECT_EQ(missing.m_nExitCode, 1);
    EXPECT_THAT(missing.m_stderr, AllOf(StartsWith("zelhost create: error: cannot create class "),
                                        HasSubstr("/nonexistent/m.so")));
}

TEST_F(CZelhostCommandLineTest, QuietDemoPrintsOnlyItsResult) {
    const CZelProcessResult run = zelhost({"demo", "--quiet", "--module", ZEL_MODULE_PATH});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_THAT(run.m_stdout, AllOf(StartsWith("demo: all "), HasSubstr(" steps as expected\n")));
    EXPECT_THAT(run.m_stdout, Not(HasSubstr("1. ")));
    EXPECT_THAT(run.m_stderr, IsEmpty()) << "no trace without --trace";
}

// A record as another program might have left it, with every byte that
// JSON and TSV must escape.
TEST_F(CZelhostCommandLineTest, ClassesInJsonAndTsvEscapeQuotesBackslashesAndControlBytes) {
    const std::string module = "/opt/a \"q\" b\\c\x01\x1f\t\n\x7f\xc3\xa9\xff.so";
    const std::string interfaceName = "I\"x\"\\\r";
    srvHKEY key = nullptr;
    ASSERT_EQ(srvOpenRegistry(defaultRegistry()), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvGetNXCOMRootRegistryKey(key), S_OK);
    ASSERT_EQ(
        srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, module, kFastPassText),
        S_OK)
        << srvGetLastRegistryError();
    const tag_nxGUID iid = *nxGUIDFromString("{1D8263CA-3572-43E3-A486-DC71C1559689}");
    ASSERT_EQ(srvRegisterIIDName(iid, interfaceName), S_OK) << srvGetLastRegistryError();
    srvResetRegistry();

    const CZelProcessResult json = zelhost({"classes", "--format", "json"});
    ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
    EXPECT_EQ(json.m_stdout,
              "{\n  \"registry\": \"" + defaultRegistry() +
                  "\",\n  \"classes\": [\n"
                  "    {\"clsid\": \"{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}\", \"name\": "
                  "\"CZelFastPass\", \"module\": "
                  "{\"base64\":\"L29wdC9hICJxIiBiXGMBHwkKf8Op/y5zbw==\"}, \"classPath\": "
                  "\"CLSID\", \"inprocServer\": \"InprocServer\", \"moduleExists\": false}\n"
                  "  ],\n  \"interfaces\": [\n"
                  "    {\"iid\": \"{1D8263CA-3572-43E3-A486-DC71C1559689}\", \"name\": "
                  "\"I\\\"x\\\"\\\\\\r\"}\n  ]\n}\n");

    const CZelProcessResult tsv = zelhost({"classes", "--format", "tsv"});
    ASSERT_EQ(tsv.m_nExitCode, 0) << tsv.m_stderr;
    EXPECT_EQ(tsv.m_stdout,
              "KIND\tID\tNAME\tMODULE\tCLASS PATH\tENTRY\tMODULE EXISTS\n"
              "class\t{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}\tCZelFastPass\t"
              "/opt/a \"q\" b\\\\c\\x01\\x1f\\t\\n\\x7f\xc3\xa9\\xff.so\tCLSID\tInprocServer\tno\n"
              "interface\t{1D8263CA-3572-43E3-A486-DC71C1559689}\tI\"x\"\\\\\\r\t\t\t\t\n");
}

}  // namespace
}  // namespace zeltest
