// zelhost's generated manual page and bash completion against its help, the schema command, -V and
// the version of the default module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"

#ifndef ZEL_MANUAL_PAGE_PATH
#error "ZEL_MANUAL_PAGE_PATH must name the generated zelhost.1"
#endif
#ifndef ZEL_BASH_COMPLETION_PATH
#error "ZEL_BASH_COMPLETION_PATH must name the generated bash completion"
#endif
#ifndef ZEL_PROJECT_VERSION
#error "ZEL_PROJECT_VERSION must give the project's version"
#endif

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The program's file on the search path, or "" when it is not installed.
std::string onPath(const std::string& program) {
    // The program name is passed as an argument that the shell sees as $0, not pasted into the
    // script text, so the shell expands it in quotes and never parses it as code.
    const CZelProcessResult run = runProcess("/bin/sh", {"-c", "command -v \"$0\"", program});
    // A nonzero exit from "command -v" means not found and gives "". Otherwise the text up to the
    // first newline is kept; with no newline, find gives npos and substr keeps everything.
    return run.m_nExitCode == 0 ? run.m_stdout.substr(0, run.m_stdout.find('\n')) : "";
}

// The manual page's source as plain text: roff's \- and \e as the characters
// they stand for, font changes left out.
std::string manualText() {
    std::string text = readFile(ZEL_MANUAL_PAGE_PATH);
    // The order of the replacements matters: \e must come last, because it is the one that
    // produces backslashes. Were it first, the source "\e-" would turn into "\-" and then into
    // "-", losing its backslash, and "\efB" would vanish as a font change.
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

// Every "--name" (and "-x") that a text names.
std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> names;
    // The first group demands the start of the text or a character that is neither a hyphen nor a
    // word character, so "x-y" does not yield "-y". The closing \b keeps "-man" from yielding
    // "-m". In "--format=json" the match stops at the equals sign and gives "--format".
    const std::regex option(R"((^|[^-\w])(--[a-z][a-z-]*|-[a-zA-Z])\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert((*it)[2]);
    return names;
}

// The helpers take their data from the running program and from the completion script itself, so
// the tests compare live outputs with each other instead of with a command list kept here.
class CZelhostDocsTest : public CZelhostTest {
  protected:
    // The commands of the overview, one per line after "commands:".
    std::vector<std::string> helpCommands() const {
        std::vector<std::string> names;
        bool inCommands = false;
        for (const std::string& line : linesOf(zelhost({"--help"}).m_stdout)) {
            if (line == "commands:") {
                inCommands = true;
            } else if (inCommands && line.empty()) {
                // A blank line closes the command list, so indented lines further down the help
                // are not taken for commands.
                break;
            } else if (inCommands && line.rfind("  ", 0) == 0 && line[2] != ' ') {
                // The name follows exactly two spaces; deeper indented lines were passed over by
                // the test above. In "  put FILE" the next space is at index 5, so 5 - 2 = 3
                // characters are taken: "put". When no space follows, npos - 2 is still longer
                // than the line and substr stops at its end.
                names.push_back(line.substr(2, line.find(' ', 2) - 2));
            }
        }
        return names;
    }

    // What the completion function offers for the words of a command line
    // whose last word is being completed.
    std::vector<std::string> completions(const std::vector<std::string>& words) const {
        // Bash gets the completion script as $0 and the words as $1 onwards, then fills in by hand
        // the variables that it would set on a Tab press. For the words "zelhost" and "pu",
        // COMP_WORDS has two entries and COMP_CWORD is 1, the index of the word being completed.
        // The function leaves its offers in COMPREPLY, which is printed one per line.
        std::vector<std::string> args = {"-c",
                                         "source \"$0\"; COMP_WORDS=(\"$@\"); "
                                         "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zelhost; "
                                         "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                         ZEL_BASH_COMPLETION_PATH};
        args.insert(args.end(), words.begin(), words.end());
        const CZelProcessResult run = runProcess("/bin/bash", args);
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        // The exit status is that of the final printf, so a script that fails to load or a missing
        // _zelhost function would still end with 0. Only the error output reveals such a failure.
        EXPECT_THAT(run.m_stderr, IsEmpty());
        std::vector<std::string> offered;
        for (const std::string& line : linesOf(run.m_stdout)) {
            // With an empty COMPREPLY, printf still runs its format once and prints a blank line,
            // which must not count as an offer.
            if (!line.empty())
                offered.push_back(line);
        }
        return offered;
    }
};

TEST_F(CZelhostDocsTest, ManualPageFormatsWithoutWarnings) {
    const std::string groffProgram = onPath("groff");
    if (groffProgram.empty())
        GTEST_SKIP() << "groff is not installed (Debian package groff-base): the page's roff "
                        "cannot be checked";
    // -ww turns on all warnings and -z suppresses the formatted output, so whatever groff has to
    // say arrives on the error stream. A warning need not change the exit status, hence both
    // checks.
    const CZelProcessResult groff =
        runProcess(groffProgram, {"-man", "-ww", "-z", ZEL_MANUAL_PAGE_PATH});
    EXPECT_EQ(groff.m_nExitCode, 0);
    EXPECT_THAT(groff.m_stderr, IsEmpty());
    const std::string manProgram = onPath("man");
    // Skipping here comes after the groff checks, so a failure recorded by them still fails the
    // test.
    if (manProgram.empty())
        GTEST_SKIP() << "man is not installed (Debian package man-db): groff alone checked";
    // -l makes man read the given path as a local file rather than look up an installed page.
    // MANWIDTH fixes the line width, so that warnings about line breaking do not depend on the
    // terminal.
    const CZelProcessResult man =
        runProcess(manProgram, {"--warnings", "-l", ZEL_MANUAL_PAGE_PATH}, {{"MANWIDTH", "80"}});
    EXPECT_EQ(man.m_nExitCode, 0);
    EXPECT_THAT(man.m_stderr, IsEmpty());
    EXPECT_THAT(man.m_stdout, HasSubstr("ZELHOST(1)"));
}

// The sections a reader looks for, and the environment variables zelhost reads.
TEST_F(CZelhostDocsTest, ManualPageHasItsSectionsAndNamesTheEnvironment) {
    const std::string page = manualText();
    // The version is joined to "zelhost " by the compiler, so ZEL_PROJECT_VERSION has to be a
    // string literal. A page generated for another version fails on that entry.
    for (const char* part :
         {".TH ZELHOST 1", ".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS",
          ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH EXAMPLES", "ZEL_DB",
          "ZEL_REGISTRY", "ZEL_TRACE_LEVEL", "ZEL_MODULE", "zel/registry.db", "zel/objects.db",
          "libzelStoragePlugin.so.1", "zelhost " ZEL_PROJECT_VERSION})
        EXPECT_THAT(page, HasSubstr(part)) << part;
}

// Each command of the overview has a section, with each option its help
// names; and the page names no option that no help names.
TEST_F(CZelhostDocsTest, ManualPageNamesEveryCommandAndOptionOfTheHelp) {
    const std::string page = manualText();
    const std::vector<std::string> commands = helpCommands();
    // If the help's layout changed and no commands were found, the loop below would check nothing
    // and pass; a known command guards against that.
    ASSERT_THAT(commands, ::testing::Contains("put"));
    std::set<std::string> helped = optionsIn(zelhost({"--help"}).m_stdout);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_THAT(page, HasSubstr(".SS " + command + "\nzelhost " + command));
        const std::string usage = zelhost({"help", command}).m_stdout;
        // The command's section runs to the next one.
        const std::size_t start = page.find(".SS " + command + "\n");
        // npos as the start of substr would throw, so the test stops here when the heading is
        // missing. The newline in the searched text keeps a command from matching a longer name
        // that begins with it.
        ASSERT_NE(start, std::string::npos);
        // The search for the next heading starts 4 characters on, past this section's own ".SS ".
        // It stops at a following .SS or .SH; for the last section npos - start is large enough to
        // take the rest of the page.
        const std::string section = page.substr(start, page.find(".S", start + 4) - start);
        // Only options listed before "global options:" must appear in the command's own section.
        // Without that heading, find gives npos and the whole usage text counts.
        for (const std::string& option :
             optionsIn(usage.substr(0, usage.find("global options:")))) {
            EXPECT_THAT(section, HasSubstr(option)) << option;
            helped.insert(option);
        }
        // Global options are collected too, for the checks against the whole page after the loop.
        for (const std::string& option : optionsIn(usage))
            helped.insert(option);
    }
    for (const std::string& option : helped)
        EXPECT_THAT(page, HasSubstr(option)) << option;
    // Without this minimum set, options lost from the help would merely shrink the collected set
    // and go unnoticed.
    EXPECT_THAT(helped, ::testing::IsSupersetOf({"--db", "--registry", "--module", "--schema",
                                                 "--trace", "--quiet", "--format", "--plugin"}));
    // The page names no other option, but for -h: the help shows --help.
    helped.insert("-h");
    for (const std::string& option : optionsIn(page))
        EXPECT_TRUE(helped.count(option) == 1) << option << " is named by no help";
}

TEST_F(CZelhostDocsTest, CompletionOffersCommandsOptionsAndValues) {
    // An empty last word asks for every possible value, and an empty offered list means that
    // nothing may be suggested. Some rows put an option and its value before the command, so
    // "x.db" must not be mistaken for the command. The row with a separate "=" mirrors bash, which
    // splits "--format=j" into three words at the equals sign.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> offered;  // all that is offered, in order
    } rows[] = {
        {{"zelhost", "pu"}, {"put"}},
        {{"zelhost", "de"}, {"demo", "delete"}},
        {{"zelhost", "--db", "x.db", "li"}, {"list"}},
        {{"zelhost", "help", "sc"}, {"schema"}},
        {{"zelhost", "classes", "--format", ""}, {"text", "tsv", "json"}},
        {{"zelhost", "schema", "--format", "j"}, {"json"}},
        {{"zelhost", "--quiet", "ver"}, {"version"}},
        {{"zelhost", "create", "--pl"}, {}},
        {{"zelhost", "list", "--cl"}, {"--class"}},
        {{"zelhost", "put", "x.xml", "--keep"}, {"--keep-going"}},
        {{"zelhost", "get", "--format", ""}, {"xml", "json", "tsv"}},
        {{"zelhost", "info", "--format", "=", "j"}, {"json"}},
        {{"zelhost", "count", "--wh"}, {"--where"}},
        {{"zelhost", "list", "--where", "x=1", "--fo"}, {"--format"}},
        {{"zelhost", "get", "--fi"}, {"--field"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        // Vectors compare in order, so "demo" before "delete" is part of the expectation.
        EXPECT_EQ(completions(row.words), row.offered);
    }
    // get's own options and the global ones, and no other command's.
    const std::vector<std::string> get = completions({"zelhost", "get", "--"});
    EXPECT_THAT(get, ::testing::IsSupersetOf({"--plugin", "--class", "--db", "--registry",
                                              "--schema", "--module", "--help", "--version"}));
    // The superset check above accepts extras, so options that get must not offer are ruled out
    // one by one.
    EXPECT_THAT(get, Not(::testing::Contains("--keep-going")));
    EXPECT_THAT(get, Not(::testing::Contains("--objects")));
}

// File arguments and file-valued options complete to files; other words do not.
TEST_F(CZelhostDocsTest, CompletionOffersFilesWhereAFileIsWanted) {
    const std::string stem = m_scratch.file("objects-");
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before bash looks for it.
    std::ofstream(stem + "a.xml") << "<objects/>";
    // Each list spells out its vector type because a range-for cannot deduce the element type from
    // nested braces alone.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"zelhost", "put", stem},
          std::vector<std::string>{"zelhost", "--db", stem},
          std::vector<std::string>{"zelhost", "get", "--registry", stem},
          std::vector<std::string>{"zelhost", "schema", "--schema", stem},
          std::vector<std::string>{"zelhost", "--module", stem},
          std::vector<std::string>{"zelhost", "version", stem}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        EXPECT_EQ(completions(words), std::vector<std::string>{stem + "a.xml"});
    }
    EXPECT_THAT(completions({"zelhost", "get", stem}), IsEmpty());
    EXPECT_THAT(completions({"zelhost", "create", stem}), IsEmpty());
}

TEST_F(CZelhostDocsTest, SchemaListsTheBuiltInClassesInTextAndJson) {
    const CZelProcessResult text = zelhost({"schema"});
    EXPECT_EQ(text.m_nExitCode, 0) << text.m_stderr;
    // The whole output is compared, so the order of classes and fields and the indentation are
    // fixed as well.
    EXPECT_EQ(text.m_stdout,
              "schema: built in\n"
              "  Router: name, vendor, model, location, address\n"
              "  Interface: router, name, speed, status, address\n"
              "  Link: from, to, bandwidth\n"
              "  User: login, name, role, email\n");
    const CZelProcessResult json = zelhost({"schema", "--format", "json"});
    // Parsing throws on malformed text, so a failed run ends the test here with its error output
    // shown.
    ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
    const nlohmann::json document = nlohmann::json::parse(json.m_stdout);
    EXPECT_EQ(document.at("source"), "built in");
    ASSERT_EQ(document.at("classes").size(), 4u);
    EXPECT_EQ(document.at("classes").at(2).at("name"), "Link");
    EXPECT_EQ(document.at("classes").at(2).at("fields"),
              nlohmann::json::array({"from", "to", "bandwidth"}));
}

// A --schema file's classes, its hostile names escaped in text and kept in
// JSON; a broken file and a wrong format are refused.
TEST_F(CZelhostDocsTest, SchemaListsTheClassesOfASchemaFile) {
    const std::string path = m_scratch.file("wide.xml");
    // The character references decode to U+009B, a control character that terminals may take as
    // the start of an escape sequence, and to U+00E9, an accented letter. The second attribute is
    // in single quotes so that its name can hold a double quote: the name is a double quote, q and
    // a backslash. The class Empty has no attributes.
    std::ofstream(path) << "<schema><class name=\"Gate&#x9b;way\"><attribute name=\"h&#xe9;\"/>"
                           "<attribute name='\"q\\'/></class><class name=\"Empty\"/></schema>";
    const CZelProcessResult text = zelhost({"schema", "--schema", path});
    EXPECT_EQ(text.m_nExitCode, 0) << text.m_stderr;
    EXPECT_THAT(text.m_stdout, StartsWith("schema: " + path + "\n"));
    // U+009B is the two bytes c2 9b in UTF-8; they must not reach the output unescaped.
    EXPECT_THAT(text.m_stdout, Not(HasSubstr("\xc2\x9b")));
    EXPECT_THAT(text.m_stdout, HasSubstr("  Empty:\n"));
    // This call also puts the global option before the command and joins the format with an equals
    // sign, where the one above used the other order.
    const CZelProcessResult json = zelhost({"--schema", path, "schema", "--format=json"});
    ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
    EXPECT_THAT(json.m_stdout, Not(HasSubstr("\xc2\x9b")));
    const nlohmann::json document = nlohmann::json::parse(json.m_stdout);
    EXPECT_EQ(document.at("source"), path);
    EXPECT_EQ(document.at("classes").at(0).at("name"), "Gate\xc2\x9bway");
    EXPECT_EQ(document.at("classes").at(0).at("fields"),
              nlohmann::json::array({"h\xc3\xa9", "\"q\\"}));
    // A class without attributes must give an empty array; null would compare unequal, and a
    // missing key would make at() throw.
    EXPECT_EQ(document.at("classes").at(1).at("fields"), nlohmann::json::array());

    const CZelProcessResult missing = zelhost({"schema", "--schema", m_scratch.file("none.xml")});
    EXPECT_EQ(missing.m_nExitCode, 1);
    EXPECT_THAT(missing.m_stderr, HasSubstr("zelhost schema: error: cannot read the schema file"));
    EXPECT_THAT(missing.m_stdout, IsEmpty());
    // tsv is a value that classes accepts, so this shows that schema checks --format against its
    // own list.
    expectCommandLineMistake({"schema", "--format", "tsv"},
                             "zelhost schema: option --format takes text or json, not 'tsv' "
                             "(see 'zelhost help schema')\n");
    expectCommandLineMistake({"schema", "extra"}, "zelhost schema: unexpected argument 'extra'");
}

TEST_F(CZelhostDocsTest, ShortVersionOptionShowsTheVersion) {
    // The option works both alone and after a command, where it replaces the command's normal
    // output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-V"}, std::vector<std::string>{"list", "-V"}}) {
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, 0);
        EXPECT_EQ(run.m_stdout, std::string("zelhost ") + ZEL_PROJECT_VERSION + "\n");
    }
    expectCommandLineMistake({"-V=1"}, "zelhost: option -V takes no value");
}

// Without MODULE, version reads the module the other commands load: the one
// beside the program, or ZEL_MODULE's, or --module's, and names it first.
TEST_F(CZelhostDocsTest, VersionWithoutModuleNamesTheDefaultModule) {
    const std::string module = ZEL_MODULE_PATH;
    const CZelProcessResult beside = zelhost({"version"});
    EXPECT_EQ(beside.m_nExitCode, 0) << beside.m_stderr;
    // Only the beginning is compared, up to the opening parenthesis, which leaves the record's
    // details free to vary.
    EXPECT_THAT(beside.m_stdout,
                StartsWith("default module: " + module + "\nversion record of " + module + " ("));
    const CZelProcessResult environment = zelhost({"version"}, {{"ZEL_MODULE", ZEL_MODULE_PATH}});
    EXPECT_THAT(environment.m_stdout,
                StartsWith(std::string("default module: ") + ZEL_MODULE_PATH + "\n"));
    // ZEL_MODULE and --module name different files here, so the first line shows that the option
    // wins. The chosen file has no version record: the run fails with 1, but the default module
    // line is still printed, telling the user which file was tried.
    const CZelProcessResult other =
        zelhost({"version", "--module", ZEL_OTHER_LIBRARY_PATH}, {{"ZEL_MODULE", ZEL_MODULE_PATH}});
    EXPECT_EQ(other.m_nExitCode, 1);
    EXPECT_THAT(other.m_stdout,
                StartsWith(std::string("default module: ") + ZEL_OTHER_LIBRARY_PATH + "\n"));
    EXPECT_THAT(other.m_stderr, HasSubstr("has no version record"));
    // A named module is shown as before, without the line.
    EXPECT_THAT(zelhost({"version", ZEL_MODULE_PATH}).m_stdout, StartsWith("version record of "));
}

}  // namespace
}  // namespace zeltest
