// The management database in an SQLite file: bytes kept, order, transactions, refused files, a
// failed write that changes nothing, the wait notice, and the default path.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelEnvironmentGuard.h"
#include "support/CZelReaderRace.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"
#include "support/ZelManagementObjects.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

using namespace std::string_literals;
using nxzel::CZelException;
using nxzel::host::CZelObjectDatabaseOptions;
using nxzel::host::CZelObjectSummary;
using nxzel::host::EZelDatabaseOpen;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelSqliteObjectDatabase;
using nxzel::host::zelObjectDatabasePath;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The message of the CZelException that call throws, or a failure.
template <class TCall>
std::string failureOf(TCall&& call, nxzel::EZelExceptionCode expected = nxzel::eZelStoreFailure) {
    try {
        call();
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), expected) << e.getFullDataAsString();
        return e.getMessage();
    }
    ADD_FAILURE() << "no CZelException";
    return {};
}

class CZelSqliteObjectDatabaseTest : public ::testing::Test {
  protected:
    std::unique_ptr<IZelObjectDatabase> open(const CZelObjectDatabaseOptions& options = {}) {
        return openZelSqliteObjectDatabase(m_path, options);
    }
    // Makes every write of an attribute named "boom" fail inside SQLite, after
    // the earlier statements of the same write have run, whether the row is
    // new or rewritten in place.
    void injectFailure() {
        executeOnFile(m_path,
                      "CREATE TRIGGER zel_test_boom BEFORE INSERT ON zel_attribute "
                      "WHEN NEW.name = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
                      "CREATE TRIGGER zel_test_boom_update BEFORE UPDATE ON zel_attribute "
                      "WHEN NEW.name = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }
    // Makes every write of an attribute named "doom" end the whole open
    // transaction inside SQLite, as a full disk can.
    void injectTransactionLoss() {
        executeOnFile(m_path,
                      "CREATE TRIGGER zel_test_doom BEFORE INSERT ON zel_attribute "
                      "WHEN NEW.name = 'doom' BEGIN SELECT RAISE(ROLLBACK, 'injected loss'); END");
    }
    // The identifiers of the attribute rows in the file, one per row.
    std::vector<std::string> attributeRows() const {
        return queryFile(m_path,
                         "SELECT object_id FROM zel_attribute ORDER BY object_id, position");
    }

    CZelScratchFolder m_scratch;
    std::string m_path = m_scratch.file("objects.db");
};

TEST_F(CZelSqliteObjectDatabaseTest, EveryByteOfAnObjectSurvivesReopening) {
    struct CRow {
        const char* m_label;
        veskx::CObj m_object;
    };
    const std::vector<CRow> rows = {
        {"plain", makeObject("Router", "r1", {{"name", "edge"}, {"vendor", "acme"}})},
        {"NUL bytes", makeObject("Ro\0uter"s, "r\0 2"s, {{"name", "a\0b"s}, {"x", "\0"s}})},
        {"control bytes",
         makeObject("User\x01", "u\x1b[31m", {{"n\x7f", "\x01\x02\r\n\t"}, {"e", "\x1b]0;x\x07"}})},
        {"invalid UTF-8", makeObject("\xff\xfe", "\xc3\x28\x80", {{"\xc0\xaf", "\xed\xa0\x80"}})},
        {"quotes", makeObject("Link", "'\"`", {{"from", "it's \"quoted\""}, {"to", "`x`"}})},
        {"printf", makeObject("%n%s", "%n%n%n", {{"%d", "%s%s%n%x"}})},
        {"SQL",
         makeObject("Router'); DROP TABLE zel_object;--", "1' OR '1'='1",
                    {{"name", "x'); DELETE FROM zel_attribute;--"}, {"y", "?1 ?2 :a @b $c"}})},
        {"empty value and long text",
         makeObject("Interface", std::string(5000, 'i'),
                    {{"empty", ""}, {"long", std::string(100000, 'v')}})},
        {"no attributes", makeObject("User", "nobody", {})},
        {"attribute order", makeObject("User", "ordered", {{"z", "1"}, {"a", "2"}, {"m", "3"}})},
    };
    {
        auto db = open();
        for (const CRow& row : rows)
            db->putObject(row.m_object);
    }
    auto db = open();
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_label);
        const std::optional<veskx::CObj> found = db->findObject(row.m_object.getId());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, row.m_object);
    }
    const std::vector<veskx::CObj> all = db->readObjects();
    ASSERT_EQ(all.size(), rows.size());
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_label);
        EXPECT_EQ(std::count(all.begin(), all.end(), row.m_object), 1);
    }
}

TEST_F(CZelSqliteObjectDatabaseTest, ObjectsAreListedByClassThenIdentifierAndFilteredByClass) {
    auto db = open();
    db->putObject(makeObject("User", "b", {{"login", "b"}}));
    db->putObject(makeObject("Router", "z", {{"name", "z"}, {"vendor", "v"}}));
    db->putObject(makeObject("User", "a", {}));
    db->putObject(makeObject("Router", "y", {{"name", "y"}}));

    EXPECT_THAT(
        db->listObjects(),
        ElementsAre(CZelObjectSummary{"y", "Router", 1}, CZelObjectSummary{"z", "Router", 2},
                    CZelObjectSummary{"a", "User", 0}, CZelObjectSummary{"b", "User", 1}));
    EXPECT_THAT(db->listObjects("User"),
                ElementsAre(CZelObjectSummary{"a", "User", 0}, CZelObjectSummary{"b", "User", 1}));
    EXPECT_TRUE(db->listObjects("Link").empty());
    const std::vector<veskx::CObj> routers = db->readObjects("Router");
    ASSERT_EQ(routers.size(), 2u);
    EXPECT_EQ(routers[0], makeObject("Router", "y", {{"name", "y"}}));
    EXPECT_EQ(routers[1], makeObject("Router", "z", {{"name", "z"}, {"vendor", "v"}}));
}

TEST_F(CZelSqliteObjectDatabaseTest, PutReplacesTheObjectStoredUnderItsIdentifier) {
    auto db = open();
    db->putObject(makeObject("Router", "x", {{"name", "old"}, {"vendor", "gone"}}));
    db->putObject(makeObject("User", "x", {{"login", "new"}}));
    EXPECT_EQ(db->findObject("x"), makeObject("User", "x", {{"login", "new"}}));
    EXPECT_THAT(db->listObjects(), ElementsAre(CZelObjectSummary{"x", "User", 1}));
}

TEST_F(CZelSqliteObjectDatabaseTest, EachPutLeavesExactlyTheObjectsLastPutAndNoOtherRows) {
    // Runs of new objects and of replacements, in an order that lets every
    // kind of write follow every other: a new object, the same class with
    // fewer, as many and more attributes, and a change of class.
    struct CStep {
        const char* m_label;
        veskx::CObj m_object;
    };
    const std::vector<CStep> steps = {
        {"new", makeObject("Router", "a", {{"name", "a"}, {"vendor", "v"}, {"model", "m"}})},
        {"fewer after a new one", makeObject("Router", "a", {{"name", "a2"}})},
        {"more after a stored one",
         makeObject("Router", "a", {{"vendor", "w"}, {"name", "a3"}, {"site", "s"}})},
        {"as many, other names", makeObject("Router", "a", {{"x", "1"}, {"y", "2"}, {"z", "3"}})},
        {"new after a stored one", makeObject("Router", "b", {{"name", "b"}})},
        {"new after a new one", makeObject("User", "c", {{"login", "c"}, {"home", "/c"}})},
        {"class change with fewer after a new one", makeObject("User", "a", {{"login", "a"}})},
        {"class change to none after a stored one", makeObject("Link", "a", {})},
        {"class change with more after a stored one",
         makeObject("Router", "c", {{"name", "c"}, {"vendor", "v"}, {"site", "s"}})},
        {"same class, none after a class change", makeObject("Router", "c", {})},
        {"new after an emptied one", makeObject("Router", "d", {{"name", "d"}})},
        {"back to attributes after a new one", makeObject("Router", "c", {{"name", "c2"}})},
        {"the same object again", makeObject("Router", "c", {{"name", "c2"}})},
    };
    for (const char* mode : {"each write on its own", "begin", "beginAllOrNothing"}) {
        SCOPED_TRACE(mode);
        const bool inTransaction = mode[0] == 'b';
        std::filesystem::remove(m_path);
        std::filesystem::remove(m_path + "-wal");
        std::filesystem::remove(m_path + "-shm");
        auto db = open();
        if (std::string(mode) == "begin")
            db->begin();
        else if (inTransaction)
            db->beginAllOrNothing();
        std::map<std::string, veskx::CObj> expected;
        // The file's attribute rows that the objects put so far must leave.
        const auto expectedRows = [&] {
            std::vector<std::string> rows;
            for (const auto& [id, object] : expected)
                rows.insert(rows.end(), object.getAttributes().size(), id);
            return rows;
        };
        for (const CStep& step : steps) {
            SCOPED_TRACE(step.m_label);
            db->putObject(step.m_object);
            expected.insert_or_assign(step.m_object.getId(), step.m_object);
            std::vector<veskx::CObj> all;
            for (const auto& entry : expected)
                all.push_back(entry.second);
            std::sort(all.begin(), all.end(), [](const veskx::CObj& x, const veskx::CObj& y) {
                return std::tie(x.getClassName(), x.getId()) <
                       std::tie(y.getClassName(), y.getId());
            });
            EXPECT_EQ(db->readObjects(), all);
            EXPECT_EQ(db->findObject(step.m_object.getId()), step.m_object);
            // Another connection sees the rows once they are committed.
            if (!inTransaction) {
                EXPECT_EQ(attributeRows(), expectedRows());
            }
        }
        if (inTransaction) {
            db->commit();
            EXPECT_EQ(attributeRows(), expectedRows());
        }
    }
}

TEST_F(CZelSqliteObjectDatabaseTest, RemovalSaysWhetherTheObjectWasThere) {
    auto db = open();
    db->putObject(makeObject("Router", "r", {{"name", "r"}}));
    db->putObject(makeObject("Router", "s", {{"name", "s"}}));
    EXPECT_TRUE(db->removeObject("r"));
    EXPECT_FALSE(db->removeObject("r"));
    EXPECT_FALSE(db->removeObject("never"));
    // Of a class given, only an object of that class.
    EXPECT_FALSE(db->removeObject("s", "User"));
    EXPECT_TRUE(db->findObject("s").has_value());
    EXPECT_TRUE(db->removeObject("s", "Router"));
    EXPECT_FALSE(db->findObject("r").has_value());
    // No attribute of a removed object is left, nor for one stored later under its name.
    db->putObject(makeObject("Router", "r", {}));
    EXPECT_EQ(db->findObject("r"), makeObject("Router", "r", {}));
    EXPECT_THAT(queryFile(m_path, "SELECT count(*) FROM zel_attribute"), ElementsAre("0"));
}

TEST_F(CZelSqliteObjectDatabaseTest, ObjectWithoutClassOrIdentifierIsRefusedAndNothingStored) {
    auto db = open();
    for (const veskx::CObj& object : {veskx::CObj("", "id"), veskx::CObj("Router", "")}) {
        SCOPED_TRACE(object.getClassName() + "/" + object.getId());
        EXPECT_THAT(failureOf([&] { db->putObject(object); }, nxzel::eZelInvalidArgument),
                    HasSubstr(m_path));
    }
    EXPECT_TRUE(db->listObjects().empty());
}

TEST_F(CZelSqliteObjectDatabaseTest, TransactionsCommitTogetherOrNotAtAll) {
    auto db = open();
    db->putObject(makeObject("Router", "kept", {}));
    db->begin();
    EXPECT_TRUE(db->inTransaction());
    db->putObject(makeObject("Router", "dropped", {}));
    EXPECT_TRUE(db->removeObject("kept"));
    // Another connection sees nothing of the open transaction.
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object"), ElementsAre("kept"));
    db->rollback();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_THAT(db->listObjects(), ElementsAre(CZelObjectSummary{"kept", "Router", 0}));

    db->begin();
    db->putObject(makeObject("Router", "a", {}));
    db->putObject(makeObject("Router", "b", {}));
    db->commit();
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"),
                ElementsAre("a", "b", "kept"));

    db->begin();
    EXPECT_THAT(failureOf([&] { db->begin(); }), HasSubstr("already open"));
    db->putObject(makeObject("Router", "c", {}));
    db.reset();  // closing with the transaction open drops it
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"),
                ElementsAre("a", "b", "kept"));
    db = open();
    EXPECT_THAT(failureOf([&] { db->commit(); }), HasSubstr("no transaction"));
    EXPECT_THAT(failureOf([&] { db->rollback(); }), HasSubstr("no transaction"));
}

TEST_F(CZelSqliteObjectDatabaseTest, WriteThatFailsMidwayLeavesTheDatabaseAsItWas) {
    const veskx::CObj original = makeObject("Router", "r", {{"name", "old"}, {"vendor", "v"}});
    open()->putObject(original);
    injectFailure();
    const veskx::CObj failing = makeObject("User", "r", {{"login", "new"}, {"boom", "x"}});
    struct CRow {
        const char* m_label;
        bool m_inTransaction;
    };
    for (const CRow& row : {CRow{"own transaction", false}, CRow{"inside a transaction", true}}) {
        SCOPED_TRACE(row.m_label);
        auto db = open();
        if (row.m_inTransaction) {
            db->begin();
            db->putObject(makeObject("Link", "pending", {{"from", "r"}}));
        }
        const std::string message = failureOf([&] { db->putObject(failing); });
        EXPECT_THAT(message, HasSubstr("injected failure"));
        EXPECT_THAT(message, HasSubstr(m_path));
        EXPECT_EQ(db->findObject("r"), original);
        if (row.m_inTransaction) {
            // The earlier write of the transaction is still pending, and commits.
            EXPECT_TRUE(db->inTransaction());
            db->commit();
            EXPECT_EQ(open()->findObject("pending"),
                      makeObject("Link", "pending", {{"from", "r"}}));
            EXPECT_TRUE(db->removeObject("pending"));
        }
        EXPECT_EQ(open()->findObject("r"), original);
    }
}

TEST_F(CZelSqliteObjectDatabaseTest, FailedWriteInAnAllOrNothingTransactionDropsAllOfIt) {
    const veskx::CObj original = makeObject("Router", "r", {{"name", "old"}, {"vendor", "v"}});
    open()->putObject(original);
    injectFailure();
    struct CRow {
        const char* m_label;
        bool m_commitAfterwards;  // else rolled back
    };
    for (const CRow& row : {CRow{"then committed", true}, CRow{"then rolled back", false}}) {
        SCOPED_TRACE(row.m_label);
        auto db = open();
        db->beginAllOrNothing();
        db->putObject(makeObject("Link", "pending", {{"from", "r"}}));
        db->putObject(makeObject("Router", "r", {{"name", "changed"}}));
        EXPECT_THAT(failureOf([&] {
                        db->putObject(makeObject("User", "u", {{"login", "u"}, {"boom", "x"}}));
                    }),
                    HasSubstr("injected failure"));
        // The earlier writes are gone at once, and nothing more goes in.
        EXPECT_TRUE(db->inTransaction());
        EXPECT_EQ(db->findObject("r"), original);
        EXPECT_EQ(db->findObject("pending"), std::nullopt);
        EXPECT_THAT(failureOf([&] { db->putObject(makeObject("User", "later", {})); }),
                    HasSubstr("rolled back"));
        EXPECT_THAT(failureOf([&] { db->removeObject("r"); }), HasSubstr("rolled back"));
        if (row.m_commitAfterwards) {
            EXPECT_THAT(failureOf([&] { db->commit(); }), HasSubstr("rolled back"));
        } else {
            db->rollback();
        }
        EXPECT_FALSE(db->inTransaction());
        EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"), ElementsAre("r"));
        EXPECT_EQ(open()->findObject("r"), original);
        // The next transaction is a sound one.
        db->beginAllOrNothing();
        db->putObject(makeObject("User", "next", {}));
        db->commit();
        EXPECT_TRUE(db->removeObject("next"));
    }
}

TEST_F(CZelSqliteObjectDatabaseTest, TransactionThatSqliteGaveUpTakesNoLaterWrite) {
    open()->putObject(makeObject("Router", "r", {}));
    injectTransactionLoss();
    auto db = open();
    db->begin();
    db->putObject(makeObject("Link", "pending", {}));
    EXPECT_THAT(failureOf([&] {
                    db->putObject(makeObject("User", "u", {{"doom", "x"}}));
                }),
                HasSubstr("rolled back"));
    // A later write would run outside any transaction and be committed at
    // once, whatever the caller does next: it is refused.
    EXPECT_THAT(failureOf([&] { db->putObject(makeObject("User", "later", {})); }),
                HasSubstr("rolled back"));
    EXPECT_TRUE(db->inTransaction());
    db->rollback();
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"), ElementsAre("r"));
    db->putObject(makeObject("User", "after", {}));
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"),
                ElementsAre("after", "r"));
}

// The SQL that makes a file something other than a management database.
struct CRefusedFile {
    const char* m_label;
    const char* m_sql;  // run on a new SQLite file; null: m_bytes are the file
    const char* m_bytes;
    const char* m_message;
};

TEST_F(CZelSqliteObjectDatabaseTest, FilesThatAreNotOursAreRefusedByteForByteUntouched) {
    const std::vector<CRefusedFile> rows = {
        {"another program's database", "CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT)",
         nullptr, "database of another program"},
        {"another program's application id", "PRAGMA application_id = 1234", nullptr,
         "database of another program"},
        {"newer schema",
         "PRAGMA application_id = 1514490959; PRAGMA user_version = 2; "
         "CREATE TABLE zel_object (id TEXT PRIMARY KEY, class TEXT, extra TEXT)",
         nullptr, "newer schema version"},
        {"our mark without our tables",
         "PRAGMA application_id = 1514490959; PRAGMA user_version = 1", nullptr,
         "tables are missing"},
        {"not a database", nullptr,
         "this is a text file, not SQLite, and it is long enough.......\n",
         "is not a management database"},
    };
    for (const CRefusedFile& row : rows) {
        SCOPED_TRACE(row.m_label);
        const std::string path = m_scratch.file(std::string(row.m_label) + ".db");
        if (row.m_sql) {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            executeRaw(raw, row.m_sql);
            sqlite3_close(raw);
        } else {
            writeFile(path, row.m_bytes);
        }
        const std::string before = readFile(path);
        const std::string message = failureOf([&] { openZelSqliteObjectDatabase(path); });
        EXPECT_THAT(message, HasSubstr(row.m_message));
        EXPECT_THAT(message, HasSubstr(path));
        EXPECT_EQ(readFile(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    }
}

// A file whose schema page lost its cells reads as a database without tables;
// laying the schema out over it would overwrite what is left of its pages.
TEST_F(CZelSqliteObjectDatabaseTest, DamagedFileThatReadsAsEmptyIsRefusedUntouched) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    executeRaw(raw, "PRAGMA page_size = 512; CREATE TABLE kept (x); INSERT INTO kept VALUES (1)");
    sqlite3_close(raw);
    std::string bytes = readFile(m_path);
    ASSERT_EQ(bytes.size(), 1024U);
    bytes[103] = '\0';  // the schema page's cell count
    bytes[104] = '\0';
    writeFile(m_path, bytes);

    const std::string message = failureOf([&] { open(); });
    EXPECT_THAT(message, HasSubstr("is damaged"));
    EXPECT_THAT(message, HasSubstr(m_path));
    EXPECT_TRUE(readFile(m_path) == bytes) << "the damaged file was written";
    EXPECT_FALSE(std::filesystem::exists(m_path + "-wal"));
}

// A management database that lost one of its two tables, in every way it
// can be opened: refused, naming the missing tables, byte for byte as it was.
TEST_F(CZelSqliteObjectDatabaseTest, DatabaseWithOneTableMissingIsRefusedUntouched) {
    for (const char* table : {"zel_object", "zel_attribute"}) {
        const std::string path = m_scratch.file(std::string("without-") + table + ".db");
        openZelSqliteObjectDatabase(path)->putObject(makeObject("Router", "r", {{"a", "1"}}));
        executeOnFile(path, std::string("DROP TABLE ") + table);
        const std::string before = readFile(path);
        for (const EZelDatabaseOpen mode : {EZelDatabaseOpen::eCreate, EZelDatabaseOpen::eExisting,
                                            EZelDatabaseOpen::eReadOnly}) {
            SCOPED_TRACE(std::string(table) + " dropped, open mode " +
                         std::to_string(static_cast<int>(mode)));
            CZelObjectDatabaseOptions options;
            options.m_open = mode;
            EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(path, options); }),
                        HasSubstr("tables are missing"));
            EXPECT_EQ(readFile(path), before);
            EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
        }
    }
}

// A path holding '?' or '#' names that file, read and written, and no other
// file is made (as a URI would read the part after '?' or '#' as a query).
TEST_F(CZelSqliteObjectDatabaseTest, PathHoldingQuestionMarkOrHashOpensThatFileOnly) {
    for (const char* name : {"a?mode=ro.db", "b#part.db", "c?immutable=1#x.db"}) {
        SCOPED_TRACE(name);
        CZelScratchFolder folder;
        const std::string path = folder.file(name);
        openZelSqliteObjectDatabase(path)->putObject(makeObject("Router", "r", {{"a", "1"}}));
        CZelObjectDatabaseOptions readOnly;
        readOnly.m_open = EZelDatabaseOpen::eReadOnly;
        EXPECT_EQ(openZelSqliteObjectDatabase(path, readOnly)->findObject("r"),
                  makeObject("Router", "r", {{"a", "1"}}));
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        EXPECT_TRUE(openZelSqliteObjectDatabase(path)->readOnly() || ::geteuid() == 0);
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            entries.push_back(entry.path().filename().string());
        EXPECT_THAT(entries, ElementsAre(name));
    }
}

// SQLite plays a -journal that no writer holds back into the file and reads
// pages from a -wal: one that another user than the file's owner placed
// beside the database (in a folder that user may write, such as /tmp) would
// put that user's objects in. Every open refuses such a file, naming it, and
// leaves the database as it is; a database in a sticky folder others may
// write is still used when its journal files are its owner's.
TEST_F(CZelSqliteObjectDatabaseTest, JournalFileOfAnotherUserBesideTheDatabaseIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to the user nobody";
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 01777), 0);
    open()->putObject(makeObject("Router", "r", {{"a", "1"}}));
    const std::string before = readFile(m_path);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        for (const EZelDatabaseOpen mode : {EZelDatabaseOpen::eCreate, EZelDatabaseOpen::eExisting,
                                            EZelDatabaseOpen::eReadOnly}) {
            SCOPED_TRACE(std::string(suffix) + ", open " + std::to_string(static_cast<int>(mode)));
            const std::string journal = m_path + suffix;
            const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
            CZelObjectDatabaseOptions options;
            options.m_open = mode;
            EXPECT_THAT(failureOf([&] { open(options); }),
                        AllOf(HasSubstr("\"" + journal + "\" belongs to another user (uid 65534)"),
                              HasSubstr("would take changes from it")));
            EXPECT_TRUE(std::filesystem::exists(journal));
            ::unlink(journal.c_str());
            EXPECT_TRUE(readFile(m_path) == before) << "the database file was changed";
        }
    }
    EXPECT_EQ(open()->findObject("r"), makeObject("Router", "r", {{"a", "1"}}));
    ::chmod(m_scratch.path().c_str(), 0700);
}

// Opening a pipe for reading waits for a writer, and a socket or device holds
// no database: a read-only open refuses each at once. A pipe's writer is
// started after a while, so that an open that waits ends the test.
TEST_F(CZelSqliteObjectDatabaseTest, ReadOnlyOpenOfAPipeSocketOrDeviceIsRefused) {
    const std::string pipe = m_scratch.file("pipe.db");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string socketPath = m_scratch.file("socket.db");
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::atomic<bool> finished{false};
    std::thread unblocker([&] {
        for (int i = 0; i < 300 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    CZelObjectDatabaseOptions readOnly;
    readOnly.m_open = EZelDatabaseOpen::eReadOnly;
    for (const std::string& path : {pipe, socketPath, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(path, readOnly); }),
                    HasSubstr("not a regular file"));
    }
    finished = true;
    unblocker.join();
    ::close(socketFd);
}

// A path that is not a regular file holds no database, whatever the open
// means to do with it: each open refuses it before SQLite opens it, naming
// what it is, and leaves it as it was (a pipe stays a pipe, nothing is made
// beside it).
TEST_F(CZelSqliteObjectDatabaseTest, OpenOfAnythingButARegularFileIsRefusedNamingWhatItIs) {
    const std::string pipe = m_scratch.file("pipe.db");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string socketPath = m_scratch.file("socket.db");
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string folder = m_scratch.file("folder.db");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        const char* name;
        std::string path;
        const char* what;
    } files[] = {
        {"named pipe", pipe, "a named pipe (FIFO)"},
        {"socket", socketPath, "a socket"},
        {"character device", "/dev/null", "a character device"},
        {"folder", folder, "a folder"},
    };
    const struct {
        const char* name;
        EZelDatabaseOpen open;
    } modes[] = {
        {"create", EZelDatabaseOpen::eCreate},
        {"existing", EZelDatabaseOpen::eExisting},
        {"read-only", EZelDatabaseOpen::eReadOnly},
    };
    for (const auto& file : files) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(file.name) + ", " + mode.name);
            CZelObjectDatabaseOptions options;
            options.m_open = mode.open;
            EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(file.path, options); }),
                        HasSubstr("cannot open database \"" + file.path + "\": it is " + file.what +
                                  ", not a regular file"));
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(m_scratch.path()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_THAT(entries, ElementsAre("folder.db", "pipe.db", "socket.db"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ::close(socketFd);
}

// A database that its own open made and that holds no object is removed
// whole on request (file, -wal and -shm); one that was there before, one
// with an object in it, and one that another connection has open stay, and
// reopen with what they held.
TEST_F(CZelSqliteObjectDatabaseTest, ADatabaseItsOpenMadeIsDiscardedOnlyWhenItHoldsNothing) {
    const auto namesInFolder = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_scratch.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        const char* name;
        bool there;        // the file is there before the open
        bool store;        // an object is committed
        bool transaction;  // an object is written in a transaction left open
        bool otherOpen;    // another connection has the file open
        bool discarded;
    } rows[] = {
        {"made, nothing stored", false, false, false, false, true},
        {"made, a write rolled back with it", false, false, true, false, true},
        {"made, an object stored", false, true, false, false, false},
        {"made, open elsewhere too", false, false, false, true, false},
        {"there before, empty", true, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_scratch.path());
        std::filesystem::create_directory(m_scratch.path());
        if (row.there)
            writeFile(m_path, "");
        std::unique_ptr<IZelObjectDatabase> database = open();
        std::unique_ptr<IZelObjectDatabase> other;
        if (row.otherOpen) {
            other = open();
            EXPECT_TRUE(other->listObjects().empty());
        }
        if (row.store)
            database->putObject(makeObject("Router", "r1", {{"a", "1"}}));
        if (row.transaction) {
            database->begin();
            database->putObject(makeObject("Router", "r2", {}));
        }
        EXPECT_EQ(database->discardIfMadeEmpty(), row.discarded);
        database.reset();
        other.reset();
        if (row.discarded) {
            EXPECT_THAT(namesInFolder(), ::testing::IsEmpty());
            continue;
        }
        EXPECT_THAT(namesInFolder(), ElementsAre("objects.db"));
        CZelObjectDatabaseOptions existing;
        existing.m_open = EZelDatabaseOpen::eExisting;
        EXPECT_EQ(open(existing)->listObjects().size(), row.store ? 1u : 0u);
    }
}

// A COMMIT that fails (here: the write-ahead log may not grow, as on a full
// disk) rolls the transaction back: none of its writes is stored, the write
// lock is let go, and the next transaction starts clean and commits only its
// own writes.
TEST_F(CZelSqliteObjectDatabaseTest, FailedCommitRollsTheTransactionBack) {
    auto db = open();
    db->putObject(makeObject("Router", "kept", {}));
    db->begin();
    db->putObject(makeObject("Router", "lost", {{"a", "1"}}));
    std::string message;
    {
        // Every write of this process past one byte fails (EFBIG) instead of
        // ending it (SIGXFSZ).
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit tight = before;
        tight.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        message = failureOf([&] { db->commit(); });
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    }
    EXPECT_THAT(message, HasSubstr("cannot commit"));
    EXPECT_FALSE(db->inTransaction());
    // Another connection may take the write lock at once.
    CZelObjectDatabaseOptions quick;
    quick.m_busyTimeout = std::chrono::milliseconds(200);
    openZelSqliteObjectDatabase(m_path, quick)->putObject(makeObject("User", "other", {}));
    db->begin();
    db->putObject(makeObject("Router", "next", {}));
    db->commit();
    EXPECT_EQ(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"),
              (std::vector<std::string>{"kept", "next", "other"}));
}

// The folders made for the default file and the file itself are their
// owner's alone, whatever the umask allows: objects hold logins and mail
// addresses. The journal files SQLite makes beside the file take its mode.
TEST_F(CZelSqliteObjectDatabaseTest, MadeFoldersAndFilesAreTheOwnersAlone) {
    const mode_t previous = ::umask(0);
    CZelObjectDatabaseOptions options;
    options.m_makeFolders = true;
    const std::string nested = m_scratch.file("data/zel/objects.db");
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    {
        auto db = openZelSqliteObjectDatabase(nested, options);
        db->putObject(makeObject("User", "u", {{"mail", "u@example.org"}}));
        EXPECT_EQ(modeOf(nested + "-wal"), 0600);
        EXPECT_EQ(modeOf(nested + "-shm"), 0600);
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(m_scratch.file("data")), 0700);
    EXPECT_EQ(modeOf(m_scratch.file("data/zel")), 0700);
    EXPECT_EQ(modeOf(nested), 0600);
}

// A database path that is a symbolic link is followed only when the link and
// the file it names are this user's own: a link placed by another user, or
// one to another user's file, could have the store write a file the caller
// did not name.
TEST_F(CZelSqliteObjectDatabaseTest, SymbolicLinkToAFileOfAnotherUserIsRefused) {
    const std::string own = m_scratch.file("own.db");
    openZelSqliteObjectDatabase(own)->putObject(makeObject("Router", "r", {}));
    const std::string ownLink = m_scratch.file("own-link.db");
    std::filesystem::create_symlink(own, ownLink);
    EXPECT_EQ(openZelSqliteObjectDatabase(ownLink)->findObject("r"), makeObject("Router", "r", {}));

    const std::string dangling = m_scratch.file("dangling.db");
    std::filesystem::create_symlink(m_scratch.file("nowhere.db"), dangling);
    EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(dangling); }),
                HasSubstr("symbolic link to nothing"));
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("nowhere.db")));
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file and a link to another user";

    const std::string theirs = m_scratch.file("theirs.db");
    openZelSqliteObjectDatabase(theirs)->putObject(makeObject("Router", "r", {}));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string toTheirs = m_scratch.file("to-theirs.db");
    std::filesystem::create_symlink(theirs, toTheirs);
    const std::string placed = m_scratch.file("placed.db");
    std::filesystem::create_symlink(own, placed);
    ASSERT_EQ(::lchown(placed.c_str(), 65534, 65534), 0);
    for (const std::string& link : {toTheirs, placed}) {
        SCOPED_TRACE(link);
        const std::string before = readFile(link == placed ? own : theirs);
        for (const EZelDatabaseOpen mode : {EZelDatabaseOpen::eCreate, EZelDatabaseOpen::eExisting,
                                            EZelDatabaseOpen::eReadOnly}) {
            CZelObjectDatabaseOptions options;
            options.m_open = mode;
            EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(link, options); }),
                        HasSubstr("is not followed"));
        }
        EXPECT_EQ(readFile(link == placed ? own : theirs), before);
    }
}

TEST_F(CZelSqliteObjectDatabaseTest, PathsThatCannotBeOpenedAreRefused) {
    const std::string folder = m_scratch.file("a-folder");
    std::filesystem::create_directory(folder);
    struct CRow {
        const char* m_label;
        std::string m_path;
        const char* m_message;
    };
    const std::vector<CRow> rows = {
        {"a folder", folder, "cannot open database"},
        {"a missing folder", m_scratch.file("missing/objects.db"), "cannot open database"},
        {"empty", "", "is empty or holds a NUL byte"},
        {"NUL byte", m_scratch.file("a\0b"s), "is empty or holds a NUL byte"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_label);
        EXPECT_THAT(failureOf([&] { openZelSqliteObjectDatabase(row.m_path); }),
                    HasSubstr(row.m_message));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("missing")));
}

TEST_F(CZelSqliteObjectDatabaseTest, NewAndEmptyFilesAreLaidOutAndMissingFoldersMadeWhenAsked) {
    writeFile(m_path, "");
    {
        auto db = open();
        db->putObject(makeObject("Router", "r", {}));
        EXPECT_THAT(queryFile(m_path, "PRAGMA journal_mode"), ElementsAre("wal"))
            << "write-ahead logging while a writer has the file open";
    }
    EXPECT_EQ(open()->findObject("r"), makeObject("Router", "r", {}));
    EXPECT_THAT(queryFile(m_path, "PRAGMA journal_mode"), ElementsAre("delete"))
        << "rollback-journal form at rest";
    EXPECT_FALSE(std::filesystem::exists(m_path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(m_path + "-shm"));

    CZelObjectDatabaseOptions options;
    options.m_makeFolders = true;
    const std::string nested = m_scratch.file("data/zel/objects.db");
    openZelSqliteObjectDatabase(nested, options)->putObject(makeObject("User", "u", {}));
    EXPECT_EQ(openZelSqliteObjectDatabase(nested)->findObject("u"), makeObject("User", "u", {}));
}

// Runs check where the file may be read but not written: as this user when
// file modes stop it, else (as root) in a child process of an unprivileged
// user. check answers whether all went as expected.
template <class TCheck>
bool runWithoutWriteAccess(const std::string& folder, TCheck&& check) {
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(65534, 65534, 65534) == 0 &&
                             ::setresuid(65534, 65534, 65534) == 0;
        ::_exit(dropped && ::access(folder.c_str(), W_OK) != 0 && check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CZelSqliteObjectDatabaseTest, FileThatMayOnlyBeReadIsReadAndEveryWriteRefused) {
    const veskx::CObj stored = makeObject("Router", "r", {{"name", "edge"}});
    open()->putObject(stored);
    ASSERT_EQ(::chmod(m_path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0555), 0);
    const std::string before = readFile(m_path);

    const bool asExpected = runWithoutWriteAccess(m_scratch.path().string(), [&] {
        auto db = open();
        bool ok = db->readOnly() && db->findObject("r") == stored && db->listObjects().size() == 1;
        for (const auto& write : std::vector<std::function<void()>>{
                 [&] { db->putObject(makeObject("User", "u", {})); },
                 [&] { db->removeObject("r"); }, [&] { db->begin(); }}) {
            try {
                write();
                ok = false;
            } catch (const CZelException& e) {
                ok = ok && e.getMessage().find("open for reading only") != std::string::npos;
            }
        }
        return ok;
    });
    ::chmod(m_scratch.path().c_str(), 0700);
    EXPECT_TRUE(asExpected);
    EXPECT_EQ(readFile(m_path), before);
    EXPECT_FALSE(std::filesystem::exists(m_path + "-shm"));
}

// A writable file opened for reading only refuses every write saying it was
// opened so, not that the file is read-only.
TEST_F(CZelSqliteObjectDatabaseTest, WriteThroughAReadingOpenSaysItWasOpenedForReading) {
    open()->putObject(makeObject("Router", "r", {}));
    CZelObjectDatabaseOptions readOnly;
    readOnly.m_open = EZelDatabaseOpen::eReadOnly;
    auto db = openZelSqliteObjectDatabase(m_path, readOnly);
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { db->putObject(makeObject("User", "u", {})); }, [&] { db->begin(); }}) {
        const std::string message = failureOf(write);
        EXPECT_THAT(message, HasSubstr("is open for reading only: it was opened for reading only"));
        EXPECT_THAT(message, Not(HasSubstr("read-only to this process")));
    }
}

// A reader that may not write the file or its folder (the user nobody, in a
// forked child, while this process runs as root) reads the database again
// and again while a writer stores new versions of every object, each version
// one transaction, opening and closing the file each time: every read sees
// exactly one version of every object, and none fails.
TEST_F(CZelSqliteObjectDatabaseTest, ReaderThatMayNotWriteSeesOneCommitWhileAWriterCommits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the reader as the user nobody in a child process";
    constexpr int kObjects = 4000;
    constexpr int kVersions = 40;
    const std::string padding(60, 'p');
    const auto storeVersion = [&](int version) {
        auto db = open();
        db->begin();
        for (int i = 0; i < kObjects; ++i) {
            db->putObject(makeObject("Router", "r" + std::to_string(i),
                                     {{"version", std::to_string(version)},
                                      {"padding", padding},
                                      {"again", std::to_string(version)}}));
        }
        db->commit();
    };
    storeVersion(0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0755), 0);
    const auto readOnce = [&](int reads) -> std::string {
        try {
            const auto db = openZelSqliteObjectDatabase(m_path);
            if (const auto listed = db->listObjects(); listed.size() != kObjects)
                return "listing " + std::to_string(reads) + " saw " +
                       std::to_string(listed.size()) + " objects";
            const auto objects = db->readObjects();
            std::map<std::string, int> versions;
            for (const veskx::CObj& object : objects) {
                for (const auto& [name, value] : object.getAttributes())
                    if (name != "padding")
                        ++versions[value];
            }
            if (objects.size() != kObjects || versions.size() != 1)
                return "read " + std::to_string(reads) + " saw " + std::to_string(objects.size()) +
                       " objects of " + std::to_string(versions.size()) + " versions";
        } catch (const CZelException& e) {
            return "read " + std::to_string(reads) + " failed: " + e.getMessage();
        }
        return "";
    };
    const CZelReaderRaceResult race =
        raceZelReaderAsNobody(m_scratch.path().string(), readOnce, storeVersion, kVersions);
    ::chmod(m_scratch.path().c_str(), 0700);
    ASSERT_TRUE(race.m_bExited) << race.m_told;
    EXPECT_EQ(race.m_nExitCode, 0) << race.m_told;
    EXPECT_GT(race.m_nVersionsStored, 1) << "the writer stored versions while the reader read";
}

TEST_F(CZelSqliteObjectDatabaseTest, WriteWaitingForAnotherConnectionGivesTheNoticeOnce) {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> notices;
    CZelObjectDatabaseOptions options;
    options.m_notice = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        notices.push_back(text);
        told.notify_all();
    };
    options.m_noticeAfter = std::chrono::milliseconds(200);
    options.m_busyTimeout = std::chrono::seconds(60);
    auto holder = open();
    auto waiter = open(options);
    holder->begin();
    holder->putObject(makeObject("Router", "first", {}));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        waiter->putObject(makeObject("Router", "second", {}));
        written = true;
    });
    {
        // The writer waits for the holder, however long that takes; once told,
        // it waits on without telling again.
        std::unique_lock lock(mutex);
        told.wait_for(lock, std::chrono::seconds(30), [&] { return !notices.empty(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(written);
    holder->commit();
    writer.join();
    EXPECT_THAT(notices, ElementsAre("waiting for the database \"" + m_path +
                                     "\" held by another connection"));
    EXPECT_THAT(queryFile(m_path, "SELECT id FROM zel_object ORDER BY id"),
                ElementsAre("first", "second"));
}

TEST_F(CZelSqliteObjectDatabaseTest, WriteThatWaitsLongerThanTheTimeoutFailsAsBusy) {
    CZelObjectDatabaseOptions options;
    options.m_notice = [](const std::string&) {};
    options.m_busyTimeout = std::chrono::milliseconds(100);
    auto holder = open();
    auto waiter = open(options);
    holder->begin();
    EXPECT_THAT(failureOf([&] { waiter->putObject(makeObject("Router", "r", {})); }),
                HasSubstr("is busy"));
    EXPECT_FALSE(waiter->inTransaction());
    holder->rollback();
    waiter->putObject(makeObject("Router", "r", {}));
}

TEST(ZelObjectDatabasePathTest, GivenPathThenEnvironmentThenDataHomeThenHome) {
    struct CRow {
        const char* m_label;
        std::optional<std::string> m_given, m_zelDb, m_dataHome, m_home;
        std::string m_expected;
    };
    const std::vector<CRow> rows = {
        {"given", "/g/x.db", "/e/y.db", "/data", "/home/u", "/g/x.db"},
        {"ZEL_DB", std::nullopt, "/e/y.db", "/data", "/home/u", "/e/y.db"},
        {"empty ZEL_DB", std::nullopt, "", "/data", "/home/u", "/data/zel/objects.db"},
        {"XDG_DATA_HOME", std::nullopt, std::nullopt, "/data", "/home/u", "/data/zel/objects.db"},
        {"relative XDG_DATA_HOME", std::nullopt, std::nullopt, "data", "/home/u",
         "/home/u/.local/share/zel/objects.db"},
        {"HOME", std::nullopt, std::nullopt, std::nullopt, "/home/u",
         "/home/u/.local/share/zel/objects.db"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_label);
        CZelEnvironmentGuard zelDb("ZEL_DB", row.m_zelDb);
        CZelEnvironmentGuard dataHome("XDG_DATA_HOME", row.m_dataHome);
        CZelEnvironmentGuard home("HOME", row.m_home);
        EXPECT_EQ(zelObjectDatabasePath(row.m_given), row.m_expected);
    }
    CZelEnvironmentGuard zelDb("ZEL_DB", std::nullopt);
    CZelEnvironmentGuard dataHome("XDG_DATA_HOME", std::nullopt);
    CZelEnvironmentGuard home("HOME", std::nullopt);
    EXPECT_THAT(failureOf([] { zelObjectDatabasePath(); }), HasSubstr("HOME"));
}

}  // namespace
}  // namespace zeltest
