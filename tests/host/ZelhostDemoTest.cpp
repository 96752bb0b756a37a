// zelhost run as a program: the demo end to end, its trace, and the command-line mistakes it
// refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "support/CZelhostEngineTest.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelFileBytes.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The text with its lines joined by one space, their indentation dropped, so
// that a phrase that help wrapped can be found whole.
std::string unwrapped(const std::string& text) {
    // Indentation is dropped with a one-bit state: a newline becomes a space and sets lineStart,
    // and spaces are then skipped until another character clears it. "$ZEL_DB is\n      not used"
    // becomes "$ZEL_DB is not used". A blank line adds a second space, so a phrase that spans one
    // is not found whole.
    std::string joined;
    // Starts false, so spaces that open the whole text are kept; the ones after a newline are
    // dropped.
    bool lineStart = false;
    for (const char c : text) {
        if (c == '\n') {
            joined += ' ';
            lineStart = true;
        } else if (!(lineStart && c == ' ')) {
            joined += c;
            lineStart = false;
        }
    }
    return joined;
}

// Every run gets zelhost's scratch settings, so that the caller's
// environment cannot change what a test sees.
class ZelhostDemoTest : public CZelhostTest {};

// The title lines of the numbered steps, without their numbers.
std::vector<std::string> stepTitles(const std::string& text) {
    std::vector<std::string> titles;
    for (const std::string& line : linesOf(text)) {
        // A title is digits, then ". ", then the words. In "3. Store the objects" the first ". "
        // is at 1 and so is the first character that is no digit, so the line counts.
        const std::size_t dot = line.find(". ");
        if (dot == std::string::npos || dot == 0)
            continue;
        // Rejects a sentence that merely contains ". ": in "   Done. Next" the first non-digit is
        // at 0 while the dot is at 7. The dot == 0 test above is needed because a line starting
        // with ". " would pass this comparison with no number at all.
        if (line.find_first_not_of("0123456789") != dot)
            continue;
        // Skips the dot and the space after it; the number itself is not returned, so callers
        // check the order of the titles and not the numbering.
        titles.push_back(line.substr(dot + 2));
    }
    return titles;
}

// In the order in which the demo prints them, since the comparison is by position. The entry at
// index i is step i + 1, which the failure summaries further down repeat as text ("step 3 of 9" is
// the third entry). Adding or moving a step means changing those strings and the "all 9 steps"
// summaries too.
const std::vector<std::string> kStepTitles = {
    "Register the module",
    "Show its classes",
    "Store the example objects through CZelFastPass",
    "Read some back through CZelFastPass, aggregated",
    "Read some back through CZelSubsetDBObject",
    "Delete one object through CZelFastPass",
    "Read an object of an unknown class through CZelSubsetDBObject",
    "Delete an object that is not stored",
    "Unregister and unload the module",
};

// The line after each step's title: what the step shows, in plain words.
std::vector<std::string> stepExplanations(const std::string& text) {
    std::vector<std::string> explanations;
    const std::vector<std::string> lines = linesOf(text);
    // Written as i + 1 < size rather than i < size - 1, because the size is unsigned and would
    // wrap round for empty output. A title on the very last line has no line after it and gives no
    // explanation.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // The same test for a title line as in stepTitles; the two must change together, or titles
        // and explanations would come from different lines.
        const std::size_t dot = lines[i].find(". ");
        if (dot != std::string::npos && dot > 0 && lines[i].find_first_not_of("0123456789") == dot)
            explanations.push_back(lines[i + 1]);
    }
    return explanations;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Looks at the folder itself and not into subfolders, though a subfolder is listed by its
    // name. The order is whatever the file system gives, so compare the result for emptiness or
    // without regard to order.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(ZelhostDemoTest, DemoRunsEveryStepAndLeavesNoScratchFileBehind) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"module given", {"demo", "--module", ZEL_MODULE_PATH}},
        {"module built beside zelhost", {"demo"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a temporary folder of its own, so that something left by the first run
        // cannot be blamed on the second.
        const std::string tmp = m_scratch.file(std::string("tmp-") + row.name);
        std::filesystem::create_directory(tmp);
        // TMPDIR points the run at the empty folder just made, which is what lets the check on
        // filesIn(tmp) below see a forgotten scratch file.
        const CZelProcessResult run = zelhost(row.args, {{"TMPDIR", tmp}});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stdout << run.m_stderr;

        // Compares count, wording and order at once: a step that is missing, repeated or out of
        // place fails here.
        EXPECT_THAT(stepTitles(run.m_stdout), ::testing::ElementsAreArray(kStepTitles));
        for (const std::string& explanation : stepExplanations(run.m_stdout)) {
            EXPECT_THAT(explanation, StartsWith("   "));
            // The length includes the three spaces of indentation, so more than 17 characters of
            // text are asked for.
            EXPECT_GT(explanation.size(), 20U) << explanation;
        }
        const std::vector<std::string> lines = linesOf(run.m_stdout);
        ASSERT_FALSE(lines.empty());
        // The summary has to be the last line of standard output, with nothing printed after it by
        // the clean-up.
        EXPECT_EQ(lines.back(), "demo: all 9 steps as expected");
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 80U) << line;
        // The figures belong together: 290 objects are written, one is deleted, and 289 are left.
        // A change to the example objects changes these strings and the 289 expected by the tests
        // on kept databases.
        for (const char* text : {
                 "nxDllRegisterServer -> S_OK",
                 "CZelFastPass  {8568AEE8-B84B-42AA-8B98-57ECDB2DA133}",
                 "updateObject x290 -> S_OK, in one transaction",
                 "the database holds 290 objects",
                 "getObject Router router-01 -> S_OK, 5 fields as stored",
                 "the database holds 289 objects",
                 "error code 2306",
                 "unknown class 'Gateway'",
                 "details \"class=Gateway id=gateway-01\"",
                 "again -> 0x80004005 (E_FAIL)",
                 "nxDllUnregisterServer -> S_OK",
                 "nxDllCanUnloadNow -> S_OK",
                 "dlclose -> done: the module is no longer mapped",
             }) {
            EXPECT_THAT(run.m_stdout, HasSubstr(text));
        }
        // Checked after the process has ended, so files that the demo removes on its way out are
        // not counted.
        EXPECT_THAT(filesIn(tmp), IsEmpty());

        // The trace goes to standard error, apart from the demo's own text. The object XML is
        // matched just up to its first "<", because trace lines are cut to the width and the rest
        // may be missing.
        for (const char* line : {
                 "[ZEL:3] CZelFastPass::CZelFastPass-->c'tor",
                 "[ZEL:3] CZelFastPass::getObject-->Enter",
                 "[ZEL:4] CZelFastPass::getObject--> Obj Xml: <",
                 "[ZEL:3] CZelFastPass::updateObject-->Enter",
                 "[ZEL:3] CZelFastPass::deleteObject-->Failed deleting object",
                 "[ZEL:3] CZelFastPass::~CZelFastPass-->d'tor",
                 "[ZEL:3] CZelSubsetDBObject::getObject-->Enter",
                 "[ZEL:3] CZelSubsetDBObject::~CZelSubsetDBObject-->d'tor",
             }) {
            EXPECT_THAT(run.m_stderr, HasSubstr(line));
        }
        // One write's trace stands for the whole file's, one read's for the
        // step's, and the object's XML is in the trace once.
        for (const char* once : {"CZelFastPass::updateObject-->Enter",
                                 "CZelFastPass::getObject-->Enter", "Obj Xml:"}) {
            // Counts by searching again from one past each hit. The class name in the first two
            // texts keeps CZelSubsetDBObject::getObject out of the count, while "Obj Xml:" names
            // no class and so counts the XML lines of both.
            std::size_t count = 0;
            for (std::size_t at = run.m_stderr.find(once); at != std::string::npos;
                 at = run.m_stderr.find(once, at + 1))
                ++count;
            EXPECT_EQ(count, 1u) << once;
        }
        // The trace's lines are cut to the width as well.
        for (const std::string& line : linesOf(run.m_stderr))
            EXPECT_LE(line.size(), 80U) << line;
    }
}

// The object's XML is shown once: by the trace's level-4 line when that is
// on, else by the demo, cut to the width.
TEST_F(ZelhostDemoTest, ObjectXmlIsShownOnceShortened) {
    // At level 4 the trace already carries the XML on standard error, so standard output must hold
    // no "<object" at all.
    const CZelProcessResult traced = zelhost({"demo", "--trace", "4"});
    ASSERT_EQ(traced.m_nExitCode, 0) << traced.m_stderr;
    EXPECT_THAT(traced.m_stdout, Not(HasSubstr("<object")));

    // With the trace off nothing else would show the XML, so the demo has to print it itself.
    const CZelProcessResult quietTrace = zelhost({"demo", "--trace", "0"});
    ASSERT_EQ(quietTrace.m_nExitCode, 0) << quietTrace.m_stderr;
    const std::size_t first = quietTrace.m_stdout.find("XML: <object class=\"Router\"");
    ASSERT_NE(first, std::string::npos) << quietTrace.m_stdout;
    // The match starts at "XML: ", which puts "<object" at first + 5. Searching from first + 10
    // starts inside that word, so a hit can only be a second object.
    EXPECT_EQ(quietTrace.m_stdout.find("<object", first + 10), std::string::npos);
    for (const std::string& line : linesOf(quietTrace.m_stdout))
        EXPECT_LE(line.size(), 80U) << line;
}

TEST_F(ZelhostDemoTest, QuietDemoPrintsOnlyTheSummary) {
    const CZelProcessResult run = zelhost({"demo", "--quiet"});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    // Compared whole, not by a part: a stray line or a missing newline fails.
    EXPECT_EQ(run.m_stdout, "demo: all 9 steps as expected\n");
}

std::size_t storedObjects(const std::string& database) {
    // Opens the database in the test's own process, so the count does not rest on what zelhost
    // says about its work.
    return nxzel::host::openZelObjectDatabase(database)->listObjects().size();
}

// The demo on a database of each engine.
class ZelhostDemoDatabaseTest : public CZelhostEngineTest {};

TEST_P(ZelhostDemoDatabaseTest, GivenDatabaseAndRegistryAreKeptWithTheExampleObjects) {
    // The location depends on the engine under test, so it is passed on as --db and opened again
    // below without being taken for a file path.
    const std::string database = zelDatabaseLocation(GetParam(), m_scratch, "kept.db");
    const std::string registry = m_scratch.file("kept-registry.db");
    const CZelProcessResult run =
        zelhost({"demo", "--trace", "0", "--db", database, "--registry", registry});
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_stdout << run.m_stderr;
    EXPECT_THAT(run.m_stdout, AllOf(HasSubstr(database), HasSubstr(registry)));
    const auto db = nxzel::host::openZelObjectDatabase(database);
    // 290 stored less the one that the demo deletes. The two lookups below pin which object that
    // is: router-01 has to remain and router-02 has to be gone.
    EXPECT_EQ(db->listObjects().size(), 289U);
    EXPECT_TRUE(db->findObject("router-01").has_value());
    EXPECT_FALSE(db->findObject("router-02").has_value());
    EXPECT_TRUE(std::filesystem::exists(registry));
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folderBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    // Keyed by file name, so two snapshots compare equal whatever order the folder is read in. A
    // changed byte, a new file and a vanished file each make them differ. The folder is expected
    // to hold plain files, as each entry is read.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

// A database or registry that already holds something is not the demo's to
// overwrite: it is refused before the first step, naming the file and what
// it holds, and every file is left byte for byte as it was, no file made
// beside it.
TEST_P(ZelhostDemoDatabaseTest, DatabaseOrRegistryThatHoldsSomethingIsRefusedAndLeftAsItWas) {
    // A folder apart from the rest of the scratch files, so that the snapshots cover the database
    // and registry files put here and not the XML input, which lies outside it.
    const std::string live = m_scratch.file("live");
    std::filesystem::create_directory(live);
    const std::string objects = m_scratch.file("mine.xml");
    // The first object uses the id router-01, which the demo's own examples use too, but with the
    // name "mine". If the demo wrote its objects here, the name read back at the end of the test
    // would show it.
    writeFile(objects,
              "<objects>\n<object class=\"Router\"><meta name=\"id\">router-01</meta>"
              "<field name=\"name\">mine</field></object>\n<object class=\"Router\"><meta "
              "name=\"id\">router-02</meta><field name=\"name\">mine too</field></object>\n"
              "</objects>\n");
    const std::string database = zelDatabaseLocation(GetParam(), m_scratch, "live/live.db");
    const std::string registry = live + "/live-reg.db";
    const CZelProcessResult put = zelhost({"put", objects, "--db", database});
    ASSERT_EQ(put.m_nExitCode, 0) << put.m_stderr;
    // This registration is where the "2 class records and 1 interface name" expected in the third
    // row come from.
    const CZelProcessResult registered =
        zelhost({"register", ZEL_MODULE_PATH, "--registry", registry});
    ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    // These two are paths and no more: neither file is created here. A refused run that made one
    // of them would change the folder's snapshot.
    const std::string emptyRegistry = live + "/new-reg.db";
    const std::string emptyDatabase = live + "/new.db";

    const struct {
        const char* name;
        std::vector<std::string> args;
        // When both hold something, the message must still tell of the database's objects. The
        // last two rows show that a filled registry is enough for a refusal, with a new database
        // or with none named.
        std::string message;
    } rows[] = {
        {"both hold something",
         {"demo", "--quiet", "--db", database, "--registry", registry},
         "already holds 2 objects (Router 2)"},
        {"the database holds objects",
         {"demo", "--quiet", "--db", database, "--registry", emptyRegistry},
         "already holds 2 objects (Router 2)"},
        {"the registry holds records",
         {"demo", "--quiet", "--db", emptyDatabase, "--registry", registry},
         "the registry " + registry +
             " (--registry) already holds 2 class records and 1 "
             "interface name"},
        {"the registry holds records, the database is a scratch one",
         {"demo", "--quiet", "--registry", registry},
         "already holds 2 class records"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken afresh before each run, so a difference is the doing of this row's run and not of
        // an earlier one.
        const std::map<std::string, std::string> before = folderBytes(live);
        const CZelProcessResult run = zelhost(row.args);
        // A refusal is a failure of the demo, exit code 1, and not a command-line mistake, which
        // exits with 2.
        EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
        EXPECT_THAT(run.m_stderr, AllOf(StartsWith("zelhost demo: error: "), HasSubstr(row.message),
                                        HasSubstr("works only on a new or empty one")));
        // Not even the summary of a failed step may appear, since the refusal comes before step 1.
        EXPECT_THAT(run.m_stdout, IsEmpty());
        EXPECT_EQ(folderBytes(live), before) << "a file changed, or one was made";
    }
    // Opened after the last comparison of the folder, so that whatever opening does to the files
    // stays out of the snapshots. It also covers an engine whose data is not in this folder, where
    // equal bytes would say nothing about the objects.
    const auto db = nxzel::host::openZelObjectDatabase(database);
    ASSERT_EQ(db->listObjects().size(), 2U);
    // The object was stored with a single field, name, so the first attribute is the one whose
    // value must still be "mine".
    EXPECT_EQ(db->findObject("router-01")->getAttributes().front().second, "mine");
    const CZelProcessResult classes =
        zelhost({"classes", "--registry", registry, "--format", "tsv"});
    // The newline before "class" ties the match to the start of a row; the header is the first
    // line, so a class row always has a newline before it.
    EXPECT_THAT(classes.m_stdout, HasSubstr("\nclass\t"));
}

// GoogleTest runs the TEST_P bodies above for the values that the suite is instantiated with, and
// GetParam() hands each test its engine.
ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelhostDemoDatabaseTest);

// A file that is not a management database, or one in use (a log beside
// it), is refused untouched; a file of 0 bytes is the demo's to lay out.
TEST_F(ZelhostDemoTest, DatabaseFileInUseOrOfAnotherKindIsRefusedUntouched) {
    const std::string folder = m_scratch.file("files");
    std::filesystem::create_directory(folder);
    const std::string text = folder + "/notes.db";
    writeFile(text, "my notes, not a database\n");
    const std::string inUse = folder + "/in-use.db";
    // Has 0 bytes, like the empty.db that is accepted below. The "-wal" file beside it is thus the
    // one thing that can cause the refusal.
    writeFile(inUse, "");
    writeFile(inUse + "-wal", "");
    for (const auto& [path, message] :
         {std::pair<std::string, std::string>{text, "notes.db"},
          std::pair<std::string, std::string>{inUse, "in-use.db-wal\" is beside it"}}) {
        SCOPED_TRACE(path);
        const std::map<std::string, std::string> before = folderBytes(folder);
        // No --registry is given, so the run has to be refused on account of the database alone.
        const CZelProcessResult run = zelhost({"demo", "--quiet", "--db", path});
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr,
                    AllOf(HasSubstr("will not use the database"), HasSubstr(message)));
        // Also fails if the refused run removed the "-wal" file or left a new one beside the
        // database.
        EXPECT_EQ(folderBytes(folder), before);
    }
    const std::string empty = folder + "/empty.db";
    writeFile(empty, "");
    // The registry is a path where no file exists yet, so this run shows both accepted cases: an
    // empty database file and a registry still to be made.
    const CZelProcessResult run =
        zelhost({"demo", "--quiet", "--db", empty, "--registry", folder + "/empty-reg.db"});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_EQ(storedObjects(empty), 289U);
}

TEST_F(ZelhostDemoTest, FailingStepExitsWithOneAndIsNamed) {
    const std::string badObjects = m_scratch.file("bad.xml");
    {
        std::ofstream file(badObjects);
        file << "<?xml version=\"1.0\"?>\n<objects>\n<object class=\"Router\"><meta name=\"id\">"
                "r1</meta></object>\n<object\n";
    }
    const std::string database = m_scratch.file("failed.db");
    const std::string registry = m_scratch.file("failed-registry.db");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* summary;
        const char* error;
        // Set for the row that names its own database and registry, as those can be opened after
        // the run. The other two rows name neither, so they leave nothing at a known path to look
        // at.
        bool databaseLeftEmpty;
    } rows[] = {
        {"a module that is not one",
         {"demo", "--trace", "0", "--module", ZEL_OTHER_LIBRARY_PATH},
         "demo: step 1 of 9 failed: Register the module",
         "nxDllGetClassObject",
         false},
        {"objects that do not parse",
         {"demo", "--trace", "0", "--objects", badObjects, "--db", database, "--registry",
          registry},
         "demo: step 3 of 9 failed: Store the example objects through CZelFastPass",
         "bad.xml:5:",
         true},
        {"objects file missing",
         {"demo", "--trace", "0", "--objects", m_scratch.file("missing.xml")},
         "demo: step 3 of 9 failed: Store the example objects through CZelFastPass",
         "missing.xml",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, 1);
        const std::vector<std::string> lines = linesOf(run.m_stdout);
        ASSERT_FALSE(lines.empty());
        // The step and its title end standard output, while the cause goes to standard error, so
        // each stream is checked for its own half.
        EXPECT_EQ(lines.back(), row.summary);
        EXPECT_THAT(run.m_stderr, AllOf(StartsWith("zelhost demo: error: "), HasSubstr(row.error)));
        if (row.databaseLeftEmpty) {
            // The file's first object was written before the fault; the
            // transaction takes it back.
            EXPECT_EQ(storedObjects(database), 0U);
            // The registration made in step 1 is taken back.
            const CZelProcessResult classes =
                zelhost({"classes", "--registry", registry, "--format", "tsv"});
            // The registry file must still be readable after the failed run: listing it succeeds
            // and shows no class row.
            EXPECT_EQ(classes.m_nExitCode, 0) << classes.m_stderr;
            EXPECT_THAT(classes.m_stdout, Not(HasSubstr("\nclass\t")));
        }
    }
}

TEST_F(ZelhostDemoTest, TraceLevelComesFromTheOptionThenTheEnvironment) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        CZelEnvironmentChanges environment;
        // Whether lines of level 3 and of level 4 are expected. A level lets through its own lines
        // and those below it: 3 shows the first kind and not the second, 4 shows both, 0 shows
        // neither.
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
        // The row's changes go to the child process on top of the fixture's settings; the test's
        // own environment is not what decides the level.
        const CZelProcessResult run = zelhost(row.args, row.environment);
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        // Compares "was it found" with the expected flag, so a line that appears at too low a
        // level fails just as a missing one does.
        EXPECT_EQ(run.m_stderr.find("[ZEL:3] CZelFastPass::getObject-->Enter") != std::string::npos,
                  row.level3);
        EXPECT_EQ(run.m_stderr.find("Obj Xml:") != std::string::npos, row.level4);
        // With the trace off a successful demo has nothing to say on standard error, so the stream
        // must be empty and not merely free of the two lines looked for.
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
        // The path as the message must show it, which is not always the one given: the bare name
        // in the last row is reported with "./" in front.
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
        // The missing file is named once by the option and once by ZEL_MODULE; both ways must end
        // in the same kind of error.
        const CZelProcessResult run = zelhost(row.args, row.environment);
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, AllOf(StartsWith("zelhost demo: error: "), HasSubstr(row.path),
                                        HasSubstr(row.reason)));
        // Loading belongs to step 1, so the title of step 2 must not have been reached.
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("2. Show its classes")));
    }
}

TEST_F(ZelhostDemoTest, ModuleOptionWinsOverTheEnvironment) {
    // The environment names a file that does not exist, so the run can succeed only if --module is
    // the one used.
    const CZelProcessResult run =
        zelhost({"demo", "--module", ZEL_MODULE_PATH}, {{"ZEL_MODULE", "/nonexistent/zel/lib.so"}});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
}

TEST_F(ZelhostDemoTest, CommandLineMistakesAreNamedAndExitWithTwo) {
    // The near misses are kept apart: --trace with nothing after it lacks a value, while --module
    // followed by "" has one that is empty. "-1" is read as the value of --trace and refused for
    // its range, not taken for an unknown option.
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
        {{"demo", "--objects", ""}, "option --objects needs a file path"},
        {{"help", "nosuch"}, "unknown command 'nosuch'"},
        {{"help", "demo", "more"}, "unexpected argument 'more'"},
    };
    for (const auto& row : rows)
        expectCommandLineMistake(row.args, row.message);
}

TEST_F(ZelhostDemoTest, HelpShowsTheCommandsAndTheirOptions) {
    // The three spellings must give the same result: exit code 0, the text on standard output and
    // nothing on standard error.
    for (const char* word : {"help", "--help", "-h"}) {
        SCOPED_TRACE(word);
        const CZelProcessResult run = zelhost({word});
        EXPECT_EQ(run.m_nExitCode, 0);
        EXPECT_THAT(run.m_stdout, AllOf(StartsWith("usage: zelhost <command>"),
                                        HasSubstr("\n  demo "), HasSubstr("--module PATH"),
                                        HasSubstr("ZEL_MODULE"), HasSubstr("--trace N")));
        EXPECT_THAT(run.m_stderr, IsEmpty());
    }
    const CZelProcessResult demo = zelhost({"help", "demo"});
    EXPECT_EQ(demo.m_nExitCode, 0);
    EXPECT_THAT(
        demo.m_stdout,
        AllOf(StartsWith("usage: zelhost demo [--db PATH] [--registry PATH] [--objects FILE]"),
              HasSubstr("--trace N")));
    // The demo never uses the user's database or registry: its help says so
    // and names no default it does not use.
    const std::string text = unwrapped(demo.m_stdout);
    // Searched in the unwrapped text because a phrase such as "$ZEL_REGISTRY is not used" may be
    // broken over two indented lines. On failure the text is shown as it was printed.
    EXPECT_THAT(text,
                AllOf(HasSubstr("$ZEL_DB is not used"), HasSubstr("$ZEL_REGISTRY is not used"),
                      HasSubstr("scratch folder"), Not(HasSubstr("default: $ZEL_DB")),
                      Not(HasSubstr("default: $ZEL_REGISTRY"))))
        << demo.m_stdout;
    // Each option is shown once, and every other command keeps the global
    // defaults.
    EXPECT_EQ(demo.m_stdout.find("  --db PATH"), demo.m_stdout.rfind("  --db PATH"));
    // The first and last match being at one place means that there is no second. The two leading
    // spaces pick the entry in the option list and pass over "[--registry PATH]" in the usage
    // line.
    EXPECT_EQ(demo.m_stdout.find("  --registry PATH"), demo.m_stdout.rfind("  --registry PATH"));
    // Two commands stand for the rest here; what the demo's help leaves out, their help must still
    // say.
    for (const char* command : {"put", "classes"}) {
        SCOPED_TRACE(command);
        const CZelProcessResult other = zelhost({"help", command});
        EXPECT_THAT(unwrapped(other.m_stdout),
                    AllOf(HasSubstr("default: $ZEL_DB"), HasSubstr("default: $ZEL_REGISTRY")));
    }
}

}  // namespace
}  // namespace zeltest
