// The object service on the built module and a scratch SQLite file: put's accounting all or
// nothing and keep-going, stops through the observer, get's streaming, delete's all or nothing,
// the kinds of its errors, and one service called from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlReader.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelObjectServiceFixture.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelManagementObjects.h"
#include "support/ZelServiceFailures.h"

namespace zeltest {
namespace {

using namespace nxzel::host;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Three objects; the second is of a class the built-in schema does not know,
// so the framework refuses it.
constexpr const char* kMixed =
    "<objects>\n"
    "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">edge</field>"
    "</object>\n"
    "<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
    "<object class=\"User\"><meta name=\"id\">u1</meta></object>\n"
    "</objects>\n";

// Builds a document of Router objects named n0 up to n(objects - 1), so document(2) holds n0 and
// n1. The identifiers repeat from call to call: a put of document(20) over a seed of document(2)
// meets n0 and n1 again and adds eighteen new ones.
std::string document(int objects) {
    std::string text = "<objects>\n";
    for (int i = 0; i < objects; ++i)
        text += "<object class=\"Router\"><meta name=\"id\">n" + std::to_string(i) +
                "</meta><field name=\"name\">x</field></object>\n";
    return text + "</objects>\n";
}

// Hears everything, and asks to stop once m_nStopAfter objects are done.
class CRecordingObserver : public IZelObjectObserver {
  public:
    // Compares the last count told through progress() with the limit. Without a limit it gives no
    // reason to stop; with a limit of 0 it gives one on the first call, since m_nDone starts at 0.
    std::optional<std::string> stopReason() override {
        if (m_nStopAfter && m_nDone >= *m_nStopAfter)
            return std::string("told to stop");
        return std::nullopt;
    }
    // The count is a running total, so it overwrites the previous one and is not added to it.
    void progress(std::size_t done) override { m_nDone = done; }
    // Counted rather than flagged, so that a test can tell one call from two.
    void ended() override { ++m_nEnded; }
    void stored(const std::string& label) override { m_stored.push_back(label); }
    void failed(const std::string& message) override { m_failed.push_back(message); }

    // Unset means the observer lets the call run to its end. Zero is a limit of its own and stops
    // before the first object.
    std::optional<std::size_t> m_nStopAfter;
    std::size_t m_nDone = 0;
    int m_nEnded = 0;
    // Labels in the order they were told, each a class and a quoted identifier such as Router
    // "r1".
    std::vector<std::string> m_stored;
    std::vector<std::string> m_failed;
};

// A stream buffer that gives its text, then fails every read.
class CFailingAfterBuffer : public std::streambuf {
  public:
    // The pointers given to setg must point into the member, not the parameter: a short string
    // keeps its characters inside the object, so moving it gives them another address. The member
    // is initialised before this body runs, so its address is final here.
    explicit CFailingAfterBuffer(std::string text) : m_text(std::move(text)) {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

  protected:
    // Called once the get area is used up, which is after the last character of the text. The read
    // functions of std::istream catch the exception and set badbit unless the stream's exception
    // mask asks for it to be thrown on, so a reader sees a failed stream and not a plain end of
    // input.
    int_type underflow() override { throw std::ios_base::failure("the line dropped"); }

  private:
    // Owns the characters that the get area points to, so it has to live as long as the buffer
    // does.
    std::string m_text;
};

// Adds a way to fill the database through the service and a way to look at it without the service.
// Both go by the fixture's m_path at the time of the call, so a test that assigns m_path moves
// seed() and storedIds() to the new file together.
class CZelObjectServiceTest : public CZelObjectServiceFixture {
  protected:
    // The identifiers stored, in class order, read through a connection of
    // the test's own.
    std::vector<std::string> storedIds() const {
        std::vector<std::string> ids;
        CZelObjectDatabaseOptions options;
        // Read-only, so that looking at the result cannot change it between two checks.
        options.m_open = EZelDatabaseOpen::eReadOnly;
        for (const CZelObjectSummary& summary :
             openZelObjectDatabase(m_path, options)->listObjects())
            ids.push_back(summary.m_id);
        return ids;
    }
    // Fills the database with a put of default options. A failure is thrown out of here and ends
    // the test, so a test body goes on only with its seed in place.
    void seed(const std::string& text) {
        // An observer of its own keeps the seed's progress and end out of the counts that the test
        // checks later.
        CRecordingObserver quiet;
        m_service.put(settings(), CZelPutSource::text(text, "seed"), {}, quiet);
    }
};

// Puts kMixed once in each mode. The refused Widget sits between two good objects, so the
// all-or-nothing row shows that r1, handled before it, is taken back, and the keep-going row shows
// that u1, after it, is still reached.
TEST_F(CZelObjectServiceTest, PutCountsAndAcknowledgesAsItsModePromises) {
    struct CRow {
        const char* m_szName;
        bool m_bKeepGoing;
        std::optional<EZelServiceFailure> m_failure;
        std::size_t m_nStored;
        std::vector<std::string> m_ids;
        std::vector<std::string> m_acknowledged;
    };
    // A row with a failure expects the whole put to throw; a row without one expects a result. The
    // identifiers and labels are those of r1 and u1, with w1 missing from both lists.
    const CRow rows[] = {
        {"all or nothing", false, EZelServiceFailure::eBadInput, 0, {}, {}},
        {"keep going", true, std::nullopt, 2, {"r1", "u1"}, {"Router \"r1\"", "User \"u1\""}},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        CZelScratchFolder scratch;
        // Each row gets a file that does not exist yet. The failing row depends on it: the put may
        // take away the database only because it made it.
        m_path = scratch.file("objects.db");
        CRecordingObserver observer;
        CZelPutOptions options;
        options.m_bKeepGoing = row.m_bKeepGoing;
        options.m_bAcknowledge = true;
        // Made anew for each row, because a put reads the stream to its end and a second put would
        // find nothing left.
        std::istringstream in(kMixed);
        std::string message;
        if (row.m_failure) {
            EXPECT_EQ(zelServiceFailureOf(
                          [&] {
                              m_service.put(settings(), CZelPutSource::stream(in, "body"), options,
                                            observer);
                          },
                          &message),
                      *row.m_failure);
            EXPECT_THAT(message, HasSubstr("cannot store Widget \"w1\""));
            // The database the put made is gone with the failure.
            EXPECT_FALSE(std::filesystem::exists(m_path));
        } else {
            const CZelPutResult result =
                m_service.put(settings(), CZelPutSource::stream(in, "body"), options, observer);
            EXPECT_EQ(result.m_nStored, row.m_nStored);
            EXPECT_EQ(result.m_nFailed, 1U);
            // A fatal check, because the next line indexes the first element.
            ASSERT_EQ(observer.m_failed.size(), 1U);
            EXPECT_THAT(observer.m_failed[0], HasSubstr("unknown class 'Widget'"));
            EXPECT_EQ(storedIds(), row.m_ids);
        }
        // In the all-or-nothing row this list is empty although acknowledging is on: r1 was put
        // before the refusal, but an acknowledgement would have promised something the rollback
        // undid.
        EXPECT_EQ(observer.m_stored, row.m_acknowledged);
        // The end is told once whether the put returned or threw, so a front end can tidy up its
        // progress display in one place.
        EXPECT_EQ(observer.m_nEnded, 1);
    }
}

// The stored r1 and u1 of kSeed keep the name "old" unless a put replaced them.
constexpr const char* kSeed =
    "<objects>\n"
    "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">old</field>"
    "</object>\n"
    "<object class=\"User\"><meta name=\"id\">u1</meta><field name=\"name\">old</field>"
    "</object>\n"
    "</objects>\n";

// One row of put's options and what the put must give on kSeed's database.
struct CPutCase {
    // The fields keep this order because the tables use designated initialisers, which C++
    // requires to follow the order of declaration. A table names the fields that differ from a put
    // that stores, fails and replaces nothing.
    const char* m_szName;
    // Each entry is a class and an identifier joined by a colon, as in "Router:r1", and is turned
    // into a document by objectsOf().
    std::vector<std::string> m_document;
    bool m_bKeepGoing = false;
    bool m_bNoReplace = false;
    bool m_bDryRun = false;
    // The failure of the whole put, and a text of its message; or the result.
    std::optional<EZelServiceFailure> m_failure = std::nullopt;
    // Looked at only when m_failure is set. The empty default is found in every message, so it
    // would demand nothing.
    const char* m_szMessage = "";
    // Replaced objects count as stored too: three stored with two replaced means one new object.
    std::size_t m_nStored = 0;
    std::size_t m_nFailed = 0;
    std::size_t m_nReplaced = 0;
    // Texts of the failures told to the observer, in order.
    std::vector<std::string> m_failures = {};
    // What is stored afterwards, in class order, and the name r1 has.
    std::vector<std::string> m_ids = {"r1", "u1"};
    // Tells whether r1 was written over, which the identifiers alone cannot show, since a replaced
    // r1 is listed just as before.
    const char* m_szR1Name = "old";
};

// TMPDIR names folder while it lives; the value before is put back.
class CTemporaryFolderSetting {
  public:
    explicit CTemporaryFolderSetting(const std::string& folder) {
        // The value is copied into a string before setenv, because the pointer getenv returned may
        // not survive a change of the environment.
        if (const char* value = std::getenv("TMPDIR"))
            m_previous = value;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // A variable that was not set is removed again and not left as an empty string, which a
    // program could take for a value.
    ~CTemporaryFolderSetting() {
        if (m_previous)
            ::setenv("TMPDIR", m_previous->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would put the old value back twice, the second time perhaps over a setting made in
    // between.
    CTemporaryFolderSetting(const CTemporaryFolderSetting&) = delete;
    CTemporaryFolderSetting& operator=(const CTemporaryFolderSetting&) = delete;

  private:
    // Empty when TMPDIR was not set, which is different from a TMPDIR set to an empty string.
    std::optional<std::string> m_previous;
};

// Runs the tables of CPutCase. The tests hold rows alone; seeding, the put and the checks are the
// same for each row and live in check().
class CZelPutCaseTest : public CZelObjectServiceTest {
  protected:
    // Seeds a new database with r1 and u1, puts the row's document on it and compares the result,
    // what the observer heard and what is stored. The fatal checks leave this function only, so
    // the calling loop still goes on to its next row.
    void check(const CPutCase& row) {
        SCOPED_TRACE(row.m_szName);
        CZelScratchFolder scratch;
        // Assigned before seed() and settings() are called, so that the seed, the put and the
        // later reads all meet in this row's file.
        m_path = scratch.file("objects.db");
        seed(kSeed);
        CRecordingObserver observer;
        CZelPutOptions options;
        options.m_bKeepGoing = row.m_bKeepGoing;
        options.m_bNoReplace = row.m_bNoReplace;
        options.m_bDryRun = row.m_bDryRun;
        // On in every row, so that an empty list of acknowledgements in a dry run comes from the
        // dry run and not from acknowledging being off.
        options.m_bAcknowledge = true;
        const std::string text = objectsOf(row.m_document);
        // One call shared by both branches, so a row that expects a failure and one that expects a
        // result make exactly the same put.
        const auto put = [&] {
            return m_service.put(settings(), CZelPutSource::text(text, "body"), options, observer);
        };
        if (row.m_failure) {
            std::string message;
            EXPECT_EQ(zelServiceFailureOf([&] { put(); }, &message), *row.m_failure);
            EXPECT_THAT(message, HasSubstr(row.m_szMessage));
        } else {
            const CZelPutResult result = put();
            EXPECT_EQ(result.m_nStored, row.m_nStored);
            EXPECT_EQ(result.m_nFailed, row.m_nFailed);
            EXPECT_EQ(result.m_nReplaced, row.m_nReplaced);
        }
        // Rows that expect the whole put to fail list no texts here, so this also checks that such
        // a failure is thrown and not told to the observer as well. It is fatal because the loop
        // below indexes both lists.
        ASSERT_EQ(observer.m_failed.size(), row.m_failures.size());
        for (std::size_t i = 0; i < row.m_failures.size(); ++i)
            EXPECT_THAT(observer.m_failed[i], HasSubstr(row.m_failures[i]));
        if (row.m_bDryRun) {
            EXPECT_THAT(observer.m_stored, IsEmpty()) << "a dry run stores nothing for good";
        }
        // Checked after a failure too: the default of r1 and u1 then means that nothing of the
        // refused document stayed behind.
        EXPECT_EQ(storedIds(), row.m_ids);
        CZelObjectDatabaseOptions reading;
        reading.m_open = EZelDatabaseOpen::eReadOnly;
        const std::optional<veskx::CObj> r1 =
            openZelObjectDatabase(m_path, reading)->findObject("r1");
        // Fatal, since the next line reads through the optional.
        ASSERT_TRUE(r1.has_value());
        EXPECT_EQ(r1->getAttribute("name"), row.m_szR1Name);
    }
};

// The replaced count is the database's own count of the writes that
// replaced an object, and in a keep-going put only of those it kept.
TEST_F(CZelPutCaseTest, PutCountsTheObjectsThatReplacedStoredOnes) {
    // In the first row r1 and u1 are stored already and n1 is not, which gives three stored and
    // two replaced. In the last row Widget:u1 carries the identifier of the stored User, but the
    // framework refuses it, so u1 stays and only r1 counts as replaced.
    const CPutCase rows[] = {
        {.m_szName = "all or nothing",
         .m_document = {"Router:r1", "Router:n1", "User:u1"},
         .m_nStored = 3,
         .m_nReplaced = 2,
         .m_ids = {"n1", "r1", "u1"},
         .m_szR1Name = "new"},
        {.m_szName = "nothing replaced",
         .m_document = {"Router:n1", "Router:n2"},
         .m_nStored = 2,
         .m_ids = {"n1", "n2", "r1", "u1"}},
        {.m_szName = "keep going: the refused object replaces nothing",
         .m_document = {"Router:r1", "Widget:u1", "Router:n1"},
         .m_bKeepGoing = true,
         .m_nStored = 2,
         .m_nFailed = 1,
         .m_nReplaced = 1,
         .m_failures = {"unknown class 'Widget'"},
         .m_ids = {"n1", "r1", "u1"},
         .m_szR1Name = "new"},
    };
    for (const CPutCase& row : rows)
        check(row);
}

// With replacing not allowed, an all-or-nothing put that would replace is
// refused whole and names what is stored; a keep-going one fails only the
// objects that would replace.
TEST_F(CZelPutCaseTest, NoReplaceRefusesEveryObjectThatWouldReplace) {
    // The first row puts u1 ahead of r1, so the message has to name the first conflict of the
    // document, not the first in class order. Its n1 is new and would be allowed alone, yet is
    // absent afterwards. The keep-going row stores n1 and n2 and fails r1 and u1.
    const CPutCase rows[] = {
        {.m_szName = "all or nothing, a stored object",
         .m_document = {"Router:n1", "User:u1", "Router:r1"},
         .m_bNoReplace = true,
         .m_failure = EZelServiceFailure::eConflict,
         .m_szMessage = "the object User \"u1\" is stored already"},
        {.m_szName = "all or nothing, only new objects",
         .m_document = {"Router:n1", "User:n2"},
         .m_bNoReplace = true,
         .m_nStored = 2,
         .m_ids = {"n1", "r1", "n2", "u1"}},
        {.m_szName = "keep going",
         .m_document = {"Router:n1", "Router:r1", "User:n2", "User:u1"},
         .m_bKeepGoing = true,
         .m_bNoReplace = true,
         .m_nStored = 2,
         .m_nFailed = 2,
         .m_failures = {"cannot store Router \"r1\"", "cannot store User \"u1\""},
         .m_ids = {"n1", "r1", "n2", "u1"}},
    };
    for (const CPutCase& row : rows)
        check(row);
}

// A dry run goes through the plugin and the database as a real put does,
// so it finds the same failures and counts, and leaves the database as it
// was.
TEST_F(CZelPutCaseTest, ADryRunTellsWhatARealPutWouldAndStoresNothing) {
    // No row sets m_ids or m_szR1Name, so each one expects the seed untouched, even where a
    // replacement is counted: the first row reports two stored and one replaced while r1 keeps the
    // name "old". The rows repeat the cases of the real puts, with the same failures and messages.
    const CPutCase rows[] = {
        {.m_szName = "all or nothing",
         .m_document = {"Router:r1", "Router:n1"},
         .m_bDryRun = true,
         .m_nStored = 2,
         .m_nReplaced = 1},
        {.m_szName = "all or nothing, refused by the framework",
         .m_document = {"Router:n1", "Widget:w1"},
         .m_bDryRun = true,
         .m_failure = EZelServiceFailure::eBadInput,
         .m_szMessage = "cannot store Widget \"w1\""},
        {.m_szName = "all or nothing, would replace",
         .m_document = {"Router:n1", "Router:r1"},
         .m_bNoReplace = true,
         .m_bDryRun = true,
         .m_failure = EZelServiceFailure::eConflict,
         .m_szMessage = "the object Router \"r1\" is stored already"},
        {.m_szName = "keep going",
         .m_document = {"Router:r1", "Widget:w1", "Router:n1"},
         .m_bKeepGoing = true,
         .m_bDryRun = true,
         .m_nStored = 2,
         .m_nFailed = 1,
         .m_nReplaced = 1,
         .m_failures = {"unknown class 'Widget'"}},
        {.m_szName = "keep going, would replace",
         .m_document = {"Router:r1", "Router:n1", "User:u1", "User:n2"},
         .m_bKeepGoing = true,
         .m_bNoReplace = true,
         .m_bDryRun = true,
         .m_nStored = 2,
         .m_nFailed = 2,
         .m_failures = {"cannot store Router \"r1\"", "cannot store User \"u1\""}},
    };
    for (const CPutCase& row : rows)
        check(row);
}

// A dry run on a database that is not there makes none, and leaves no
// scratch database behind.
TEST_F(CZelObjectServiceTest, ADryRunMakesNoDatabase) {
    // A folder used by nothing else, so that any file found in it afterwards was left by the put.
    const std::string tmp = m_scratch.file("tmp");
    std::filesystem::create_directory(tmp);
    // Declared outside the block, so that TMPDIR has its old value back before the result is
    // checked.
    CZelPutResult result;
    {
        const CTemporaryFolderSetting temporary(tmp);
        CRecordingObserver observer;
        CZelPutOptions options;
        options.m_bDryRun = true;
        const std::string text = objectsOf({"Router:n1", "Router:n2", "User:n3"});
        result = m_service.put(settings(), CZelPutSource::text(text, "body"), options, observer);
    }
    EXPECT_EQ(result.m_nStored, 3U);
    // With no database there is nothing to replace, so all three objects count as new.
    EXPECT_EQ(result.m_nReplaced, 0U);
    EXPECT_FALSE(std::filesystem::exists(m_path));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the scratch database is removed";
}

// A put that stores nothing leaves no database it made, in either mode; a
// database that was there stays as it was.
TEST_F(CZelObjectServiceTest, APutThatStoresNothingLeavesNoDatabaseItMade) {
    // Both rounds use the same path. The first leaves no file, so the second starts without a
    // database as well.
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "keep going" : "all or nothing");
        CRecordingObserver observer;
        CZelPutOptions options;
        options.m_bKeepGoing = keepGoing;
        const CZelPutResult result = m_service.put(
            settings(), CZelPutSource::text("<objects></objects>", "empty"), options, observer);
        EXPECT_EQ(result.m_nStored, 0U);
        EXPECT_FALSE(std::filesystem::exists(m_path));
    }
    // From here on the database exists before the put, so storing nothing is no reason to remove
    // it.
    seed(document(2));
    CRecordingObserver observer;
    m_service.put(settings(), CZelPutSource::text("<objects></objects>", "empty"), {}, observer);
    EXPECT_THAT(storedIds(), ElementsAre("n0", "n1"));
}

TEST_F(CZelObjectServiceTest, AStopAskedByTheObserverKeepsWhatTheModePromises) {
    // One object is stored beforehand, so that "the database is as it was" can be told from an
    // empty or removed database. It accounts for the + 1 in the last check.
    seed(objectsOf({"User:seed"}));
    struct CRow {
        const char* m_szName;
        bool m_bKeepGoing;
        std::size_t m_nStopAfter;
        const char* m_szTold;
        std::size_t m_nKept;
    };
    // The rows share one database, so their order matters: the first four keep nothing, and the
    // one that keeps five comes last. Were it first, the later rows would find six objects where
    // they expect one. A limit of 20 equals the size of the document, so the stop comes when all
    // objects are done but not yet committed.
    const CRow rows[] = {
        {"all or nothing", false, 5, "nothing is stored; the database is as it was", 0},
        // Asked once more between the last object and the commit.
        {"all or nothing, after the last object", false, 20,
         "nothing is stored; the database is as it was", 0},
        {"keep going, at once", true, 0, "no object was stored before it", 0},
        {"keep going", true, 5, "the 5 objects stored before it are kept", 5},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        CRecordingObserver observer;
        observer.m_nStopAfter = row.m_nStopAfter;
        CZelPutOptions options;
        options.m_bKeepGoing = row.m_bKeepGoing;
        const std::string text = document(20);
        std::string message;
        EXPECT_EQ(zelServiceFailureOf(
                      [&] {
                          m_service.put(settings(), CZelPutSource::text(text, "body"), options,
                                        observer);
                      },
                      &message),
                  EZelServiceFailure::eInterrupted);
        // The observer's own reason is passed on in brackets, followed by what became of the
        // objects.
        EXPECT_THAT(message, HasSubstr(std::string("interrupted (told to stop): ") + row.m_szTold));
        EXPECT_EQ(storedIds().size(), row.m_nKept + 1);
    }
}

TEST_F(CZelObjectServiceTest, AStreamThatFailsPartWayStoresNothing) {
    seed(document(2));
    std::string text = document(50);
    // The cut falls at 2180 of 4361 characters: 25 whole objects, n0 to n24, and the first five
    // characters of the next. Good objects are therefore read before the stream fails, and they
    // must not stay.
    CFailingAfterBuffer buffer(text.substr(0, text.size() / 2));
    std::istream in(&buffer);
    CRecordingObserver observer;
    std::string message;
    EXPECT_EQ(
        zelServiceFailureOf(
            [&] { m_service.put(settings(), CZelPutSource::stream(in, "the body"), {}, observer); },
            &message),
        EZelServiceFailure::eBadInput);
    // The name given to the source appears in the message, so the reader of the error knows which
    // input broke.
    EXPECT_THAT(message, HasSubstr("the body"));
    EXPECT_THAT(message, HasSubstr("cannot read"));
    // Had the objects read before the break been kept, n2 to n24 would be listed too.
    EXPECT_THAT(storedIds(), ElementsAre("n0", "n1"));
}

TEST_F(CZelObjectServiceTest, GetWritesOneDocumentAndNothingForAnUnknownIdentifier) {
    seed(document(3));
    // Both storage plugins have to give the same answers, so the same requests run through each on
    // the same stored objects.
    for (const EZelStoragePlugin plugin :
         {EZelStoragePlugin::eFastPass, EZelStoragePlugin::eSubset}) {
        SCOPED_TRACE(plugin == EZelStoragePlugin::eFastPass ? "fastpass" : "subset");
        CZelServiceSettings chosen = settings();
        chosen.m_plugin = plugin;
        CRecordingObserver observer;
        std::ostringstream out;
        // n2 is asked for twice and out of order. The answer holds it once, at its first place,
        // and the count of objects done is 2, not 3.
        m_service.get(chosen, {{"n2", "n0", "n2"}, std::nullopt}, out, "the answer", observer);
        std::vector<std::string> ids;
        for (const CZelObjectXmlEntry& entry : CZelObjectXmlReader().readText(out.str(), "out"))
            ids.push_back(entry.object.getId());
        EXPECT_THAT(ids, ElementsAre("n2", "n0"));
        EXPECT_EQ(observer.m_nDone, 2U);

        // The known n0 comes before the unknown identifier, so a get that wrote objects while
        // still looking them up would leave part of a document here.
        std::ostringstream none;
        std::string message;
        EXPECT_EQ(zelServiceFailureOf(
                      [&] {
                          m_service.get(chosen, {{"n0", "gone"}, std::nullopt}, none, "the answer",
                                        observer);
                      },
                      &message),
                  EZelServiceFailure::eNotFound);
        EXPECT_THAT(message, HasSubstr("no object \"gone\""));
        EXPECT_THAT(none.str(), IsEmpty());
        // An object of another class than the one asked for is not found.
        EXPECT_EQ(zelServiceFailureOf(
                      [&] {
                          m_service.get(chosen, {{"n0"}, std::string("User")}, none, "the answer",
                                        observer);
                      },
                      nullptr),
                  EZelServiceFailure::eNotFound);
        EXPECT_THAT(none.str(), IsEmpty());
    }
    // A stream that refuses the document is the output's failure.
    std::ostringstream broken;
    // The stream is bad before the first write, and the empty query asks for all objects, so it is
    // the writing that fails and not the lookup.
    broken.setstate(std::ios_base::badbit);
    CRecordingObserver observer;
    EXPECT_EQ(zelServiceFailureOf(
                  [&] { m_service.get(settings(), {}, broken, "the answer", observer); }, nullptr),
              EZelServiceFailure::eOutputFailure);
}

TEST_F(CZelObjectServiceTest, DeleteIsAllOrNothing) {
    seed(document(3));
    // Caught by hand and not through zelServiceFailureOf(), because the plugin's cause has to be
    // read from the error itself.
    try {
        // The missing identifier stands between two stored ones, so n0 is already deleted when the
        // refusal comes and has to be brought back.
        m_service.remove(settings(), {"n0", "gone", "n1"}, std::nullopt);
        ADD_FAILURE() << "a delete naming an object that is not stored succeeded";
    } catch (const CZelServiceError& e) {
        EXPECT_EQ(e.kind(), EZelServiceFailure::eNotFound);
        EXPECT_THAT(e.what(), HasSubstr("deleteObject of \"gone\" failed"));
        // The plugin's own refusal, for a front end to pass on.
        ASSERT_TRUE(e.pluginCause().has_value());
        EXPECT_TRUE(NX_FAILED(e.pluginCause()->m_result));
    }
    EXPECT_THAT(storedIds(), ElementsAre("n0", "n1", "n2"));
    EXPECT_EQ(zelServiceFailureOf(
                  [&] { m_service.remove(settings(), {"n0"}, std::string("User")); }, nullptr),
              EZelServiceFailure::eNotFound);
    // n0 is named twice. The second mention neither fails as missing nor counts again, so the
    // answer is 2.
    EXPECT_EQ(m_service.remove(settings(), {"n0", "n1", "n0"}, std::nullopt), 2U);
    EXPECT_THAT(storedIds(), ElementsAre("n2"));
    EXPECT_EQ(m_service.count(settings(), {}), 1U);
}

TEST_F(CZelObjectServiceTest, ErrorsCarryAKindAFrontEndCanAnswerWith) {
    seed(document(1));
    const std::string schema = m_scratch.file("schema.xml");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the service reads it.
    std::ofstream(schema) << "<not-a-schema/>";
    CRecordingObserver observer;
    std::ostringstream out;
    const auto missingDatabase = [&] {
        CZelServiceSettings missing = settings();
        missing.m_database = m_scratch.file("missing.db");
        return missing;
    };
    struct CRow {
        const char* m_szName;
        // The calls are stored and run later in the loop. They capture by reference, which holds
        // because the locals they use outlive the rows.
        std::function<void()> m_call;
        EZelServiceFailure m_kind;
    };
    // Each row makes one call fail for a different reason and names the kind it must be reported
    // as. A front end picks its answer by the kind, so bad input, a missing thing, a conflict and
    // a module that does not load must stay apart.
    const std::vector<CRow> rows = {
        {"a module that is not there",
         [&] {
             CZelObjectService missing(m_scratch.file("no-module.so"));
             missing.get(settings(), {}, out, "out", observer);
         },
         EZelServiceFailure::eModuleFailure},
        {"a schema that is not one",
         [&] {
             CZelServiceSettings withSchema = settings();
             withSchema.m_schemaFile = schema;
             m_service.get(withSchema, {}, out, "out", observer);
         },
         EZelServiceFailure::eBadInput},
        {"a document that is not XML",
         [&] { m_service.put(settings(), CZelPutSource::text("<objects>", "body"), {}, observer); },
         EZelServiceFailure::eBadInput},
        {"a list position without a class",
         [&] {
             // Paging by class needs the class as well as the identifier to know where the last
             // page ended; here only the identifier is given.
             CZelObjectQuery query;
             query.m_order = EZelObjectOrder::eByClass;
             query.m_afterId = "n0";
             m_service.listPage(settings(), query);
         },
         EZelServiceFailure::eBadInput},
        {"a database that is not there", [&] { m_service.count(missingDatabase(), {}); },
         EZelServiceFailure::eNotFound},
        {"a database that another connection holds",
         [&] {
             // The put inside the open transaction takes SQLite's write lock. The holder lives
             // until the lambda is left, so the delete below meets the lock, and "held" is gone
             // afterwards because no commit is made.
             const std::unique_ptr<IZelObjectDatabase> holder = openZelObjectDatabase(m_path);
             holder->begin();
             holder->putObject(veskx::CObj("Router", "held"));
             CZelServiceSettings impatient = settings();
             // A short wait, so that the expected conflict comes after about 50 milliseconds and
             // not after the usual timeout.
             impatient.m_databaseOptions.m_busyTimeout = std::chrono::milliseconds(50);
             m_service.remove(impatient, {"n0"}, std::nullopt);
         },
         EZelServiceFailure::eConflict},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        EXPECT_EQ(zelServiceFailureOf(row.m_call, nullptr), row.m_kind);
    }
    // None of the failed calls changed the database, including the uncommitted put of the other
    // connection.
    EXPECT_THAT(storedIds(), ElementsAre("n0"));
}

// Four threads call one service at the same time, each on its own database, so what they share is
// the service and its module. Even numbers use one plugin and odd numbers the other, so both are
// in use at once.
TEST_F(CZelObjectServiceTest, OneServiceServesSeveralThreadsAndUnloadsAtTheEnd) {
    constexpr int kThreads = 4;
    std::vector<std::string> paths;
    paths.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i)
        paths.push_back(m_scratch.file("objects" + std::to_string(i) + ".db"));
    // Counted atomically and checked on the main thread after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // The loop variable is captured by value, since it changes while the threads run. The rest
        // is shared by reference and lives until after the joins.
        threads.emplace_back([&, i] {
            try {
                CZelServiceSettings own = settings();
                own.m_database = paths[i];
                own.m_plugin =
                    i % 2 == 0 ? EZelStoragePlugin::eFastPass : EZelStoragePlugin::eSubset;
                CRecordingObserver observer;
                const std::string text = document(20);
                m_service.put(own, CZelPutSource::text(text, "body"), {}, observer);
                std::ostringstream out;
                m_service.get(own, {}, out, "out", observer);
                // The put and the get must both be whole: 20 objects written by this thread, 20
                // read back.
                if (CZelObjectXmlReader().readText(out.str(), "out").size() != 20)
                    ++failures;
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Done after the joins, when no thread is inside a call.
    EXPECT_NO_THROW(m_service.unload());
    // A call after the unload loads the module again.
    m_path = paths[0];
    CZelObjectQuery routers;
    routers.m_className = "Router";
    EXPECT_EQ(m_service.count(settings(), routers), 20U);
    // Shows that the module loaded anew also writes, not just counts; the unload that follows must
    // succeed a second time.
    EXPECT_EQ(m_service.remove(settings(), {"n0"}, std::nullopt), 1U);
    EXPECT_NO_THROW(m_service.unload());
}

// Two services on one module share it: the one that unloads while the other
// still holds its factories is refused with a message that says so, and can
// unload once the other has.
TEST_F(CZelObjectServiceTest, AServiceCannotUnloadAModuleAnotherServiceUses) {
    CZelObjectService other{kModulePath};
    seed(document(1));
    CRecordingObserver observer;
    std::ostringstream out;
    // This call makes the second service load the module and hold it; until then there would be
    // nothing to refuse the unload for.
    other.get(settings(), {}, out, "out", observer);
    std::string message;
    EXPECT_EQ(zelServiceFailureOf([&] { m_service.unload(); }, &message),
              EZelServiceFailure::eModuleFailure);
    EXPECT_THAT(message, HasSubstr("the module is still in use by another part of this process"));
    EXPECT_NO_THROW(other.unload());
    // The same call that was refused above now succeeds, so the refusal left the first service in
    // a state from which it can unload.
    EXPECT_NO_THROW(m_service.unload());
}

}  // namespace
}  // namespace zeltest
