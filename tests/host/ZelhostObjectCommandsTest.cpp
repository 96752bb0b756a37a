// zelhost put, get, delete and list run as a program on a scratch management database.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/CZelWriteDeniedRun.h"
#include "support/CZelhostEngineTest.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelFileBytes.h"

#ifndef ZEL_EXAMPLES_DIR
#error "ZEL_EXAMPLES_DIR must name the examples folder"
#endif

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Several tests count on what this document holds: more than 100 objects, one of them with the
// identifier router-01, and exactly 30 of class Router. Changing the examples can therefore break
// tests here.
const std::string kExamples = std::string(ZEL_EXAMPLES_DIR) + "/objects.xml";

// The <object> lines of a document without the derived "attributes" meta
// information, sorted: two documents of the same objects give the same.
std::vector<std::string> objectLines(const std::string& document) {
    // Static, so that the expression is compiled once. [^<]* cannot run past the closing tag, so a
    // line loses its derived element and keeps the other meta elements.
    static const std::regex attributes("<meta name=\"attributes\">[^<]*</meta>");
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(document)) {
        // rfind with position 0 is a starts-with test. It counts on each object standing on one
        // line of its own: of an object spread over several lines, just the first would be
        // compared.
        if (line.rfind("<object ", 0) == 0)
            lines.push_back(std::regex_replace(line, attributes, ""));
    }
    // Sorted because the order in which get prints the objects need not be that of the input
    // document.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each test runs on every engine: a file, or a database of a throw-away server.
class ZelhostObjectCommandsTest : public CZelhostEngineTest {
  protected:
    // The same name gives the same location within a test, which is why tests call db() again
    // instead of keeping the result. For SQLite it is a file path in the scratch folder that can
    // be opened directly; for PostgreSQL the tests reach the same database through
    // zelTestDatabaseName with the same name.
    std::string db(const std::string& name = "objects.db") const {
        return zelDatabaseLocation(engine(), m_scratch, name);
    }

    // The extra words go after --db, so a caller can add options such as --plugin or --keep-going.
    // The exit code is not checked here, since many tests expect a put to fail.
    CZelProcessResult put(const std::string& file, const std::string& database,
                          std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"put", file, "--db", database};
        args.insert(args.end(), more.begin(), more.end());
        return zelhost(args);
    }

    // The snapshot that tests compare before and after a command. It shows each object's
    // identifier, class and number of attributes, but no values: an object replaced by one with as
    // many attributes looks unchanged here, and document() is needed to see that.
    std::string listing(const std::string& database) const {
        const CZelProcessResult run = zelhost({"list", "--db", database, "--format", "tsv"});
        // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and so works
        // in void functions alone. After a failure the caller goes on with whatever was printed.
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return run.m_stdout;
    }

    // Every stored object with its values as one XML document, read through the given plugin.
    // Unlike listing() it shows a changed value, and it depends on the plugin knowing the class of
    // each object.
    std::string document(const std::string& database, const std::string& plugin) const {
        const CZelProcessResult run = zelhost({"get", "--db", database, "--plugin", plugin});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return run.m_stdout;
    }

    // A database with two routers in it.
    std::string seeded() const {
        // The objects r1 and r2 hold one attribute each. Tests rely on these identifiers, on the
        // count of two and on the value core-1, and on the database being the one that db() names
        // without an argument.
        const std::string file = m_scratch.file("seed.xml");
        writeFile(file,
                  "<objects>\n"
                  "<object class=\"Router\"><meta name=\"id\">r1</meta>"
                  "<field name=\"name\">core-1</field></object>\n"
                  "<object class=\"Router\"><meta name=\"id\">r2</meta>"
                  "<field name=\"name\">core-2</field></object>\n"
                  "</objects>\n");
        const CZelProcessResult run = put(file, db());
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return db();
    }
};

// Runs all four pairs of writing and reading plugin, so that an object stored by one is also read
// by the other. Each pair has its own database, such as fastpass-subset.db, because otherwise a
// reader could find objects that an earlier writer had stored.
TEST_P(ZelhostObjectCommandsTest, PutThenGetGivesTheExamplesBackThroughEitherPlugin) {
    const std::vector<std::string> input = objectLines(readFile(kExamples));
    // Without this guard an examples file that gave no object lines would compare equal to an
    // empty result, and the test would pass without testing anything.
    ASSERT_GT(input.size(), 100u);
    for (const char* writer : {"fastpass", "subset"}) {
        for (const char* reader : {"fastpass", "subset"}) {
            SCOPED_TRACE(std::string("put through ") + writer + ", get through " + reader);
            const std::string database = db(std::string(writer) + "-" + reader + ".db");
            const CZelProcessResult stored = put(kExamples, database, {"--plugin", writer});
            ASSERT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
            EXPECT_THAT(stored.m_stdout,
                        HasSubstr("stored " + std::to_string(input.size()) + " objects"));
            EXPECT_EQ(objectLines(document(database, reader)), input);
        }
    }
}

// The shell is there only for the redirection, as put reads standard input when its file is "-".
// Program, database and file are passed as $0, $1 and $2 rather than pasted into the script, so no
// quoting is needed for their characters. exec puts zelhost in the shell's place, so the exit code
// is zelhost's own.
TEST_P(ZelhostObjectCommandsTest, GetIntoPutFillsASecondDatabaseWithTheSameObjects) {
    ASSERT_EQ(put(kExamples, db()).m_nExitCode, 0);
    const std::string first = m_scratch.file("first.xml");
    writeFile(first, document(db(), "fastpass"));
    // The document goes in through standard input.
    const CZelProcessResult again = runProcess(
        "/bin/sh",
        {"-c", "exec \"$0\" put - --db \"$1\" < \"$2\"", ZELHOST_PATH, db("second.db"), first},
        zelhostEnvironment());
    ASSERT_EQ(again.m_nExitCode, 0) << again.m_stderr;
    EXPECT_EQ(listing(db("second.db")), listing(db()));
    // Compared byte for byte, without the sorting and stripping of objectLines: both documents
    // come from the same plugin, so even the order of objects and the derived meta information
    // have to agree.
    EXPECT_EQ(document(db("second.db"), "fastpass"), readFile(first));
}

TEST_P(ZelhostObjectCommandsTest, AwkwardIdentifiersAndValuesComeBackByteForByte) {
    // An identifier with quotes, a format directive and SQL; a value with
    // control bytes (base64 in the document).
    const std::string file = m_scratch.file("awkward.xml");
    // The C++ escapes hide what the document holds: the identifier has one single quote and one
    // double quote, followed by %n%s. Stored by pasted SQL or printed as a format string, it would
    // not come back as it was.
    writeFile(
        file,
        "<objects>\n"
        "<object class=\"User\"><meta name=\"id\">o'neil\"%n%s'); DROP TABLE objects;--</meta>"
        "<field name=\"name\" encoding=\"base64\">AQIDG1sybQl0YWI=</field></object>\n"
        "</objects>\n");
    ASSERT_EQ(put(file, db()).m_nExitCode, 0);
    const CZelProcessResult list = zelhost({"list", "--db", db(), "--format", "json"});
    // In JSON the double quote gains a backslash, while the single quote, the percent signs and
    // the SQL text stay as they are. The raw string literal shows the expected bytes directly.
    EXPECT_THAT(list.m_stdout, HasSubstr(R"("o'neil\"%n%s'); DROP TABLE objects;--")"));
    for (const char* plugin : {"fastpass", "subset"}) {
        SCOPED_TRACE(plugin);
        const std::string back = document(db(), plugin);
        EXPECT_THAT(back,
                    HasSubstr("<meta name=\"id\">o'neil\"%n%s'); DROP TABLE objects;--</meta>"));
        // The value was put in as base64 and is expected back in the same base64 form, so the
        // document never has to carry the control bytes themselves.
        EXPECT_THAT(back, HasSubstr("AQIDG1sybQl0YWI="));
        // The identifier now goes in as a command-line word and has to find the one object, so the
        // lookup takes it literally as well.
        const CZelProcessResult one = zelhost(
            {"get", "o'neil\"%n%s'); DROP TABLE objects;--", "--db", db(), "--plugin", plugin});
        EXPECT_EQ(one.m_nExitCode, 0) << one.m_stderr;
        EXPECT_THAT(one.m_stdout, HasSubstr("AQIDG1sybQl0YWI="));
    }
}

// One faulty document for put. m_more holds further options, and m_szMessage is a part that
// standard error must contain, often with the file's line and column.
struct CZelBadInput {
    const char* m_szName;
    std::string m_text;  // the document; empty: the file is not made
    std::vector<std::string> m_more;
    const char* m_szMessage;
};

// Every case goes against the same seeded database, and each must leave it as it was. A case that
// stored something would therefore also make the cases after it fail.
TEST_P(ZelhostObjectCommandsTest, BadInputIsReportedAndLeavesTheDatabaseAsItWas) {
    const std::string database = seeded();
    const std::string before = listing(database);
    // Two sound objects that stand before the fault in most cases, to catch a put that stores as
    // it reads. r3 would be a new line in the listing. r1 replaces a seeded object and still has
    // one attribute, so the listing could not show it; the check for core-1 in the document does.
    const std::string good =
        "<object class=\"Router\"><meta name=\"id\">r3</meta></object>\n"
        "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">x</field>"
        "</object>\n";
    std::string deep = "<objects>";
    for (int i = 0; i < 10000; ++i)
        deep += "<object>";
    const std::vector<CZelBadInput> cases = {
        {"malformed", "<objects>\n" + good + "<object class=\"Router\">", {}, "bad.xml:4:"},
        {"doctype",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE objects []>\n<objects>" + good + "</objects>",
         {},
         "a DOCTYPE is not allowed"},
        {"bare doctype",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE objects>\n<objects>" + good + "</objects>",
         {},
         "bad.xml:2:19: a DOCTYPE is not allowed"},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE objects [<!ENTITY e SYSTEM \"/etc/passwd\">]>\n"
         "<objects><object class=\"Router\"><meta name=\"id\">r9</meta><field name=\"n\">&e;"
         "</field></object></objects>",
         {},
         "a DOCTYPE is not allowed"},
        {"entity bomb",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE objects [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
         "\"&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n"
         "<objects><object class=\"Router\"><meta name=\"id\">r9</meta><field name=\"n\">&c;"
         "</field></object></objects>",
         {},
         "a DOCTYPE is not allowed"},
        {"nesting 10,000 deep", deep, {}, "bad.xml:1:"},
        {"unknown class through subset",
         "<objects>\n" + good +
             "<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
             "</objects>",
         {"--plugin", "subset"},
         "cannot store Widget \"w1\""},
        {"duplicate identifier",
         "<objects>\n" + good +
             "<object class=\"User\"><meta name=\"id\">r3</meta></object>\n"
             "</objects>",
         {},
         "duplicate identifier 'r3' (first at line 2)"},
        {"missing file", "", {}, "bad.xml: cannot open"},
    };
    for (const CZelBadInput& row : cases) {
        SCOPED_TRACE(row.m_szName);
        const std::string file = m_scratch.file("bad.xml");
        // All cases share one file name. Without the removal, the "missing file" case would find
        // the document of the case before it. Removing a file that is not there is no error.
        std::filesystem::remove(file);
        if (!row.m_text.empty())
            writeFile(file, row.m_text);
        const CZelProcessResult run = put(file, database, row.m_more);
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, HasSubstr(row.m_szMessage));
        // A refused put prints no "stored" summary, so a script that reads standard output cannot
        // take it for a success.
        EXPECT_THAT(run.m_stdout, IsEmpty());
        EXPECT_EQ(listing(database), before);
        EXPECT_THAT(document(database, "fastpass"), HasSubstr("core-1"));
    }
}

// The names in folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
    // Names that start with a dot are included, so that nothing left behind goes unseen. A folder
    // that does not exist makes directory_iterator throw, which fails the test.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A put that fails on a database file it made itself in that run, and
// stored nothing, leaves no file behind (nor its journal files): the
// failure changes nothing. A file that was there before is never removed,
// and a put that succeeds keeps the file it made, even with no object in it.
TEST_F(ZelhostObjectCommandsTest, AFailedPutRemovesTheDatabaseItMadeAndNeverOneThatWasThere) {
    // The good document has a part in the failing runs too: it goes with a module that cannot be
    // loaded, so there the failure has nothing to do with the document.
    const std::string good = m_scratch.file("good.xml");
    writeFile(good,
              "<objects>\n<object class=\"Router\"><meta name=\"id\">r9</meta></object>\n"
              "</objects>\n");
    const std::string bad = m_scratch.file("bad.xml");
    writeFile(bad, "<objects>\n<object class=\"Router\"><meta name=\"id\">r9</meta>");
    const std::string unknown = m_scratch.file("unknown.xml");
    writeFile(unknown,
              "<objects>\n<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
              "</objects>\n");
    const std::string empty = m_scratch.file("empty.xml");
    writeFile(empty, "<objects/>\n");
    // The failures come from different stages: parsing, opening the document, storing an object
    // and loading the module. The clean-up has to work after each of them.
    const struct {
        const char* name;
        std::vector<std::string> args;  // put's words before --db
        int exitCode;
        const char* message;
    } runs[] = {
        {"a malformed document", {"put", bad}, 1, "bad.xml:2:"},
        {"a missing document", {"put", m_scratch.file("missing.xml")}, 1, "cannot open"},
        {"every object refused, keep going",
         {"put", unknown, "--plugin", "subset", "--keep-going"},
         1,
         "cannot store Widget \"w1\""},
        {"a module that cannot be loaded",
         {"put", good, "--module", m_scratch.file("missing.so")},
         1,
         "missing.so"},
    };
    // Each failing command runs three times at the same path: with no file there, with an empty
    // file, and with a database that holds r9. In the first run the file must be gone afterwards,
    // in the other two it must still be there.
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const std::string folder = m_scratch.file("new");
        std::filesystem::remove_all(folder);
        // A new empty folder for each run, so that listing it shows everything the put left,
        // journal files included, whatever their names.
        std::filesystem::create_directory(folder);
        const std::string database = folder + "/objects.db";
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"--db", database});
        const CZelProcessResult failed = zelhost(args);
        EXPECT_EQ(failed.m_nExitCode, run.exitCode) << failed.m_stderr;
        EXPECT_THAT(failed.m_stderr, HasSubstr(run.message));
        EXPECT_THAT(entriesOf(folder), IsEmpty()) << "the failed put left what it made";

        // The same failure on a file that was there keeps the file: one made
        // empty by someone else, and one with objects in it, each as it was.
        writeFile(database, "");
        EXPECT_EQ(zelhost(args).m_nExitCode, run.exitCode);
        EXPECT_TRUE(std::filesystem::exists(database));
        // The empty file goes first, so that the next put makes a database of its own rather than
        // filling the one from the step before.
        std::filesystem::remove(database);
        ASSERT_EQ(put(good, database).m_nExitCode, 0);
        const std::string before = listing(database);
        EXPECT_EQ(zelhost(args).m_nExitCode, run.exitCode);
        EXPECT_EQ(listing(database), before);
    }
    // The default database, in folders the put makes: its file goes too.
    const std::string data = m_scratch.file("data");
    // ZEL_DB is taken out of the environment and no --db is given, so the default location
    // applies, under XDG_DATA_HOME. The folder data does not exist yet, so put has to make the
    // folders as well as the file.
    const CZelProcessResult failed =
        zelhost({"put", bad}, {{"XDG_DATA_HOME", data}, {"ZEL_DB", std::nullopt}});
    EXPECT_EQ(failed.m_nExitCode, 1) << failed.m_stderr;
    EXPECT_FALSE(std::filesystem::exists(data + "/zel/objects.db"));
    // This also says that the folder zel stays: the put removes its file, not the folders it made.
    // Were the folder gone, entriesOf would throw.
    EXPECT_THAT(entriesOf(data + "/zel"), IsEmpty());
    // A put that succeeds but stores nothing leaves no file it made, and
    // says so; an empty file that was there stays.
    const std::string made = m_scratch.file("made.db");
    const CZelProcessResult stored = put(empty, made);
    EXPECT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
    // The two summaries tell the cases apart. With no file at the path, the text adds that no
    // database was made; with an empty file already there, the same put says just "stored 0
    // objects".
    EXPECT_EQ(stored.m_stdout, "stored 0 objects; no database was made\n");
    EXPECT_FALSE(std::filesystem::exists(made));
    writeFile(made, "");
    EXPECT_EQ(put(empty, made).m_stdout, "stored 0 objects\n");
    EXPECT_TRUE(std::filesystem::exists(made));
}

// Every command has to refuse a location that is no management database, without changing it. The
// cases depend on the engine: a folder and a foreign file for SQLite, a foreign database and an
// unreachable server for PostgreSQL.
TEST_P(ZelhostObjectCommandsTest, AnUnusableDatabaseIsRefusedUntouched) {
    const std::string folder = m_scratch.file("folder.db");
    std::filesystem::create_directory(folder);
    const std::string other = m_scratch.file("other.db");
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &handle), SQLITE_OK);
        // One table makes this a valid SQLite database with a layout that is not zelhost's. An
        // empty file would not do, since put accepts one.
        ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
    // Taken after the handle is closed, so that the bytes are those of the finished file. The
    // comparison at the end of the test then covers all commands together.
    const std::string otherBytes = readFile(other);
    struct CZelBadDatabase {
        const char* m_szName;
        std::string m_path;
        const char* m_szMessage;
    };
    std::vector<CZelBadDatabase> cases = {
        {"a folder", folder, "cannot open database"},
        {"a database of another program", other, "is not a management database"},
    };
    // Replaces the SQLite cases rather than adding to them. db("foreign") and
    // zelTestDatabaseName("foreign") have to name the same database: the first is what zelhost
    // gets, the second is what the cluster helper works on.
    if (GetParam() == EZelDatabaseEngine::ePostgresql) {
        const std::string foreign = db("foreign");
        // execute gives an empty string when the statement succeeded, so comparing with "" asserts
        // success and shows the server's message otherwise.
        ASSERT_EQ(zelPostgresCluster().execute(zelTestDatabaseName("foreign"),
                                               "CREATE TABLE notes (text text)"),
                  "");
        // The second location carries a password, and the expected message repeats it without one:
        // u:PASSWORD@ becomes u@. A host that starts with a slash is a socket folder to libpq, so
        // no network or name lookup is involved.
        cases = {{"a database of another program", foreign, "is not a management database"},
                 {"a server that is not there", "postgresql://u:secret@/db?host=/nonexistent",
                  "cannot open database \"postgresql://u@/db?host=/nonexistent\""}};
    }
    for (const CZelBadDatabase& row : cases) {
        // Five commands that open the database in different ways: put would make one, list and get
        // read, delete removes, and create runs its round in it. Each must give the same message
        // for the same location.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"put", kExamples}, std::vector<std::string>{"list"},
              std::vector<std::string>{"get"}, std::vector<std::string>{"delete", "r1"},
              std::vector<std::string>{"create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module",
                                       ZEL_MODULE_PATH}}) {
            SCOPED_TRACE(std::string(row.m_szName) + ", zelhost " + args.front());
            std::vector<std::string> full = args;
            full.insert(full.end(), {"--db", row.m_path});
            const CZelProcessResult run = zelhost(full);
            EXPECT_EQ(run.m_nExitCode, 1);
            EXPECT_THAT(run.m_stderr, HasSubstr(row.m_szMessage));
            // Checked for each case and command, as any of them could print the location in its
            // error.
            EXPECT_THAT(run.m_stderr, Not(HasSubstr("secret")));
        }
    }
    // Opening a database can already change its file, for instance by switching the journal mode.
    // Comparing all bytes catches this, where a look at the tables would not.
    EXPECT_EQ(readFile(other), otherBytes);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A command that only reads (list, get) or removes (delete) names a
// database that is not there, or one that holds no management tables,
// without making or laying it out: a mistyped path gives an error and leaves
// no file; an empty file someone made stays empty. Only put makes one.
TEST_P(ZelhostObjectCommandsTest, CommandsThatOnlyReadOrRemoveMakeNoDatabase) {
    // Two forms of get are listed because they differ on an empty file: without an identifier it
    // succeeds with no objects, with one it fails because that object is not there.
    const std::vector<std::vector<std::string>> reads = {
        {"list"},
        {"get"},
        {"get", "r1"},
        {"delete", "r1"},
        {"create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH}};
    // m_untouched is called after each command and returns true while the location is still as the
    // case set it up. How that is found out depends on the engine, hence a function and not a
    // value.
    struct CZelNothingStored {
        const char* m_szName;
        std::string m_location;
        std::function<bool()> m_untouched;
    };
    std::vector<CZelNothingStored> cases;
    if (GetParam() == EZelDatabaseEngine::eSqlite) {
        const std::string missing = m_scratch.file("nothere.db");
        const std::string empty = m_scratch.file("empty.db");
        writeFile(empty, "");
        // The lambdas copy what they capture. The strings missing and empty end with this block,
        // but the functions run later in the loop below, where references to them would dangle.
        cases = {
            {"a path where nothing is", missing, [=] { return !std::filesystem::exists(missing); }},
            {"an empty file", empty, [=] {
                 return std::filesystem::file_size(empty) == 0 &&
                        !std::filesystem::exists(empty + "-wal") &&
                        !std::filesystem::exists(empty + "-journal");
             }}};
    } else {
        // The name and the location stand for the same database: the cluster helper takes the
        // name, zelhost's --db takes the location.
        const std::string name = zelTestDatabaseName("empty");
        const std::string location = db("empty");
        // A database of an earlier run of this test in a shared cluster.
        ASSERT_EQ(zelPostgresCluster().execute(
                      name, "DROP TABLE IF EXISTS zel_attribute, zel_object, zel_schema"),
                  "");
        // The block raises an exception if the current schema holds any table, and execute returns
        // an empty string when nothing was raised. An empty result therefore means that no tables
        // were made.
        cases = {{"a database without tables", location, [=] {
                      return zelPostgresCluster().execute(
                                 name,
                                 "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_tables WHERE schemaname "
                                 "= current_schema()) THEN RAISE EXCEPTION 'tables made'; END IF; "
                                 "END $$") == "";
                  }}};
    }
    for (const CZelNothingStored& row : cases) {
        for (const std::vector<std::string>& args : reads) {
            SCOPED_TRACE(std::string(row.m_szName) + ", zelhost " + args.front() +
                         (args.size() > 1 ? " " + args[1] : ""));
            std::vector<std::string> full = args;
            full.insert(full.end(), {"--db", row.m_location});
            const CZelProcessResult run = zelhost(full);
            const bool emptyFile = std::string(row.m_szName) == "an empty file";
            // Expected results, by case: on the empty file, list and plain get succeed. There "get
            // r1" fails with no object "r1", while delete and create fail with "nothing has been
            // stored". On a missing path, or a database without tables, all five fail with
            // "nothing has been stored".
            if (emptyFile && (args == std::vector<std::string>{"list"} ||
                              args == std::vector<std::string>{"get"})) {
                // A file that is there and holds nothing reads as holding
                // no objects.
                EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
            } else {
                EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
                const bool getOne = args == std::vector<std::string>{"get", "r1"};
                EXPECT_THAT(run.m_stderr,
                            HasSubstr(emptyFile && getOne ? "no object \"r1\""
                                                          : "nothing has been stored"));
            }
            EXPECT_TRUE(row.m_untouched()) << "the command made or laid out a database";
        }
        // A put to the same location must now work. This shows that the location was usable all
        // along, and that the refusals before it came from the missing content and not from a bad
        // path.
        const CZelProcessResult stored = put(kExamples, row.m_location);
        EXPECT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
        EXPECT_THAT(zelhost({"get", "router-01", "--db", row.m_location}).m_stdout,
                    HasSubstr("router-01"));
    }
}

// Opens the writing end of a named pipe once a reader has opened it, within
// a few seconds; -1 when none does.
int openPipeForWriting(const std::string& path) {
    // 500 tries with 10 milliseconds between them make about five seconds, after which the caller
    // gets -1 and can fail with a message instead of hanging.
    for (int tries = 0; tries < 500; ++tries) {
        // Opening a pipe for writing normally blocks until a reader has it open. With O_NONBLOCK
        // the call fails at once with ENXIO while there is no reader, which is what allows the
        // limited number of tries. O_CLOEXEC keeps the descriptor out of programs started later:
        // an inherited writing end would keep the reader from seeing the end of input.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Success means that the other process has the pipe open for reading. O_NONBLOCK is then
        // cleared, so that later writes wait for room in the pipe instead of failing with EAGAIN.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // ENXIO just means "no reader yet". Any other error, such as a missing path, would not go
        // away by waiting.
        if (errno != ENXIO)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A put interrupted as Ctrl-C does (SIGINT) stops before the next object:
// the whole-file put stores nothing, --keep-going keeps what it stored
// before; either says so and exits 1. The document comes through a named
// pipe, so that the signal falls between two objects.
TEST_F(ZelhostObjectCommandsTest, InterruptedPutStopsBetweenObjectsAndSaysWhatItKept) {
    // Both rows use one database and one pipe. The whole-file row has to come first: it must leave
    // the database as it was, so that before is still right, while the --keep-going row may add
    // before-1.
    const std::string database = seeded();
    const std::string before = listing(database);
    const std::string pipe = m_scratch.file("objects.pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string object =
        "<object class=\"Router\"><meta name=\"id\">ID</meta><field name=\"name\">x</field>"
        "</object>\n";
    // The template holds the upper-case letters ID in one place, the identifier's text. The match
    // is case-sensitive, so the attribute value "id" is left alone.
    auto named = [&](const std::string& id) {
        return std::regex_replace(object, std::regex("ID"), id);
    };
    struct CZelInterruptRow {
        const char* m_szName;
        std::vector<std::string> m_more;
        const char* m_szMessage;
    };
    const CZelInterruptRow rows[] = {
        {"whole file", {}, "interrupted (Interrupt): nothing is stored; the database is as it was"},
        {"keep going", {"--keep-going"}, "stored before it"},
    };
    for (const CZelInterruptRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        std::vector<std::string> args = {"put", pipe, "--db", database};
        args.insert(args.end(), row.m_more.begin(), row.m_more.end());
        const std::string errors = m_scratch.file("put-errors.txt");
        // This variable hides the fixture's put() within the loop. The child runs beside the test,
        // which has to feed the pipe and send the signal while zelhost is working; its standard
        // error goes to a file that is read after the end.
        CZelChildProcess put(ZELHOST_PATH, args, zelhostEnvironment(), "", errors);
        ASSERT_TRUE(put.started());
        const int fd = openPipeForWriting(pipe);
        ASSERT_GE(fd, 0) << "zelhost put did not open the pipe";
        const std::string first = "<objects>\n" + named("before-1");
        // The root element stays open and one object is complete. zelhost can store before-1 now,
        // but cannot take the document for finished.
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_EQ(::kill(put.pid(), SIGINT), 0);
        // The rest makes the document whole. A put that ignored the signal would then succeed and
        // store after-1 and after-2, which the checks below would notice.
        const std::string rest = named("after-1") + named("after-2") + "</objects>\n";
        // zelhost may have stopped at the first object already: a write it
        // does not read must not end the test with SIGPIPE.
        void (*const pipeAction)(int) = std::signal(SIGPIPE, SIG_IGN);
        // The result is ignored on purpose: with SIGPIPE ignored, a write to a pipe whose reader
        // is gone returns -1 with EPIPE, and that is a proper outcome here.
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        (void)written;
        ::close(fd);
        // The earlier handling of SIGPIPE is put back, because the signal's disposition belongs to
        // the whole test process and not to this test.
        std::signal(SIGPIPE, pipeAction);
        EXPECT_EQ(put.wait(), 1);
        const std::string message = readFile(errors);
        EXPECT_THAT(message, HasSubstr(row.m_szMessage));
        // One line, so that the interruption is reported once, without a second error about the
        // document that was not read to its end.
        EXPECT_EQ(linesOf(message).size(), 1u) << message;
        const std::string after = listing(database);
        // With either option, an object that was sent after the signal must not be stored.
        EXPECT_THAT(after, Not(HasSubstr("after-")));
        if (row.m_more.empty()) {
            EXPECT_EQ(after, before);
        } else {
            // The object that was complete before the signal is kept when
            // it was read before it, and the message says which it was.
            const bool kept = after.find("before-1") != std::string::npos;
            // Whether before-1 was stored when the signal arrived depends on timing, so the test
            // accepts both outcomes. What it requires is that the message agrees with what the
            // database really holds.
            EXPECT_THAT(message, HasSubstr(kept ? "the object stored before it is kept"
                                                : "no object was stored before it"));
        }
    }
}

// The word at index (from 0) of /proc/PID/FILE, "" when there is none.
std::string procField(pid_t pid, const char* file, std::size_t index) {
    // A process that has ended and been collected has no such file. The stream then fails to open,
    // the loop reads nothing, and the result is "".
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string word;
    // The body is empty because the condition does the reading: with index 2 it reads three words
    // and keeps the third. If the file has fewer words, the stream is in a failed state and "" is
    // returned, not the last word read.
    for (std::size_t i = 0; i <= index && in >> word; ++i) {
    }
    return in ? word : "";
}

// Whether pid has ended (a zombie not yet collected) within about seconds.
bool endsWithin(pid_t pid, int seconds) {
    // 100 tries of 10 milliseconds make one second, so 10 seconds are 1000 tries. The time spent
    // reading /proc comes on top, hence "about".
    for (int tries = 0; tries < seconds * 100; ++tries) {
        // The third word of /proc/PID/stat is the process state, as long as the program's name in
        // the second word has no space. The caller must not have waited for the child yet: once
        // collected it has no entry, reads as "" and would count as still running.
        if (procField(pid, "stat", 2) == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A put waiting for input that does not come (a terminal, a pipe) is not
// kept waiting by Ctrl-C: it stops at once, stores nothing and says so.
TEST_F(ZelhostObjectCommandsTest, InterruptedPutThatWaitsForInputStopsAtOnce) {
    const std::string database = seeded();
    const std::string before = listing(database);
    const std::string pipe = m_scratch.file("objects.pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string errors = m_scratch.file("put-errors.txt");
    CZelChildProcess put(ZELHOST_PATH, {"put", pipe, "--db", database}, zelhostEnvironment(), "",
                         errors);
    ASSERT_TRUE(put.started());
    const int fd = openPipeForWriting(pipe);
    ASSERT_GE(fd, 0) << "zelhost put did not open the pipe";
    // The writing end stays open after this line. Closing it would give zelhost the end of its
    // input, and it would no longer be waiting.
    const std::string first = "<objects>\n";
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Signalled once it waits in read(2) (system call 0) for more.
    bool waiting = false;
    for (int tries = 0; tries < 1000 && !waiting; ++tries) {
        // On Linux /proc/PID/syscall starts with the number of the system call that the process is
        // blocked in, or with "running". Number 0 is read on x86-64. If the file cannot be read,
        // the word is "", and the ASSERT below fails after about ten seconds.
        waiting = procField(put.pid(), "syscall", 0) == "0";
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << "zelhost put does not wait for input";
    ASSERT_EQ(::kill(put.pid(), SIGINT), 0);
    // Found out before the pipe is closed, since closing it would end the read by itself and hide
    // a zelhost that ignored the signal. The pipe is closed before the wait below, so that even
    // such a zelhost comes to its end and the test does not hang.
    const bool ended = endsWithin(put.pid(), 10);
    ::close(fd);
    EXPECT_TRUE(ended) << "zelhost put still waits for input after SIGINT";
    EXPECT_EQ(put.wait(), 1);
    EXPECT_THAT(readFile(errors),
                HasSubstr("interrupted (Interrupt): nothing is stored; the database is as it was"));
    EXPECT_EQ(listing(database), before);
}

// A database file that may be read but not written, by root too: every
// command that writes fails once with "read-only" and exit 1, the file stays
// byte for byte as it was, and the reads still work.
TEST_F(ZelhostObjectCommandsTest, AReadOnlyDatabaseRefusesEveryWriteAndStillReads) {
    // The database gets a folder of its own because the folder's permissions change too: SQLite
    // makes its journal files beside the database, so a folder that can be written to would leave
    // that way open.
    const std::string folder = m_scratch.file("locked");
    std::filesystem::create_directory(folder);
    const std::string database = folder + "/objects.db";
    ASSERT_EQ(put(kExamples, database).m_nExitCode, 0);
    // The expected listing, document and bytes are all taken before the permissions change,
    // through the ordinary way of running zelhost.
    const std::string before = listing(database);
    const std::string beforeDocument = document(database, "subset");
    const std::string bytes = readFile(database);
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The unprivileged user that root may run as must reach the folder.
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0755), 0);
    // Permission bits do not stop root, so the commands run through a helper that makes sure of
    // the denial. It gets the files that zelhost has to reach: the database, the examples, the
    // module and the program itself.
    const CZelWriteDeniedRunner denied(folder,
                                       {database, kExamples, ZEL_MODULE_PATH, ZELHOST_PATH});
    // A text from whyNot means that writing cannot be denied on this machine, so the test is
    // skipped and not failed. The folder is made writable again first, as its content could not be
    // deleted otherwise.
    if (!denied.whyNot().empty()) {
        ::chmod(folder.c_str(), 0700);
        GTEST_SKIP() << denied.whyNot();
    }
    // Does what zelhost() does in the other tests, but with writing denied. It also appends --db,
    // so the rows below leave it out.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--db", database});
        return denied.run(ZELHOST_PATH, args, zelhostEnvironment());
    };
    // create is among the writing commands although it keeps nothing: its round writes in a
    // transaction on the database, which needs write access even when it is rolled back.
    const std::vector<std::vector<std::string>> writes = {
        {"put", kExamples},
        {"put", kExamples, "--keep-going"},
        {"put", kExamples, "--plugin", "subset"},
        {"delete", "router-01"},
        {"create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH},
    };
    for (const std::vector<std::string>& args : writes) {
        SCOPED_TRACE("zelhost " + args[0] + (args.size() > 2 ? " " + args.back() : ""));
        const CZelProcessResult refused = run(args);
        EXPECT_EQ(refused.m_nExitCode, 1);
        EXPECT_THAT(refused.m_stderr, HasSubstr("read-only"));
        // One line even for --keep-going with more than a hundred objects: the database refuses as
        // a whole, so the run ends at the first refusal instead of repeating it for each object.
        EXPECT_EQ(linesOf(refused.m_stderr).size(), 1u) << refused.m_stderr;
    }
    const CZelProcessResult listed = run({"list", "--format", "tsv"});
    EXPECT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
    EXPECT_EQ(listed.m_stdout, before);
    const CZelProcessResult read = run({"get", "--plugin", "subset"});
    EXPECT_EQ(read.m_nExitCode, 0) << read.m_stderr;
    EXPECT_EQ(read.m_stdout, beforeDocument);
    const CZelProcessResult one = run({"get", "router-01"});
    EXPECT_EQ(one.m_nExitCode, 0) << one.m_stderr;
    EXPECT_THAT(one.m_stdout, HasSubstr("<meta name=\"id\">router-01</meta>"));

    ::chmod(folder.c_str(), 0700);
    // The bytes are compared after the reads as well as the writes. The two checks that follow
    // make sure that no side file of SQLite's write-ahead log was left in the folder either.
    EXPECT_EQ(readFile(database), bytes);
    EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(database + "-shm"));
}

// create's round on a management database: the plugin's writes reach the
// database while the round runs, and the round is rolled back, so the
// database keeps what it held, an object with the round's own identifier
// included.
TEST_F(ZelhostObjectCommandsTest, CreateWithADatabaseRunsItsRoundThereAndKeepsWhatItHeld) {
    // With edge-1 added to r1 and r2 the database holds three objects. edge-1 is the identifier
    // that create's round writes and deletes, so a round that was not rolled back would replace or
    // lose the user's own object.
    const std::string database = seeded();
    const std::string mine = m_scratch.file("mine.xml");
    writeFile(mine,
              "<objects>\n<object class=\"Router\"><meta name=\"id\">edge-1</meta>"
              "<field name=\"name\">my own edge</field></object>\n</objects>\n");
    ASSERT_EQ(put(mine, database).m_nExitCode, 0);
    const std::string before = listing(database);
    const std::string beforeDocument = document(database, "fastpass");
    struct CZelCreateRow {
        const char* m_szName;
        const char* m_szClsid;
        std::vector<std::string> m_more;
        CZelEnvironmentChanges m_environment;
    };
    // Two classes are run with --db, and the third row names the database through ZEL_DB alone.
    // All rows use the same database, so each also needs the round before it to have left no
    // trace.
    const CZelCreateRow rows[] = {
        {"fast pass, --db", "8568aee8-b84b-42aa-8b98-57ecdb2da133", {"--db", database}, {}},
        {"subset, --db", "{4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}", {"--db", database}, {}},
        {"fast pass, ZEL_DB", "8568aee8-b84b-42aa-8b98-57ecdb2da133", {}, {{"ZEL_DB", database}}},
    };
    for (const CZelCreateRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        std::vector<std::string> args = {"create", row.m_szClsid, "--module", ZEL_MODULE_PATH};
        args.insert(args.end(), row.m_more.begin(), row.m_more.end());
        const CZelProcessResult run = zelhost(args, row.m_environment);
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        EXPECT_THAT(run.m_stdout,
                    HasSubstr("setZelFramework(the host's framework on the database " + database +
                              ", in a transaction) -> S_OK"));
        // Three objects before the round; its write replaces edge-1, its
        // delete removes it, and the rollback brings it back.
        EXPECT_THAT(run.m_stdout,
                    HasSubstr("updateObject Router edge-1 -> S_OK; the store holds 3 objects"));
        // The object seeded here has a name and no hostname, so this line can only come from the
        // object that the round itself wrote and read back.
        EXPECT_THAT(run.m_stdout, HasSubstr("<field name=\"hostname\">edge-1.lab</field>"));
        EXPECT_THAT(run.m_stdout,
                    HasSubstr("deleteObject Router edge-1 -> S_OK; the store holds 2 objects"));
        EXPECT_THAT(run.m_stdout, HasSubstr("the database holds what it held before: 3 objects"));
        EXPECT_EQ(listing(database), before);
        // The listing alone would miss a changed value in edge-1, as it shows just the number of
        // attributes. The document shows that "my own edge" is back.
        EXPECT_EQ(document(database, "fastpass"), beforeDocument);
    }

    // Neither --db nor ZEL_DB: a store in memory, and no database is made.
    const CZelProcessResult memory =
        zelhost({"create", "8568aee8-b84b-42aa-8b98-57ecdb2da133", "--module", ZEL_MODULE_PATH},
                {{"ZEL_DB", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
    // With XDG_DATA_HOME out of the environment too, a default database would lie in
    // .local/share/zel under the home folder. The last check of the test is that this folder was
    // not made.
    ASSERT_EQ(memory.m_nExitCode, 0) << memory.m_stderr;
    EXPECT_THAT(memory.m_stdout,
                HasSubstr("setZelFramework(a framework around an empty memory store) -> S_OK"));
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("home") + "/.local/share/zel"));
}

TEST_P(ZelhostObjectCommandsTest, AReadOnlyDatabaseRefusesPutAndStillLists) {
    const bool postgres = GetParam() == EZelDatabaseEngine::ePostgresql;
    if (!postgres)
        GTEST_SKIP() << "on SQLite: AReadOnlyDatabaseRefusesEveryWriteAndStillReads";
    const std::string database = seeded();
    const std::string before = listing(database);
    // A file this process may only read; a database whose server takes no
    // writes in it.
    if (postgres) {
        const std::string name = zelTestDatabaseName("objects.db");
        // The setting applies to sessions that start after it. Each zelhost command connects anew,
        // so the put below gets it, while the seeding before it could still write. The name stands
        // in the SQL without quotes, so it has to be a plain identifier.
        ASSERT_EQ(zelPostgresCluster().execute(
                      name, "ALTER DATABASE " + name + " SET default_transaction_read_only = on"),
                  "");
    } else {
        ASSERT_EQ(chmod(database.c_str(), 0444), 0);
    }
    const CZelProcessResult run = put(kExamples, database);
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_THAT(run.m_stderr, HasSubstr("error"));
    EXPECT_EQ(listing(database), before);
}

// The first put, without --keep-going, shows the contrast: the unknown class Widget makes the
// whole file fail, and even r3, which stands before it, is not stored.
TEST_P(ZelhostObjectCommandsTest, KeepGoingStoresWhatSucceedsAndReportsTheRest) {
    const std::string database = seeded();
    const std::string file = m_scratch.file("mixed.xml");
    writeFile(file,
              "<objects>\n"
              "<object class=\"Router\"><meta name=\"id\">r3</meta></object>\n"
              "<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
              "<object class=\"User\"><meta name=\"id\">u1</meta></object>\n"
              "</objects>\n");
    const std::string before = listing(database);
    const CZelProcessResult whole = put(file, database);
    EXPECT_EQ(whole.m_nExitCode, 1);
    EXPECT_EQ(listing(database), before);

    const CZelProcessResult run = put(file, database, {"--keep-going"});
    // The exit code is 1 although two objects were stored, so a script can tell a partial success
    // from a full one.
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_THAT(run.m_stdout, HasSubstr("stored 2 objects, 1 failed"));
    EXPECT_THAT(run.m_stderr, HasSubstr("cannot store Widget \"w1\""));
    EXPECT_THAT(run.m_stderr, HasSubstr("unknown class 'Widget'"));
    const std::string after = listing(database);
    EXPECT_THAT(after, HasSubstr("r3\tRouter"));
    EXPECT_THAT(after, HasSubstr("u1\tUser"));
    EXPECT_THAT(after, Not(HasSubstr("w1")));

    // A failure that stops the put part-way (here the document's broken
    // end) says how many objects it kept, and still names the object that
    // failed before it.
    const std::string cut = m_scratch.file("cut.xml");
    // The object u3 is not closed, so the parser fails at the end tag of the root. By then r5 and
    // u2 are complete and stored, and w2 has been refused, which gives the two kept objects in the
    // message.
    writeFile(cut,
              "<objects>\n"
              "<object class=\"Router\"><meta name=\"id\">r5</meta></object>\n"
              "<object class=\"Widget\"><meta name=\"id\">w2</meta></object>\n"
              "<object class=\"User\"><meta name=\"id\">u2</meta></object>\n"
              "<object class=\"User\"><meta name=\"id\">u3</meta>\n"
              "</objects>\n");
    const CZelProcessResult stopped = put(cut, database, {"--keep-going"});
    EXPECT_EQ(stopped.m_nExitCode, 1);
    EXPECT_THAT(stopped.m_stderr, HasSubstr("cannot store Widget \"w2\""));
    EXPECT_THAT(stopped.m_stderr, HasSubstr("the 2 objects stored before it are kept"));
    EXPECT_THAT(listing(database), AllOf(HasSubstr("r5\tRouter"), HasSubstr("u2\tUser")));
}

// The server ends the session in answer to the COMMIT of a --keep-going
// put's last object, as a fast restart can: that object may or may not be
// stored, and put says so instead of counting it as not stored.
TEST_P(ZelhostObjectCommandsTest, KeepGoingPutThroughALostCommitCountsThatObjectAsUnknown) {
    if (engine() != EZelDatabaseEngine::ePostgresql)
        GTEST_SKIP() << "an SQLite file answers every commit";
    const std::string database = seeded();
    // A deferred constraint trigger runs at COMMIT and not at the insert, so the session is cut at
    // the one moment when the client cannot know the outcome. pg_terminate_backend ends the very
    // session that runs the trigger, and the sleep gives it time to take effect before the commit
    // could go on. The objects k1 and k2 do not meet the condition and commit normally.
    ASSERT_EQ(zelPostgresCluster().execute(
                  zelTestDatabaseName("objects.db"),
                  "CREATE FUNCTION zel_test_cut() RETURNS trigger AS $$ BEGIN "
                  "IF NEW.id = 'cut'::bytea THEN "
                  "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); "
                  "END IF; RETURN NULL; END $$ LANGUAGE plpgsql; "
                  "CREATE CONSTRAINT TRIGGER zel_test_cut AFTER INSERT OR UPDATE ON zel_object "
                  "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION zel_test_cut()"),
              "");
    const std::string file = m_scratch.file("cut.xml");
    writeFile(file,
              "<objects>\n"
              "<object class=\"Router\"><meta name=\"id\">k1</meta></object>\n"
              "<object class=\"Router\"><meta name=\"id\">k2</meta></object>\n"
              "<object class=\"Router\"><meta name=\"id\">cut</meta></object>\n"
              "</objects>\n");
    const CZelProcessResult run = put(file, database, {"--keep-going"});
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_THAT(run.m_stderr, HasSubstr("cannot store Router \"cut\""));
    EXPECT_THAT(
        run.m_stderr,
        HasSubstr("the 2 objects stored before it are kept, and 1 may or may not be stored"));
    // The object named cut is left out of the check on purpose, as the test must pass whether it
    // was stored or not.
    EXPECT_THAT(listing(database), AllOf(HasSubstr("k1\tRouter"), HasSubstr("k2\tRouter")));
}

// A write that the database itself refuses (a trigger on it, as a full disk
// or a lock held too long would): put names that object and no other, and
// stores the file whole or not at all.
TEST_P(ZelhostObjectCommandsTest, AWriteTheDatabaseRefusesIsNamedAndNothingOfTheFileIsStored) {
    const std::string database = seeded();
    // Both triggers refuse the insert of an attribute named boom and let all others through, so
    // the test picks the failing object by the name of its field. In PostgreSQL the name is
    // compared as bytea, in SQLite as a plain string.
    const char* trigger =
        engine() == EZelDatabaseEngine::eSqlite
            ? "CREATE TRIGGER zel_test_boom BEFORE INSERT ON zel_attribute "
              "WHEN NEW.name = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END"
            : "CREATE FUNCTION zel_test_boom() RETURNS trigger AS $$ BEGIN "
              "IF NEW.name = 'boom'::bytea THEN RAISE EXCEPTION 'injected failure'; "
              "END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
              "CREATE TRIGGER zel_test_boom BEFORE INSERT ON zel_attribute "
              "FOR EACH ROW EXECUTE FUNCTION zel_test_boom()";
    if (engine() == EZelDatabaseEngine::eSqlite) {
        sqlite3* handle = nullptr;
        // Opened directly with the SQLite library, which works because db() gives a file path for
        // this engine. The trigger is stored in the database, so the zelhost runs that follow meet
        // it.
        ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, trigger, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    } else {
        ASSERT_EQ(zelPostgresCluster().execute(zelTestDatabaseName("objects.db"), trigger), "");
    }
    const std::string before = listing(database);
    constexpr int kObjects = 300;
    // Writes 300 routers, b0 to b299, where the object at failing has its field named boom instead
    // of name. Each call overwrites the same file, so its result is meant for the next put alone.
    const auto fileWithFailureAt = [&](int failing) {
        std::string text = "<objects>\n";
        for (int i = 0; i < kObjects; ++i) {
            text += "<object class=\"Router\"><meta name=\"id\">b" + std::to_string(i) +
                    "</meta><field name=\"" + (i == failing ? "boom" : "name") +
                    "\">x</field></object>\n";
        }
        const std::string file = m_scratch.file("refused.xml");
        writeFile(file, text + "</objects>\n");
        return file;
    };
    // The closing quote is part of the text, so that looking for b1 does not find b15 or b150.
    const auto named = [](int i) { return "Router \"b" + std::to_string(i) + "\""; };
    // The refused object is in turn the first, the second, some in between and the last, because
    // an error reported late or for a group of objects could name the wrong one. At the ends a
    // neighbour such as b-1 or b300 does not exist, so that check passes by itself.
    for (const int failing : {0, 1, 63, 64, 150, kObjects - 1}) {
        SCOPED_TRACE("refused object " + std::to_string(failing));
        const CZelProcessResult run = put(fileWithFailureAt(failing), database);
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, AllOf(HasSubstr(named(failing)), HasSubstr("injected failure")));
        for (const int neighbour : {failing - 1, failing + 1})
            EXPECT_THAT(run.m_stderr, Not(HasSubstr(named(neighbour))));
        EXPECT_THAT(run.m_stdout, IsEmpty());
        // All rounds share the database, so a part of a file left by one round would also show in
        // the next.
        EXPECT_EQ(listing(database), before);
    }
    // With --keep-going a failure of the database ends the run, as a full
    // disk would; what was stored before it stays.
    const CZelProcessResult kept = put(fileWithFailureAt(64), database, {"--keep-going"});
    EXPECT_EQ(kept.m_nExitCode, 1);
    EXPECT_THAT(kept.m_stderr, AllOf(HasSubstr(named(64)), HasSubstr("injected failure"),
                                     HasSubstr("the 64 objects stored before it are kept")));
    const std::string after = listing(database);
    EXPECT_THAT(after, HasSubstr("b63\tRouter"));
    // The tab ends the identifier in the listing, so b64 is matched whole. That b65 is missing
    // shows that the run ended at the refusal and did not just leave out one object.
    EXPECT_THAT(after, AllOf(Not(HasSubstr("b64\t")), Not(HasSubstr("b65\t"))));
}

// --verbose names exactly the objects that are stored for good: with
// --keep-going each stored one, in one transaction none when the file fails
// and all of them once it is committed.
TEST_F(ZelhostObjectCommandsTest, VerboseNamesExactlyTheObjectsStoredForGood) {
    const std::string database = seeded();
    const std::string mixed = m_scratch.file("mixed.xml");
    writeFile(mixed,
              "<objects>\n"
              "<object class=\"Router\"><meta name=\"id\">r3</meta></object>\n"
              "<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
              "<object class=\"User\"><meta name=\"id\">u1</meta></object>\n"
              "</objects>\n");
    const std::string good = m_scratch.file("good.xml");
    writeFile(good,
              "<objects>\n"
              "<object class=\"Router\"><meta name=\"id\">r4</meta></object>\n"
              "<object class=\"Link\"><meta name=\"id\">l1</meta></object>\n"
              "</objects>\n");
    // Keeps the lines of --verbose about stored objects and drops the error messages, which share
    // standard error with them.
    const auto acknowledged = [](const std::string& text) {
        std::vector<std::string> lines;
        for (const std::string& line : linesOf(text)) {
            if (line.rfind("zelhost put: stored ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };
    // An empty summary means that nothing is printed on standard output, as for the file that
    // fails as a whole. The named lines are compared as a list, so they must come in the order of
    // the document, with none missing and none added.
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        std::vector<std::string> named;
        std::string summary;
    } rows[] = {
        {"a failing file in one transaction", mixed, {"--verbose"}, {}, ""},
        {"a failing file with --keep-going",
         mixed,
         {"--verbose", "--keep-going"},
         {"zelhost put: stored Router \"r3\"", "zelhost put: stored User \"u1\""},
         "stored 2 objects, 1 failed\n"},
        {"a good file in one transaction",
         good,
         {"--verbose"},
         {"zelhost put: stored Router \"r4\"", "zelhost put: stored Link \"l1\""},
         "stored 2 objects\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = put(row.file, database, row.options);
        EXPECT_EQ(acknowledged(run.m_stderr), row.named) << run.m_stderr;
        EXPECT_EQ(run.m_stdout, row.summary);
    }
}

// An object stored under a wider schema, read back under the default one:
// each plugin reports the unknown class with its own error code.
TEST_P(ZelhostObjectCommandsTest, GetOfAClassTheSchemaDoesNotKnowGivesThePluginsCode) {
    // The wider schema is the example schema with one more class, put in before the end tag; 9 is
    // the length of "</schema>". If the tag were not there, find would give npos and replace would
    // throw, so the test cannot go on with an unchanged schema.
    std::string schema = readFile(std::string(ZEL_EXAMPLES_DIR) + "/schema.xml");
    schema.replace(schema.find("</schema>"), 9, "<class name=\"Widget\"/></schema>");
    const std::string schemaFile = m_scratch.file("wide-schema.xml");
    writeFile(schemaFile, schema);
    const std::string file = m_scratch.file("widget.xml");
    writeFile(file,
              "<objects><object class=\"Widget\"><meta name=\"id\">w1</meta></object></objects>");
    // Stored with the wide schema, while the gets in the loop name none and so use the default.
    // That is how an object of a class unknown to the reader comes to be in the database.
    ASSERT_EQ(put(file, db(), {"--schema", schemaFile}).m_nExitCode, 0);
    // The same fault has a different code in each plugin, and the test keeps them apart. Text and
    // details are the same for both.
    const std::pair<const char*, const char*> cases[] = {{"subset", "error code 2306"},
                                                         {"fastpass", "error code 2301"}};
    for (const auto& [plugin, code] : cases) {
        SCOPED_TRACE(plugin);
        const CZelProcessResult run = zelhost({"get", "--db", db(), "--plugin", plugin});
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, HasSubstr(std::string("getObject of Widget \"w1\" failed")));
        EXPECT_THAT(run.m_stderr, HasSubstr(code));
        EXPECT_THAT(run.m_stderr, HasSubstr("unknown class 'Widget'"));
        EXPECT_THAT(run.m_stderr, HasSubstr("details \"class=Widget id=w1\""));
        EXPECT_THAT(run.m_stdout, IsEmpty());
    }
    // With the wide schema the same get succeeds, which shows that the stored object is intact and
    // that the failures above came from the reader's schema alone.
    const CZelProcessResult wide =
        zelhost({"get", "--db", db(), "--plugin", "subset", "--schema", schemaFile});
    EXPECT_EQ(wide.m_nExitCode, 0) << wide.m_stderr;
}

// The test captures standard error, so it is no terminal for zelhost. A put and a get of 1500
// objects must then leave it completely empty, which keeps logs free of progress text.
TEST_P(ZelhostObjectCommandsTest, LongWorkShowsNoProgressWhenStandardErrorIsNoTerminal) {
    std::string text = "<objects>\n";
    for (int i = 0; i < 1500; ++i)
        text +=
            "<object class=\"User\"><meta name=\"id\">u" + std::to_string(i) + "</meta></object>\n";
    const std::string file = m_scratch.file("many.xml");
    writeFile(file, text + "</objects>\n");
    const CZelProcessResult stored = put(file, db());
    EXPECT_EQ(stored.m_nExitCode, 0);
    EXPECT_EQ(stored.m_stdout, "stored 1500 objects\n");
    EXPECT_THAT(stored.m_stderr, IsEmpty());
    const CZelProcessResult read = zelhost({"get", "--db", db()});
    EXPECT_EQ(read.m_nExitCode, 0);
    EXPECT_THAT(read.m_stderr, IsEmpty());
}

// Both plugins run against the same database, which works because each failed delete must leave it
// as it was. The delete that succeeds comes last.
TEST_P(ZelhostObjectCommandsTest, DeleteIsAllOrNothingAndReportsThePluginsCodes) {
    const std::string database = seeded();
    const std::string before = listing(database);
    for (const char* plugin : {"fastpass", "subset"}) {
        SCOPED_TRACE(plugin);
        // r1 exists and is named before the missing one, so a delete that worked through its list
        // without a transaction would already have removed it.
        const CZelProcessResult run =
            zelhost({"delete", "r1", "nope", "--db", database, "--plugin", plugin});
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, HasSubstr("deleteObject of \"nope\" failed"));
        EXPECT_THAT(run.m_stderr, HasSubstr("error code 2303"));
        EXPECT_THAT(run.m_stderr, HasSubstr("error text \""));
        // The class is empty in the details because the command named none. With --class User
        // further down, the same place holds class=User.
        EXPECT_THAT(run.m_stderr, HasSubstr("details \"class= id=nope\""));
        EXPECT_EQ(listing(database), before);
    }
    // r1 is stored as a Router, so naming another class must make the delete fail instead of
    // ignoring the option.
    const CZelProcessResult otherClass =
        zelhost({"delete", "r1", "--class", "User", "--db", database});
    EXPECT_EQ(otherClass.m_nExitCode, 1);
    EXPECT_THAT(otherClass.m_stderr, HasSubstr("details \"class=User id=r1\""));
    EXPECT_EQ(listing(database), before);
    const CZelProcessResult gone = zelhost({"delete", "r1", "--db", database});
    EXPECT_EQ(gone.m_nExitCode, 0) << gone.m_stderr;
    // The tab ties the match to the end of an identifier, so that other text with r1 in it does
    // not count.
    EXPECT_THAT(listing(database), Not(HasSubstr("r1\t")));
    EXPECT_THAT(listing(database), HasSubstr("r2\t"));
}

// An identifier named twice names one object: get prints it once, in the
// order of first naming, so that put takes the document back; delete
// removes it once.
TEST_P(ZelhostObjectCommandsTest, AnIdentifierNamedTwiceIsOneObject) {
    const std::string database = seeded();
    // Named r2 first on purpose: the expected order r2, r1 differs from the order in which the
    // objects were stored, so a get that ignored the order of naming would be noticed.
    const CZelProcessResult got = zelhost({"get", "r2", "r1", "r2", "r1", "--db", database});
    ASSERT_EQ(got.m_nExitCode, 0) << got.m_stderr;
    const std::vector<std::string> lines = linesOf(got.m_stdout);
    std::vector<std::string> objects;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(objects),
                 [](const std::string& line) { return line.rfind("<object ", 0) == 0; });
    ASSERT_EQ(objects.size(), 2U) << got.m_stdout;
    EXPECT_THAT(objects[0], HasSubstr(">r2<"));
    EXPECT_THAT(objects[1], HasSubstr(">r1<"));
    const std::string file = m_scratch.file("twice.xml");
    writeFile(file, got.m_stdout);
    // put refuses a document that holds an identifier twice, so this step would fail if get had
    // printed an object for each time it was named.
    const CZelProcessResult back = put(file, db("again.db"));
    EXPECT_EQ(back.m_nExitCode, 0) << back.m_stderr;
    EXPECT_EQ(listing(db("again.db")), listing(database));

    const CZelProcessResult deleted = zelhost({"delete", "r1", "r1", "--db", database});
    EXPECT_EQ(deleted.m_nExitCode, 0) << deleted.m_stderr;
    EXPECT_EQ(deleted.m_stdout, "deleted 1 object\n");
    EXPECT_THAT(listing(database), AllOf(Not(HasSubstr("r1\t")), HasSubstr("r2\t")));
}

// The forms that keep a password off the command line reach the shared
// database: a libpq service file named in a URI or a keyword string, and a
// URI without password in ZEL_DB with the password file beside it.
TEST_P(ZelhostObjectCommandsTest, SharedDatabaseIsReachedWithoutAPasswordOnTheCommandLine) {
    if (engine() == EZelDatabaseEngine::eSqlite)
        GTEST_SKIP() << "libpq's service and password files: PostgreSQL only";
    const std::string name = zelTestDatabaseName("service");
    ASSERT_FALSE(zelPostgresCluster().database(name).empty());
    const std::string socket = zelPostgresCluster().socketFolder();
    const std::string services = m_scratch.file("pg_service.conf");
    // The service entry holds host, database and user, so a location that names the service needs
    // none of them. The host is the folder of the cluster's socket.
    writeFile(services, "[zeltest]\nhost=" + socket + "\ndbname=" + name + "\nuser=zel\n");
    const std::string passwords = m_scratch.file("pgpass");
    // The fields of a libpq password file are host, port, database, user and password; the star
    // stands for any port. For a connection through a socket the host field is the socket's
    // folder.
    writeFile(passwords, socket + ":*:" + name + ":zel:unused-here\n");
    // libpq ignores a password file that the group or others can read, so the mode has to be 0600.
    ASSERT_EQ(::chmod(passwords.c_str(), 0600), 0);
    // The ZEL_DB entry has to stay last: further down it is replaced through back(), and an entry
    // added after it would be overwritten instead.
    const CZelEnvironmentChanges environment = {
        {"PGSERVICEFILE", services}, {"PGPASSFILE", passwords}, {"ZEL_DB", std::nullopt}};

    // Three ways to name the same database are tried in turn: a URI with a service parameter, a
    // keyword string, and a URI in ZEL_DB with no --db at all. Each command finds what the first
    // one stored.
    const CZelProcessResult stored = zelhost(
        {"put", kExamples, "--db", "postgresql:///" + name + "?service=zeltest"}, environment);
    ASSERT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
    const CZelProcessResult listed =
        zelhost({"list", "--db", "service=zeltest", "--class", "Router"}, environment);
    EXPECT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
    EXPECT_THAT(listed.m_stderr, HasSubstr("30 objects in service=zeltest"));
    CZelEnvironmentChanges fromEnvironment = environment;
    fromEnvironment.back() = {"ZEL_DB", "postgresql://zel@/" + name + "?host=" + socket};
    const CZelProcessResult got = zelhost({"get", "router-01"}, fromEnvironment);
    EXPECT_EQ(got.m_nExitCode, 0) << got.m_stderr;
    EXPECT_THAT(got.m_stdout, HasSubstr(">router-01<"));
}

TEST_P(ZelhostObjectCommandsTest, GetOfAnIdentifierNotStoredFailsAndPrintsNothing) {
    const std::string database = seeded();
    // r1 is stored and named first, yet standard output has to stay empty. A reader of the output
    // thus gets all the objects it asked for or none, not a document that silently lacks one.
    const CZelProcessResult run = zelhost({"get", "r1", "nope", "--db", database});
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_THAT(run.m_stderr, HasSubstr("no object \"nope\" is stored"));
    EXPECT_THAT(run.m_stdout, IsEmpty());
    // The identifier exists but belongs to a Router. With --class User it counts as not found
    // rather than being given back under another class.
    const CZelProcessResult wrongClass =
        zelhost({"get", "r1", "--class", "User", "--db", database});
    EXPECT_EQ(wrongClass.m_nExitCode, 1);
}

TEST_P(ZelhostObjectCommandsTest, ListShowsEachFormatWithItsEscaping) {
    const std::string file = m_scratch.file("list.xml");
    // One identifier holds a double quote, the other is given in base64 and lists with a tab
    // inside, as the expected rows show. These characters need different treatment in TSV and in
    // JSON.
    writeFile(
        file,
        "<objects>\n"
        "<object class=\"User\"><meta name=\"id\">a\"b</meta>"
        "<field name=\"x\">1</field><field name=\"y\">2</field></object>\n"
        "<object class=\"Router\"><meta name=\"id\" encoding=\"base64\">dGFiCWlk</meta></object>\n"
        "</objects>\n");
    ASSERT_EQ(put(file, db()).m_nExitCode, 0);
    struct CZelFormat {
        const char* m_szFormat;
        std::string m_expected;
    };
    // TSV escapes the tab, as it separates the columns, and leaves the quote alone; JSON escapes
    // both. The Router comes first although the User stands first in the document, so the listing
    // does not follow the order of storing. The whole output is compared, header and line ends
    // included.
    const CZelFormat cases[] = {
        {"tsv", "id\tclass\tattributes\ntab\\tid\tRouter\t0\na\"b\tUser\t2\n"},
        {"json",
         "[\n  {\"id\": \"tab\\tid\", \"class\": \"Router\", \"attributes\": 0},\n"
         "  {\"id\": \"a\\\"b\", \"class\": \"User\", \"attributes\": 2}\n]\n"},
    };
    for (const CZelFormat& row : cases) {
        SCOPED_TRACE(row.m_szFormat);
        const CZelProcessResult run = zelhost({"list", "--db", db(), "--format", row.m_szFormat});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        EXPECT_EQ(run.m_stdout, row.m_expected);
    }
    // Standard output holds the listing alone; the count line is for a person.
    const CZelProcessResult users = zelhost({"list", "--db", db(), "--class", "User"});
    EXPECT_EQ(users.m_stdout, "a\"b  User  2 attributes\n");
    EXPECT_THAT(users.m_stderr, ::testing::StartsWith("1 object in "));
    expectCommandLineMistake({"list", "--db", db(), "--format", "xml"}, "--format takes");
    expectCommandLineMistake({"put", file, "--plugin", "other"},
                             "--plugin takes fastpass or subset");
}

// A stored identifier holding bidirectional formatting characters (here a
// right-to-left override that would show "user<U+202E>gpj.exe" as
// "userexe.jpg") is listed with each such character escaped, in every form;
// get gives the stored bytes back as they are.
TEST_P(ZelhostObjectCommandsTest, ListEscapesBidirectionalFormattingCharacters) {
    const std::string file = m_scratch.file("bidi.xml");
    writeFile(file,
              "<objects>\n<object class=\"User\"><meta name=\"id\" "
              "encoding=\"base64\">dXNlcuKArmdwai5leGU=</meta></object>\n</objects>\n");
    ASSERT_EQ(put(file, db()).m_nExitCode, 0);
    // The bytes E2 80 AE are the UTF-8 form of U+202E. This is the identifier as it is stored,
    // used below as a command-line word.
    const std::string stored =
        "user\xE2\x80\xAE"
        "gpj.exe";
    const struct {
        const char* format;
        std::string shown;
    } rows[] = {
        {"text", "user\\xE2\\x80\\xAEgpj.exe  User  0 attributes"},
        {"tsv", "user\\xe2\\x80\\xaegpj.exe\tUser\t0\n"},
        {"json", "\"id\": \"user\\u202egpj.exe\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        const CZelProcessResult run = zelhost({"list", "--db", db(), "--format", row.format});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        EXPECT_THAT(run.m_stdout, HasSubstr(row.shown));
        // Looking for the escaped form alone would not notice a listing that printed the character
        // a second time as it is, so its raw bytes must be absent too.
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("\xE2\x80\xAE")));
    }
    EXPECT_THAT(document(db(), "fastpass"), HasSubstr("gpj.exe"));
    EXPECT_EQ(zelhost({"get", stored, "--db", db()}).m_nExitCode, 0);
    // One more letter makes an identifier that is not stored. The error message repeats what the
    // user typed, so it has to escape the character as the text listing does.
    const CZelProcessResult missing = zelhost({"get", stored + "x", "--db", db()});
    EXPECT_EQ(missing.m_nExitCode, 1);
    EXPECT_THAT(missing.m_stderr, HasSubstr("no object \"user\\xE2\\x80\\xAEgpj.exex\""));
}

// Gives the TEST_P tests of this suite their engine. The TEST_F tests take no parameter and do not
// depend on it.
ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelhostObjectCommandsTest);

}  // namespace
}  // namespace zeltest
