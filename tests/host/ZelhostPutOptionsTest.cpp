// zelhost put's replaced count, --no-replace and --dry-run, -q and -v on every command, and the
// next step that a failure names, run as a program on scratch management databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/CZelhostEngineTest.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelManagementObjects.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ZelhostPutOptionsTest : public CZelhostEngineTest {
  protected:
    std::string file(const std::string& name, const std::vector<std::string>& objects) const {
        const std::string path = m_scratch.file(name);
        std::ofstream(path, std::ios::binary) << objectsOf(objects);
        return path;
    }
    // A new database of the engine holding the routers r1 and r2.
    std::string seeded(const std::string& name) const {
        const std::string database = zelDatabaseLocation(engine(), m_scratch, name);
        const CZelProcessResult run =
            zelhost({"put", file("seed.xml", {"Router:r1", "Router:r2"}), "--db", database});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return database;
    }
    // The stored identifiers with their names, one "ID=NAME" line each.
    std::string contents(const std::string& database) const {
        const CZelProcessResult run = zelhost({"get", "--db", database});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        std::string lines;
        for (const std::string& line : linesOf(run.m_stdout)) {
            const std::size_t id = line.find("<meta name=\"id\">");
            const std::size_t name = line.find("<field name=\"name\">");
            if (id == std::string::npos || name == std::string::npos)
                continue;
            lines += line.substr(id + 16, line.find('<', id + 16) - id - 16) + "=" +
                     line.substr(name + 19, line.find('<', name + 19) - name - 19) + "\n";
        }
        return lines;
    }
};

// Each row puts a document on a new database holding r1 and r2.
TEST_P(ZelhostPutOptionsTest, PutTellsWhatItReplacedRefusesReplacingAndDryRunsOnEveryEngine) {
    struct CRow {
        const char* m_szName;
        std::vector<std::string> m_document;
        std::vector<std::string> m_options;
        int m_nExitCode;
        const char* m_szStdout;
        const char* m_szStderr;  // a text of it; "" for an empty one
        const char* m_szContents;
    };
    const char* const seed = "r1=new\nr2=new\n";
    const CRow rows[] = {
        {"a new object", {"Router:n1"}, {}, 0, "stored 1 object\n", "", "n1=new\nr1=new\nr2=new\n"},
        {"replacing",
         {"Router:r1", "Router:n1", "Router:r2"},
         {},
         0,
         "stored 3 objects (2 replaced)\n",
         "",
         "n1=new\nr1=new\nr2=new\n"},
        {"no replace",
         {"Router:n1", "Router:r2"},
         {"--no-replace"},
         1,
         "",
         "zelhost put: error: the object Router \"r2\" is stored already and replacing is not "
         "allowed: nothing is stored",
         seed},
        {"no replace, keep going",
         {"Router:n1", "Router:r2"},
         {"--no-replace", "--keep-going"},
         1,
         "stored 1 object, 1 failed\n",
         "zelhost put: error: cannot store Router \"r2\": an object is stored under its "
         "identifier and replacing is not allowed",
         "n1=new\nr1=new\nr2=new\n"},
        {"dry run",
         {"Router:r1", "Router:n1"},
         {"--dry-run"},
         0,
         "would store 2 objects (1 would replace stored ones)\n",
         "",
         seed},
        {"dry run, no replace",
         {"Router:n1", "Router:r1"},
         {"--dry-run", "--no-replace"},
         1,
         "",
         "the object Router \"r1\" is stored already",
         seed},
        {"dry run, keep going",
         {"Router:n1", "Widget:w1", "Router:r2"},
         {"--dry-run", "--keep-going"},
         1,
         "would store 2 objects (1 would replace stored ones), "
         "1 would fail\n",
         "unknown class 'Widget'",
         seed},
        {"dry run of a document that is not one", {}, {"--dry-run"}, 1, "", "bad.xml", seed},
    };
    int n = 0;
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        const std::string database = seeded("put" + std::to_string(n++) + ".db");
        std::string path = file("put.xml", row.m_document);
        if (row.m_document.empty()) {
            path = m_scratch.file("bad.xml");
            std::ofstream(path) << "<objects><object class=\"Router\">";
        }
        std::vector<std::string> args = {"put", path, "--db", database};
        args.insert(args.end(), row.m_options.begin(), row.m_options.end());
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, row.m_nExitCode) << run.m_stderr;
        EXPECT_EQ(run.m_stdout, row.m_szStdout);
        if (*row.m_szStderr)
            EXPECT_THAT(run.m_stderr, HasSubstr(row.m_szStderr));
        else
            EXPECT_THAT(run.m_stderr, IsEmpty());
        EXPECT_EQ(contents(database), row.m_szContents);
    }
}

// A dry run's objects are really written and rolled back: what was stored
// keeps its values.
TEST_P(ZelhostPutOptionsTest, ADryRunLeavesEveryStoredValueAsItWas) {
    const std::string database = zelDatabaseLocation(engine(), m_scratch, "values.db");
    const std::string original = m_scratch.file("original.xml");
    std::ofstream(original) << "<objects><object class=\"Router\"><meta name=\"id\">r1</meta>"
                               "<field name=\"name\">old</field></object></objects>\n";
    ASSERT_EQ(zelhost({"put", original, "--db", database}).m_nExitCode, 0);
    const CZelProcessResult run =
        zelhost({"put", file("new.xml", {"Router:r1", "User:u1"}), "--db", database, "--dry-run"});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_EQ(run.m_stdout, "would store 2 objects (1 would replace stored ones)\n");
    EXPECT_EQ(contents(database), "r1=old\n");
}

// A dry run on a database that holds nothing yet (a file that is not there,
// a server's database without tables) lays nothing out there.
TEST_P(ZelhostPutOptionsTest, ADryRunOnADatabaseThatHoldsNothingLaysNothingOut) {
    const std::string database = zelDatabaseLocation(engine(), m_scratch, "nothing.db");
    const CZelProcessResult run =
        zelhost({"put", file("new.xml", {"Router:r1", "User:u1"}), "--db", database, "--dry-run"});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_EQ(run.m_stdout, "would store 2 objects\n");
    const CZelProcessResult list = zelhost({"list", "--db", database});
    EXPECT_EQ(list.m_nExitCode, 1);
    EXPECT_THAT(list.m_stderr,
                AllOf(HasSubstr("nothing has been stored there"),
                      HasSubstr("; store objects there with zelhost put FILE, or name another "
                                "database with --db\n")));
}

// A dry run on a database that is not there makes none, nor leaves its
// scratch database behind, and reads its document as a real put does.
TEST_F(ZelhostPutOptionsTest, ADryRunMakesNoDatabase) {
    const std::string tmp = m_scratch.file("tmp");
    std::filesystem::create_directory(tmp);
    const std::string database = m_scratch.file("missing/objects.db");
    const CZelProcessResult run =
        zelhost({"put", file("new.xml", {"Router:r1", "User:u1"}), "--db", database, "--dry-run"},
                {{"TMPDIR", tmp}});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_EQ(run.m_stdout, "would store 2 objects\n");
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    // An empty file is not laid out.
    const std::string empty = m_scratch.file("empty.db");
    std::ofstream(empty) << "";
    const CZelProcessResult onEmpty = zelhost(
        {"put", file("new.xml", {"Router:r1"}), "--db", empty, "--dry-run"}, {{"TMPDIR", tmp}});
    EXPECT_EQ(onEmpty.m_nExitCode, 0) << onEmpty.m_stderr;
    EXPECT_EQ(onEmpty.m_stdout, "would store 1 object\n");
    EXPECT_EQ(std::filesystem::file_size(empty), 0U);
    // The default database is not made either, nor its folders.
    const std::string data = m_scratch.file("data");
    const CZelProcessResult byDefault =
        zelhost({"put", file("new.xml", {"Router:r1"}), "--dry-run"},
                {{"TMPDIR", tmp}, {"XDG_DATA_HOME", data}, {"ZEL_DB", std::nullopt}});
    EXPECT_EQ(byDefault.m_nExitCode, 0) << byDefault.m_stderr;
    EXPECT_FALSE(std::filesystem::exists(data));
}

// -q and -v are global: the short forms are the long options, they are
// refused together, and -v shows below an error what the framework or the
// plugin reported.
TEST_F(ZelhostPutOptionsTest, QuietAndVerboseMeanTheSameInEveryCommand) {
    const std::string database = seeded("flags.db");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-q", "-v", "list", "--db", database},
                                               {"put", "x.xml", "--quiet", "-v"},
                                               {"classes", "-q", "--verbose"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, 2);
        EXPECT_THAT(run.m_stderr, HasSubstr("--quiet (-q) and --verbose (-v) cannot be given "
                                            "together"));
        EXPECT_THAT(run.m_stdout, IsEmpty());
    }
    const CZelProcessResult twice = zelhost({"list", "-q", "--quiet", "--db", database});
    EXPECT_EQ(twice.m_nExitCode, 2);
    EXPECT_THAT(twice.m_stderr, HasSubstr("option --quiet is given twice"));

    // A framework exception: its code, text, source file and line.
    const std::string missing = m_scratch.file("missing.db");
    const CZelProcessResult plain = zelhost({"list", "--db", missing});
    const CZelProcessResult verbose = zelhost({"-v", "list", "--db", missing});
    EXPECT_EQ(plain.m_nExitCode, 1);
    EXPECT_EQ(verbose.m_nExitCode, 1);
    EXPECT_EQ(linesOf(plain.m_stderr).size(), 1U) << plain.m_stderr;
    ASSERT_EQ(linesOf(verbose.m_stderr).size(), 3U) << verbose.m_stderr;
    EXPECT_EQ(linesOf(verbose.m_stderr)[0], linesOf(plain.m_stderr)[0]);
    EXPECT_THAT(linesOf(verbose.m_stderr)[1],
                AllOf(HasSubstr("exception code: "), HasSubstr("(ZEL_STORE_FAILURE)")));
    EXPECT_THAT(linesOf(verbose.m_stderr)[2],
                ::testing::MatchesRegex("  thrown at: host/CZelSqliteObjectDatabase.*:[0-9]+"));

    // A plugin's refusal: its result and reporting arguments.
    const CZelProcessResult refused = zelhost({"delete", "nobody", "--db", database, "-v"});
    EXPECT_EQ(refused.m_nExitCode, 1);
    EXPECT_THAT(refused.m_stderr, HasSubstr("\n  plugin result: "));
    EXPECT_THAT(refused.m_stderr, HasSubstr("\n  error code: "));
    EXPECT_THAT(zelhost({"delete", "nobody", "--db", database}).m_stderr,
                Not(HasSubstr("plugin result")));

    // put -v names each object stored; -q leaves the create round's steps out.
    const CZelProcessResult named =
        zelhost({"put", file("one.xml", {"User:u9"}), "--db", database, "-v"});
    EXPECT_EQ(named.m_nExitCode, 0) << named.m_stderr;
    EXPECT_EQ(named.m_stderr, "zelhost put: stored User \"u9\"\n");
    const CZelProcessResult quiet = zelhost(
        {"-q", "create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH});
    EXPECT_EQ(quiet.m_nExitCode, 0) << quiet.m_stderr;
    EXPECT_EQ(linesOf(quiet.m_stdout).size(), 1U) << quiet.m_stdout;
}

// Failures with a next step say what to do.
TEST_F(ZelhostPutOptionsTest, AFailureWithANextStepSaysWhatToDo) {
    const std::string missing = m_scratch.file("missing.db");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "--db", missing},
                                               {"get", "r1", "--db", missing},
                                               {"delete", "r1", "--db", missing}}) {
        SCOPED_TRACE(args[0]);
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, 1);
        // The framework exception's code and place are left to --verbose.
        EXPECT_THAT(run.m_stderr,
                    AllOf(HasSubstr("nothing has been stored there; store objects there with "
                                    "zelhost put FILE, or name another database with --db\n"),
                          Not(HasSubstr("ZEL exception")), Not(HasSubstr("[host/"))));
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    // An object that is not there has no such step.
    const std::string database = seeded("held.db");
    EXPECT_THAT(zelhost({"get", "nobody", "--db", database}).m_stderr,
                Not(HasSubstr("zelhost put FILE")));

    // Another connection holds the write lock until the put has given up.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CZelProcessResult held = zelhost({"put", file("one.xml", {"User:u9"}), "--db", database});
    EXPECT_EQ(held.m_nExitCode, 1);
    EXPECT_THAT(held.m_stderr, HasSubstr("another process holds the database; wait for it to "
                                         "finish, then run the command again\n"));
    ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(contents(database), "r1=new\nr2=new\n");
}

ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelhostPutOptionsTest);

}  // namespace
}  // namespace zeltest
