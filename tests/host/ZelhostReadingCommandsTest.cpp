// zelhost's reading commands run as a program: get's forms and --field, identifiers from standard
// input, list --where, count and info.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CZelhostEngineTest.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Three routers and two users; u1's email is empty, u2's note holds an
// escape sequence and u2's mark a byte that is not UTF-8.
constexpr const char* kSeed =
    "<objects>\n"
    "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">core-1</field>"
    "<field name=\"vendor\">Northbridge</field><field name=\"site\">ams</field></object>\n"
    "<object class=\"Router\"><meta name=\"id\">r2</meta><field name=\"name\">core-2</field>"
    "<field name=\"vendor\">Kestrel</field><field name=\"site\">ams</field></object>\n"
    "<object class=\"Router\"><meta name=\"id\">r3</meta><field name=\"name\">edge-3</field>"
    "<field name=\"vendor\">Northbridge</field><field name=\"site\">ber</field>"
    "<field name=\"note\">a=b</field></object>\n"
    "<object class=\"User\"><meta name=\"id\">u1</meta><field name=\"login\">zoe</field>"
    "<field name=\"email\"></field></object>\n"
    "<object class=\"User\"><meta name=\"id\">u2</meta><field name=\"login\">ann</field>"
    "<field name=\"note\" encoding=\"base64\">G1sybWhp</field>"
    "<field name=\"mark\" encoding=\"base64\">/w==</field></object>\n"
    "</objects>\n";

// The first field of each line after the header: the identifiers of a TSV form.
std::vector<std::string> tsvIds(const std::string& text) {
    // Only neighbouring repeats are folded, because get's TSV form prints a row per attribute.
    // Rows r2, r2, r2, u1, u1 become {r2, u1}. An identifier that came back after another one
    // would appear twice in the result, so a caller's comparison also notices an object printed a
    // second time.
    std::vector<std::string> ids;
    const std::vector<std::string> lines = linesOf(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string id = lines[i].substr(0, lines[i].find('\t'));
        if (ids.empty() || ids.back() != id)
            ids.push_back(id);
    }
    return ids;
}

// Before each test body runs, the five objects of kSeed are stored through zelhost put in a
// database of the engine under test, so tests may delete objects without disturbing each other.
class ZelhostReadingCommandsTest : public CZelhostEngineTest {
  protected:
    void SetUp() override {
        CZelhostEngineTest::SetUp();
        // A skip or a fatal assertion in the base SetUp returns from that function only. Without
        // this check the seeding below would go on with a fixture that is not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_db = zelDatabaseLocation(engine(), m_scratch, "objects.db");
        const std::string file = m_scratch.file("seed.xml");
        // The file stays in the scratch folder after the put.
        // InfoFailsWhenNeitherIsThereOrOneCannotBeRead reuses it as a file that exists but is no
        // database, so keep its name the same in both places.
        std::ofstream(file, std::ios::binary) << kSeed;
        const CZelProcessResult stored = zelhost({"put", file, "--db", m_db});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts
        // on a database that was not seeded.
        ASSERT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
    }

    // zelhost with args and --db, its standard input read from a file that
    // holds input.
    CZelProcessResult withInput(const std::string& input, std::vector<std::string> args) const {
        // Every call overwrites the same file, which works because the process has ended and its
        // result is returned before the next call begins.
        const std::string file = m_scratch.file("input.txt");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
        // With sh -c, the first argument after the script becomes $0 and the rest become "$@", so
        // ZELHOST_PATH is the program that is run. The exec makes the exit code zelhost's own, the
        // quotes keep arguments with spaces or no characters whole, and the input path travels in
        // the environment so that it needs no quoting in the script.
        std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" <\"$ZEL_TEST_INPUT\"",
                                              ZELHOST_PATH};
        // For {"delete", "-"} the shell ends up running zelhost delete - --db followed by m_db.
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        shellArgs.insert(shellArgs.end(), {"--db", m_db});
        return runProcess("/bin/sh", shellArgs, zelhostEnvironment({{"ZEL_TEST_INPUT", file}}));
    }

    // Serves as a snapshot: two equal listings mean that the same objects are listed in the same
    // order. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string listing() const {
        const CZelProcessResult run = zelhost({"list", "--db", m_db, "--format", "tsv"});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return run.m_stdout;
    }

    // Set in SetUp. It is what --db takes, which is a file path for SQLite but need not be one for
    // another engine.
    std::string m_db;
};

TEST_F(ZelhostReadingCommandsTest, GetPrintsEachFormatWithEveryTextSafeForATerminal) {
    const CZelProcessResult xml = zelhost({"get", "r1", "u2", "--db", m_db});
    ASSERT_EQ(xml.m_nExitCode, 0) << xml.m_stderr;
    // Naming xml outright must give the same bytes as leaving --format out, which pins xml as the
    // default.
    EXPECT_EQ(zelhost({"get", "r1", "u2", "--db", m_db, "--format", "xml"}).m_stdout, xml.m_stdout);
    EXPECT_THAT(xml.m_stdout, StartsWith("<?xml"));

    const CZelProcessResult json = zelhost({"get", "r1", "u2", "--db", m_db, "--format=json"});
    ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
    // The raw output may not hold the escape byte, yet the parsed value further down must contain
    // it. Together the two checks require JSON's own escaping rather than a value that was altered
    // or cut.
    EXPECT_THAT(json.m_stdout, Not(HasSubstr("\x1b")));
    const nlohmann::json objects = nlohmann::json::parse(json.m_stdout);
    // Fatal, because the lines below index both objects.
    ASSERT_EQ(objects.size(), 2U);
    EXPECT_EQ(objects[0].at("class"), "Router");
    EXPECT_EQ(objects[0].at("id"), "r1");
    // Attributes keep the document's order and leave out the identifier, so r1 has name at 0,
    // vendor at 1 and site at 2.
    EXPECT_EQ(objects[0].at("attributes")[1],
              nlohmann::json({{"name", "vendor"}, {"value", "Northbridge"}}));
    EXPECT_EQ(objects[1].at("attributes")[1].at("value"), "\x1b[2mhi");
    // A JSON string cannot carry a byte that is not UTF-8, so such a value is printed as an object
    // with the same base64 text that the seed holds.
    EXPECT_EQ(objects[1].at("attributes")[2].at("value"), nlohmann::json({{"base64", "/w=="}}));

    // Here the objects are chosen by class instead of by identifier and read through the subset
    // plugin. The empty email still gets its row, ending in a tab, and bytes unfit for a terminal
    // appear as a backslash, an x and two hex digits.
    const CZelProcessResult tsv =
        zelhost({"get", "--class", "User", "--db", m_db, "--format", "tsv", "--plugin", "subset"});
    ASSERT_EQ(tsv.m_nExitCode, 0) << tsv.m_stderr;
    EXPECT_EQ(tsv.m_stdout,
              "id\tclass\tname\tvalue\n"
              "u1\tUser\tlogin\tzoe\n"
              "u1\tUser\temail\t\n"
              "u2\tUser\tlogin\tann\n"
              "u2\tUser\tnote\t\\x1b[2mhi\n"
              "u2\tUser\tmark\t\\xff\n");
    expectCommandLineMistake({"get", "--db", m_db, "--format", "yaml"},
                             "--format takes xml, json or tsv, not 'yaml'");
}

// --field prints the bytes of one attribute as the plugin read them (to a
// pipe here: standard output is no terminal).
TEST_F(ZelhostReadingCommandsTest, GetFieldPrintsOneValueOrNamesWhatIsMissing) {
    // Exit code 1 means that the command was well formed but the object or field was not found,
    // and 2 that the command line itself was refused. An empty value is not a missing one: u1's
    // email prints a bare line feed with code 0, while r1, which has no email, fails with code 1.
    // An empty m_stderr demands that nothing was written there.
    const struct {
        std::vector<std::string> m_args;
        int m_nExitCode;
        std::string m_stdout;
        std::string m_stderr;  // a part of it
    } rows[] = {
        {{"get", "r1", "--field", "vendor"}, 0, "Northbridge\n", ""},
        {{"get", "r1", "--field", "name", "--plugin", "subset"}, 0, "core-1\n", ""},
        {{"get", "u2", "--field", "note"}, 0, "\x1b[2mhi\n", ""},
        {{"get", "u2", "--field", "mark"}, 0, "\xff\n", ""},
        {{"get", "u1", "--field", "email"}, 0, "\n", ""},
        {{"get", "r1", "--field", "email"},
         1,
         "",
         "zelhost get: error: the object Router \"r1\" has no field \"email\""},
        {{"get", "u1", "--class", "Router", "--field", "login"},
         1,
         "",
         "no object \"u1\" of class"},
        {{"get", "gone", "--field", "name"}, 1, "", "no object \"gone\" is stored"},
        {{"get", "r1", "r2", "--field", "name"}, 2, "", "--field takes exactly one identifier"},
        {{"get", "--field", "name"}, 2, "", "--field takes exactly one identifier, not 0"},
        {{"get", "r1", "--field", "name", "--format", "json"}, 2, "", "it takes no --format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.m_args));
        std::vector<std::string> args = row.m_args;
        args.insert(args.end(), {"--db", m_db});
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, row.m_nExitCode) << run.m_stderr;
        EXPECT_EQ(run.m_stdout, row.m_stdout);
        // IsEmpty() and HasSubstr() return unrelated types, and the conditional operator needs a
        // common one. Wrapping the first in Matcher<std::string> lets the second convert to it.
        EXPECT_THAT(run.m_stderr, row.m_stderr.empty() ? ::testing::Matcher<std::string>(IsEmpty())
                                                       : HasSubstr(row.m_stderr));
    }
}

// A terminal is shown no byte of the value that it would act on.
TEST_F(ZelhostReadingCommandsTest, GetFieldShowsATerminalTheValueMadeSafe) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    // Both calls must come before the slave side is opened, since it cannot be used until access
    // is granted and the lock is released.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string terminal = ::ptsname(master);
    // Held open, so that what zelhost wrote stays readable after it ends.
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const CZelProcessResult run =
        zelhostWritingTo(1, terminal, {"get", "u2", "--field", "note", "--db", m_db});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    // The slave side is still open in this process, so a read from the drained master would wait
    // for ever. In non-blocking mode it returns -1 instead, which ends the loop below.
    ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    ::close(slave);
    ::close(master);
    // A substring is matched because the terminal layer may turn the line feed into a carriage
    // return and line feed. The printable rest of the value must survive while the escape byte
    // itself is gone.
    EXPECT_THAT(shown, HasSubstr("[2mhi"));
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

TEST_F(ZelhostReadingCommandsTest, IdentifiersComeFromStandardInputOnePerLine) {
    // Taken before any command that could change the database. The refused deletes below are
    // compared with it.
    const std::string before = listing();
    // m_ids is compared for rows that succeed and m_stderr for rows that fail. In the first row
    // the second r2 is dropped and the first keeps its place, giving r2, u1. Had it been printed
    // again after u1, tsvIds would return three entries.
    const struct {
        const char* m_szName;
        std::string m_input;
        std::vector<std::string> m_args;
        int m_nExitCode;
        std::vector<std::string> m_ids;  // of the TSV form printed
        std::string m_stderr;            // a part of it
    } gets[] = {
        {"in order, each once, a last line without line feed",
         "r2\nu1\nr2",
         {},
         0,
         {"r2", "u1"},
         ""},
        {"no line at all", "", {}, 0, {}, ""},
        {"an empty line", "r1\n\nr2\n", {}, 1, {}, "line 2 of standard input is empty"},
        {"a carriage return kept", "r1\r\n", {}, 1, {}, "no object \"r1\\x0D\" is stored"},
        {"an identifier beside -", "r1\n", {"r2"}, 2, {}, "it stands alone"},
    };
    for (const auto& row : gets) {
        SCOPED_TRACE(row.m_szName);
        std::vector<std::string> args = {"get", "-", "--format", "tsv"};
        args.insert(args.end(), row.m_args.begin(), row.m_args.end());
        const CZelProcessResult run = withInput(row.m_input, args);
        EXPECT_EQ(run.m_nExitCode, row.m_nExitCode) << run.m_stderr;
        if (row.m_nExitCode == 0) {
            // Empty input asks for no object rather than for all of them: the header is printed
            // and no identifier follows.
            EXPECT_EQ(tsvIds(run.m_stdout), row.m_ids);
            EXPECT_THAT(run.m_stdout, StartsWith("id\tclass\tname\tvalue\n"));
        } else {
            // In the row with an empty line, r1 is valid and comes first, yet nothing of it may be
            // printed, so the whole input has to be checked before any output.
            EXPECT_THAT(run.m_stdout, IsEmpty());
            EXPECT_THAT(run.m_stderr, HasSubstr(row.m_stderr));
        }
    }
    EXPECT_EQ(withInput("", {"get", "-", "--format", "json"}).m_stdout, "[]\n");

    // A delete from standard input is all or nothing. The failing rows start with r1, which is
    // stored, so deleting line by line would already have removed it.
    const struct {
        const char* m_szName;
        std::string m_input;
        int m_nExitCode;
        std::string m_stdout;
    } deletes[] = {
        {"one not stored: none deleted", "r1\ngone\n", 1, ""},
        {"an empty line: none deleted", "r1\n\n", 1, ""},
        {"no line: nothing deleted", "", 0, "deleted 0 objects\n"},
    };
    for (const auto& row : deletes) {
        SCOPED_TRACE(row.m_szName);
        const CZelProcessResult run = withInput(row.m_input, {"delete", "-"});
        EXPECT_EQ(run.m_nExitCode, row.m_nExitCode) << run.m_stderr;
        EXPECT_EQ(run.m_stdout, row.m_stdout);
        // Checked after every row, which also shows that the next row starts from the full seed.
        EXPECT_EQ(listing(), before);
    }
    // Comes last because it really changes the database. Three lines name two objects, since the
    // repeated r1 is neither counted again nor refused as already gone.
    const CZelProcessResult deleted = withInput("r1\nr2\nr1", {"delete", "-"});
    EXPECT_EQ(deleted.m_nExitCode, 0) << deleted.m_stderr;
    EXPECT_EQ(deleted.m_stdout, "deleted 2 objects\n");
    // The line feed before and the tab after make the match a whole identifier at the start of a
    // line. The header comes first, so even the first object has a line feed before it.
    EXPECT_THAT(listing(),
                AllOf(Not(HasSubstr("\nr1\t")), Not(HasSubstr("\nr2\t")), HasSubstr("\nr3\t")));
}

// list and count take the same conditions: exact matches, all of them, a
// name given twice for either value; the first '=' splits.
TEST_P(ZelhostReadingCommandsTest, ListAndCountTakeTheSameWhereConditions) {
    // m_ids is the expected listing, and its size is the expected count. Different names narrow
    // the result: Northbridge matches r1 and r3, and adding site=ams leaves r1. The same name
    // twice widens it: ams or ber matches all three routers. In note=a=b the value is a=b, an
    // empty value matches u1's empty email, and northbridge in lower case matches nothing.
    const struct {
        std::optional<std::string> m_className;
        std::vector<std::string> m_where;
        std::vector<std::string> m_ids;
    } rows[] = {
        {std::nullopt, {}, {"r1", "r2", "r3", "u1", "u2"}},
        {std::nullopt, {"vendor=Northbridge"}, {"r1", "r3"}},
        {std::nullopt, {"vendor=Northbridge", "site=ams"}, {"r1"}},
        {std::nullopt, {"site=ams", "site=ber"}, {"r1", "r2", "r3"}},
        {std::nullopt, {"note=a=b"}, {"r3"}},
        {std::nullopt, {"email="}, {"u1"}},
        {std::nullopt, {"vendor=northbridge"}, {}},
        {std::string("User"), {}, {"u1", "u2"}},
        {std::string("User"), {"vendor=Northbridge"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.m_where) + " " +
                     row.m_className.value_or("any class"));
        // Built once and appended to both commands, so list and count cannot drift apart in what
        // they are asked.
        std::vector<std::string> query = {"--db", m_db};
        if (row.m_className)
            query.insert(query.end(), {"--class", *row.m_className});
        for (const std::string& condition : row.m_where)
            query.insert(query.end(), {"--where", condition});
        std::vector<std::string> list = {"list", "--format", "tsv"};
        list.insert(list.end(), query.begin(), query.end());
        const CZelProcessResult listed = zelhost(list);
        EXPECT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
        EXPECT_EQ(tsvIds(listed.m_stdout), row.m_ids);
        std::vector<std::string> count = {"count"};
        count.insert(count.end(), query.begin(), query.end());
        const CZelProcessResult counted = zelhost(count);
        EXPECT_EQ(counted.m_nExitCode, 0) << counted.m_stderr;
        EXPECT_EQ(counted.m_stdout, std::to_string(row.m_ids.size()) + "\n");
        EXPECT_THAT(counted.m_stderr, IsEmpty());
    }
    // The text listing's count line is on standard error, for the objects listed.
    const CZelProcessResult text = zelhost({"list", "--db", m_db, "--where", "site=ams"});
    // The identifier is not counted as an attribute: r1 has name, vendor and site, hence 3.
    EXPECT_EQ(text.m_stdout, "r1  Router  3 attributes\nr2  Router  3 attributes\n");
    // Only the start is compared, because the rest of the line depends on where the database is.
    EXPECT_THAT(text.m_stderr, StartsWith("2 objects in "));
    // --quiet leaves it out: only the data.
    const CZelProcessResult quiet = zelhost({"list", "--db", m_db, "--where", "site=ams", "-q"});
    EXPECT_EQ(quiet.m_stdout, text.m_stdout);
    EXPECT_THAT(quiet.m_stderr, IsEmpty());
    // A condition needs an equals sign and a name before it. An empty value is allowed, as the
    // email= row above shows.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "--where", "vendor"},
          std::vector<std::string>{"count", "--where", "=Kestrel"}}) {
        std::vector<std::string> withDb = args;
        withDb.insert(withDb.end(), {"--db", m_db});
        expectCommandLineMistake(withDb, "--where takes NAME=VALUE, not '");
    }
    expectCommandLineMistake({"count", "r1", "--db", m_db}, "unexpected argument 'r1'");
}

TEST_P(ZelhostReadingCommandsTest, InfoShowsWhatTheDatabaseAndTheRegistryHold) {
    // The registry has to exist before info is run, or its part of the report would say missing
    // instead of listing classes.
    const CZelProcessResult registered = zelhost({"register", ZEL_MODULE_PATH});
    ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    const std::string engineName =
        engine() == EZelDatabaseEngine::eSqlite ? "sqlite" : "postgresql";

    const CZelProcessResult text = zelhost({"info", "--db", m_db});
    ASSERT_EQ(text.m_nExitCode, 0) << text.m_stderr;
    EXPECT_THAT(text.m_stdout, HasSubstr("\n  engine: " + engineName + "\n"));
    // The numbers follow from kSeed, three routers and two users, so a change to the seed must be
    // carried over here and to the JSON checks below.
    EXPECT_THAT(text.m_stdout, HasSubstr("\n  objects: 5\n    Router: 3\n    User: 2\n"));
    EXPECT_THAT(text.m_stdout, HasSubstr("registry " + defaultRegistry() + "\n  classes:\n"));
    EXPECT_THAT(text.m_stdout, HasSubstr("CZelSubsetDBObject"));

    const CZelProcessResult json = zelhost({"info", "--db", m_db, "--format", "json"});
    ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
    const nlohmann::json document = nlohmann::json::parse(json.m_stdout);
    EXPECT_EQ(document.at("database").at("state"), "present");
    EXPECT_EQ(document.at("database").at("engine"), engineName);
    // Any positive version passes, so a new database layout does not break this test.
    EXPECT_GT(document.at("database").at("layoutVersion"), 0);
    EXPECT_EQ(document.at("database").at("objects"), 5);
    // Arrays compare in order, so this also fixes Router before User.
    EXPECT_EQ(document.at("database").at("classes"),
              nlohmann::json::parse(R"([{"class":"Router","objects":3},
                                        {"class":"User","objects":2}])"));
    EXPECT_EQ(document.at("registry").at("location"), defaultRegistry());
    EXPECT_EQ(document.at("registry").at("classes").size(), 2U);

    // A database that is not there is told as missing, and not made.
    const std::string missing = zelDatabaseLocation(engine(), m_scratch, "missing.db");
    const CZelProcessResult noDatabase = zelhost({"info", "--db", missing, "--format", "json"});
    // Success although the database is missing, because the registry is there. The next test
    // covers the case where both are missing, which fails.
    EXPECT_EQ(noDatabase.m_nExitCode, 0) << noDatabase.m_stderr;
    EXPECT_EQ(nlohmann::json::parse(noDatabase.m_stdout).at("database").at("state"), "missing");
    // Unlike info, count needs the database and fails without it instead of printing 0.
    EXPECT_EQ(zelhost({"count", "--db", missing}).m_nExitCode, 1);
    // For the other engine the location is not a file path, so looking for a file would prove
    // nothing.
    if (engine() == EZelDatabaseEngine::eSqlite) {
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    expectCommandLineMistake({"info", "--format", "tsv"}, "--format takes text or json, not 'tsv'");
}

// Neither store there fails, and makes neither; one that cannot be read is
// told in its place, the other still shown.
TEST_F(ZelhostReadingCommandsTest, InfoFailsWhenNeitherIsThereOrOneCannotBeRead) {
    // Nothing is registered in this test, so the default registry is missing as well.
    const std::string noDatabase = m_scratch.file("none.db");
    const CZelProcessResult neither = zelhost({"info", "--db", noDatabase});
    EXPECT_EQ(neither.m_nExitCode, 1);
    // The report is complete on standard output even though the command fails, and the error line
    // goes to standard error alone.
    EXPECT_EQ(neither.m_stdout,
              "database " + noDatabase + ": missing (nothing has been stored there)\nregistry " +
                  defaultRegistry() + ": missing (nothing has been registered there)\n");
    EXPECT_EQ(neither.m_stderr,
              "zelhost info: error: neither the database nor the registry is there\n");
    EXPECT_FALSE(std::filesystem::exists(noDatabase));
    EXPECT_FALSE(std::filesystem::exists(defaultRegistry()));

    // SetUp left this XML file behind. It exists and has content but is no database, which must be
    // told apart from a missing one.
    const std::string text = m_scratch.file("seed.xml");
    const CZelProcessResult unreadable = zelhost({"info", "--db", text});
    EXPECT_EQ(unreadable.m_nExitCode, 1);
    EXPECT_THAT(unreadable.m_stdout, HasSubstr("database " + text + ": cannot be read: "));
    EXPECT_THAT(unreadable.m_stdout, HasSubstr("is not a management database"));
    EXPECT_THAT(unreadable.m_stdout, HasSubstr("registry " + defaultRegistry() + ": missing"));
    // The registry is missing here too, but the error names only the database that cannot be read.
    EXPECT_EQ(unreadable.m_stderr, "zelhost info: error: the database cannot be read\n");
}

// Supplies the engines for the TEST_P tests above, which have no parameter to run with otherwise.
ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelhostReadingCommandsTest);

}  // namespace
}  // namespace zeltest
