// The management database on a PostgreSQL server: bytes kept, order, transactions, refused
// schemas, failed writes that change nothing, concurrent writers, dropped connections, and
// locations shown without their password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelPostgresCluster.h"
#include "support/ZelManagementObjects.h"

namespace zeltest {
namespace {

using namespace std::string_literals;
using nxzel::CZelException;
using nxzel::host::CZelObjectDatabaseOptions;
using nxzel::host::CZelObjectSummary;
using nxzel::host::isZelPostgresLocation;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelObjectDatabase;
using nxzel::host::openZelPostgresObjectDatabase;
using nxzel::host::zelPostgresLocationText;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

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

// Each test on a database of its own in the program's cluster.
class CZelPostgresObjectDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEL_NEED_POSTGRES();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = "t_"s + info->name();
        for (char& c : m_name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m_name = m_name.substr(0, 60);
        m_uri = zelPostgresCluster().database(m_name);
        ASSERT_FALSE(m_uri.empty());
    }

    std::unique_ptr<IZelObjectDatabase> open(const CZelObjectDatabaseOptions& options = {}) {
        return openZelPostgresObjectDatabase(m_uri, options);
    }
    std::string execute(const std::string& sql) const {
        return zelPostgresCluster().execute(m_name, sql);
    }
    // Ends every other connection to the test's database, as a server
    // restart or a network cut would.
    void dropConnections() const {
        EXPECT_EQ(execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                          "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
                  "");
    }
    // Makes every write of an attribute named "boom" fail on the server,
    // after the earlier statements of the same write have run.
    void injectFailure() const {
        ASSERT_EQ(execute("CREATE FUNCTION zel_test_boom() RETURNS trigger AS $$ BEGIN "
                          "IF NEW.name = 'boom'::bytea THEN RAISE EXCEPTION 'injected failure'; "
                          "END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
                          "CREATE TRIGGER zel_test_boom BEFORE INSERT ON zel_attribute "
                          "FOR EACH ROW EXECUTE FUNCTION zel_test_boom()"),
                  "");
    }

    // The first value that sql answers on the test's database, as text; ""
    // (and a failure) when the query fails.
    std::string value(const std::string& sql) const {
        PGconn* conn = PQconnectdb(m_uri.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        std::string text;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
            text = PQgetvalue(result, 0, 0);
        else
            ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
        PQclear(result);
        PQfinish(conn);
        return text;
    }
    // What sql answers once every other connection to the database has
    // ended (a connection's counts reach the server's statistics when it
    // ends).
    std::string settledValue(const std::string& sql) const {
        for (int i = 0; i < 200; ++i) {
            if (value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND pid <> pg_backend_pid()") == "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return value(sql);
    }
    // Sequential scans of the two tables so far.
    std::uint64_t sequentialScans() const {
        return std::stoull(
            settledValue("SELECT coalesce(sum(seq_scan), 0) FROM "
                         "pg_stat_user_tables WHERE relname IN ('zel_object', "
                         "'zel_attribute')"));
    }

    std::string m_name;
    std::string m_uri;
};

TEST_F(CZelPostgresObjectDatabaseTest, EveryByteSurvivesAndObjectsAreListedInByteOrder) {
    const std::vector<veskx::CObj> objects = {
        makeObject("User", "nul\0id"s, {{"name", "va\0lue"s}, {"ctl", "\x01\x1b[2m\t"}}),
        makeObject("User", "\xff\xfe not utf-8", {{"\x80", "\xc3\x28"}}),
        makeObject("Router", "o'neil\"%n%s'); DROP TABLE zel_object;--", {{"empty", ""}}),
        makeObject("Router", "bare", {}),
    };
    {
        const auto db = open();
        for (const veskx::CObj& object : objects)
            db->putObject(object);
    }
    const auto db = open();
    for (const veskx::CObj& object : objects) {
        SCOPED_TRACE(object.getId());
        EXPECT_EQ(db->findObject(object.getId()), object);
    }
    EXPECT_THAT(
        db->listObjects(),
        ElementsAre(CZelObjectSummary{"bare", "Router", 0},
                    CZelObjectSummary{"o'neil\"%n%s'); DROP TABLE zel_object;--", "Router", 1},
                    CZelObjectSummary{"nul\0id"s, "User", 2},
                    CZelObjectSummary{"\xff\xfe not utf-8", "User", 1}));
    EXPECT_EQ(db->readObjects("Router"), (std::vector<veskx::CObj>{objects[3], objects[2]}));
    EXPECT_EQ(db->findObject("nul"), std::nullopt);
}

TEST_F(CZelPostgresObjectDatabaseTest, PutReplacesWholeAndRemovalHonoursTheClass) {
    const auto db = open();
    db->putObject(makeObject("User", "u", {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    db->putObject(makeObject("Router", "u", {{"z", "9"}}));
    EXPECT_EQ(db->findObject("u"), makeObject("Router", "u", {{"z", "9"}}));
    EXPECT_FALSE(db->removeObject("u", "User"s));
    EXPECT_EQ(db->findObject("u"), makeObject("Router", "u", {{"z", "9"}}));
    EXPECT_TRUE(db->removeObject("u", "Router"s));
    EXPECT_FALSE(db->removeObject("u"));
    EXPECT_EQ(db->findObject("u"), std::nullopt);
    EXPECT_EQ(execute("DO $$ BEGIN IF (SELECT count(*) FROM zel_attribute) <> 0 THEN "
                      "RAISE EXCEPTION 'attribute rows left'; END IF; END $$"),
              "");
    EXPECT_EQ(
        failureOf([&] { db->putObject(makeObject("", "x", {})); }, nxzel::eZelInvalidArgument),
        "cannot store an object without class name in database \"" + db->location() + "\"");
}

TEST_F(CZelPostgresObjectDatabaseTest, TransactionsCommitTogetherOrNotAtAll) {
    const auto db = open();
    const auto other = open();
    db->begin();
    db->putObject(makeObject("User", "a", {{"n", "1"}}));
    db->putObject(makeObject("User", "b", {}));
    EXPECT_EQ(other->findObject("a"), std::nullopt) << "a write visible before commit";
    db->commit();
    EXPECT_EQ(other->listObjects().size(), 2u);
    db->begin();
    db->putObject(makeObject("User", "c", {}));
    EXPECT_TRUE(db->removeObject("a"));
    db->rollback();
    EXPECT_EQ(other->listObjects().size(), 2u);
    EXPECT_TRUE(other->findObject("a"));
    EXPECT_THAT(failureOf([&] { db->commit(); }), HasSubstr("no transaction is open"));
}

TEST_F(CZelPostgresObjectDatabaseTest, WriteThatFailsMidwayLeavesTheDatabaseAsItWas) {
    const auto db = open();
    db->putObject(makeObject("User", "kept", {{"n", "old"}}));
    injectFailure();
    const veskx::CObj boom = makeObject("User", "kept", {{"n", "new"}, {"boom", "x"}});
    // On its own: nothing of the write is there.
    EXPECT_THAT(failureOf([&] { db->putObject(boom); }), HasSubstr("injected failure"));
    EXPECT_EQ(db->findObject("kept"), makeObject("User", "kept", {{"n", "old"}}));
    // Inside a transaction: the earlier writes stay pending and commit.
    db->begin();
    db->putObject(makeObject("User", "before", {}));
    EXPECT_THAT(failureOf([&] { db->putObject(boom); }), HasSubstr("injected failure"));
    db->putObject(makeObject("User", "after", {}));
    db->commit();
    EXPECT_TRUE(db->findObject("before"));
    EXPECT_TRUE(db->findObject("after"));
    EXPECT_EQ(db->findObject("kept"), makeObject("User", "kept", {{"n", "old"}}));
}

// A transaction stored whole or not at all: its writes are not confirmed
// one by one, yet it reads what it wrote, others see it only at commit, and
// it ends as begin()'s does.
TEST_F(CZelPostgresObjectDatabaseTest, WholeTransactionReadsItsWritesAndCommitsTogether) {
    const auto db = open();
    const auto other = open();
    db->putObject(makeObject("User", "old", {{"n", "1"}, {"m", "2"}}));
    db->beginAllOrNothing();
    EXPECT_TRUE(db->inTransaction());
    for (int i = 0; i < 300; ++i)
        db->putObject(makeObject("User", "w" + std::to_string(i), {{"n", std::to_string(i)}}));
    db->putObject(makeObject("Router", "old", {{"k", "v"}}));
    // One identifier written twice in the transaction: the later write wins whole.
    db->putObject(makeObject("User", "twice", {{"a", "1"}, {"b", "2"}}));
    db->putObject(makeObject("Router", "twice", {{"c", "3"}}));
    EXPECT_EQ(db->findObject("w299"), makeObject("User", "w299", {{"n", "299"}}));
    EXPECT_EQ(other->findObject("w0"), std::nullopt) << "a write visible before commit";
    // Writes after a read go on in the same transaction.
    db->putObject(makeObject("User", "late", {}));
    EXPECT_TRUE(db->removeObject("w1"));
    db->commit();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(other->listObjects().size(), 302u);
    EXPECT_EQ(other->findObject("twice"), makeObject("Router", "twice", {{"c", "3"}}));
    EXPECT_EQ(other->findObject("old"), makeObject("Router", "old", {{"k", "v"}}));
    EXPECT_TRUE(other->findObject("late"));
    EXPECT_EQ(other->findObject("w1"), std::nullopt);

    db->beginAllOrNothing();
    for (int i = 0; i < 200; ++i)
        db->putObject(makeObject("User", "gone" + std::to_string(i), {}));
    db->rollback();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(other->listObjects().size(), 302u);
    EXPECT_THAT(failureOf([&] { db->commit(); }), HasSubstr("no transaction is open"));
}

// A write the server refuses, wherever it comes among the writes of a whole
// transaction: the next read and the commit name that object and no other,
// nothing of the transaction is stored, and the database takes writes again.
TEST_F(CZelPostgresObjectDatabaseTest, WholeTransactionNamesTheWriteThatFailedAndStoresNothing) {
    const auto db = open();
    const auto other = open();
    const veskx::CObj kept = makeObject("User", "kept", {{"n", "old"}});
    db->putObject(kept);
    injectFailure();
    struct CRow {
        int m_nFailing;
        int m_nWrites;
        bool m_bReadFirst;
    };
    const CRow rows[] = {
        {0, 1, false},       {0, 300, true},    {5, 10, true},     {63, 64, false},
        {64, 65, false},     {64, 300, true},   {130, 300, false}, {299, 300, true},
        {1000, 1001, false}, {255, 256, false}, {256, 600, true},  {511, 600, false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE("write " + std::to_string(row.m_nFailing) + " of " +
                     std::to_string(row.m_nWrites) + (row.m_bReadFirst ? ", read first" : ""));
        db->beginAllOrNothing();
        for (int i = 0; i < row.m_nWrites; ++i) {
            std::vector<std::pair<std::string, std::string>> attributes = {{"n", "new"}};
            if (i == row.m_nFailing)
                attributes.emplace_back("boom", "x");
            db->putObject(
                makeObject("User", i == 0 ? "kept" : "w" + std::to_string(i), attributes));
        }
        const std::string named = row.m_nFailing == 0
                                      ? "User \"kept\""
                                      : "User \"w" + std::to_string(row.m_nFailing) + "\"";
        if (row.m_bReadFirst) {
            const std::string read = failureOf([&] { db->findObject("kept"); });
            EXPECT_THAT(read, HasSubstr("cannot write " + named + " to database"));
            EXPECT_THAT(read, HasSubstr("injected failure"));
        }
        const std::string message = failureOf([&] { db->commit(); });
        EXPECT_THAT(message,
                    HasSubstr("cannot write " + named + " to database \"" + db->location() + "\""));
        EXPECT_THAT(message, HasSubstr("injected failure"));
        EXPECT_THAT(message, HasSubstr("nothing of the transaction is stored"));
        EXPECT_FALSE(db->inTransaction());
        EXPECT_EQ(other->listObjects(), std::vector<CZelObjectSummary>({{"kept", "User", 1}}));
        EXPECT_EQ(db->findObject("kept"), kept);
    }
    // The failed transaction's locks are gone: another connection writes
    // the objects at once, and the first takes writes again.
    CZelObjectDatabaseOptions shortWait;
    shortWait.m_busyTimeout = std::chrono::milliseconds(200);
    db->beginAllOrNothing();
    db->putObject(makeObject("User", "w5", {{"boom", "x"}}));
    EXPECT_THAT(failureOf([&] { db->listObjects(); }), HasSubstr("injected failure"));
    open(shortWait)->putObject(makeObject("User", "w5", {}));
    db->rollback();
    db->beginAllOrNothing();
    db->putObject(makeObject("User", "w6", {}));
    db->commit();
    EXPECT_EQ(other->listObjects().size(), 3u);
}

// The connection drops while a whole transaction's writes are in flight:
// the loss is reported (by a write or the commit), nothing of it is stored,
// and the next call connects again.
TEST_F(CZelPostgresObjectDatabaseTest, WholeTransactionWhoseConnectionDropsReportsItLost) {
    const auto db = open();
    db->beginAllOrNothing();
    for (int i = 0; i < 10; ++i)
        db->putObject(makeObject("User", "lost" + std::to_string(i), {}));
    dropConnections();
    std::string message;
    try {
        for (int i = 10; i < 300; ++i)
            db->putObject(makeObject("User", "lost" + std::to_string(i), {}));
        db->commit();
    } catch (const CZelException& e) {
        message = e.getMessage();
    }
    EXPECT_THAT(message, HasSubstr("was lost with the open transaction"));
    EXPECT_FALSE(db->inTransaction());
    db->rollback();
    db->beginAllOrNothing();
    db->putObject(makeObject("User", "after", {}));
    db->commit();
    EXPECT_EQ(open()->listObjects(), std::vector<CZelObjectSummary>({{"after", "User", 0}}));
}

// Every statement finds its rows through an index, however small the tables
// were when the server last analysed them: a plan made for a handful of rows
// and kept while a large put grows the tables would scan all of them for
// every batch, so that the put takes time that grows with the square of its
// size.
TEST_F(CZelPostgresObjectDatabaseTest, StatementsUseTheIndexesOfTablesAnalysedWhileSmall) {
    const auto fields = [](int i) {
        return std::vector<std::pair<std::string, std::string>>{
            {"name", "r" + std::to_string(i)},
            {"site", i % 2 == 0 ? "east" : "west"},
            {"a", "1"},
            {"b", "2"},
            {"c", "3"}};
    };
    const auto router = [&](int i) {
        return makeObject("Router", "r" + std::to_string(i), fields(i));
    };
    struct CRow {
        const char* m_what;
        std::function<void(IZelObjectDatabase&)> m_work;
    };
    const CRow rows[] = {
        {"a put of all or nothing",
         [&](IZelObjectDatabase& db) {
             db.beginAllOrNothing();
             for (int i = 0; i < 3000; ++i)
                 db.putObject(router(i));
             db.commit();
         }},
        {"a put that keeps going",
         [&](IZelObjectDatabase& db) {
             db.begin();
             for (int i = 0; i < 1500; ++i)
                 db.putObject(router(i));
             db.commit();
         }},
        {"writes and removals of their own",
         [&](IZelObjectDatabase& db) {
             for (int i = 0; i < 400; ++i)
                 db.putObject(router(i));
             for (int i = 0; i < 400; i += 2)
                 db.putObject(makeObject("Router", "r" + std::to_string(i), {}));
             for (int i = 0; i < 100; ++i)
                 EXPECT_TRUE(db.removeObject(
                     "r" + std::to_string(i),
                     i % 2 == 0 ? std::optional<std::string>("Router") : std::nullopt));
         }},
        {"reads",
         [&](IZelObjectDatabase& db) {
             db.beginAllOrNothing();
             for (int i = 0; i < 3000; ++i)
                 db.putObject(router(i));
             for (int i = 0; i < 100; ++i)
                 EXPECT_TRUE(db.findObject("r" + std::to_string(i)).has_value());
             nxzel::host::CZelObjectQuery query;
             query.m_className = "Router";
             query.m_where = {{"site", "east"}};
             query.m_nLimit = 10;
             EXPECT_EQ(db.countObjects(query), 10u);
             query.m_afterId = "r20";
             std::size_t read = 0;
             for (auto cursor = db.openObjectCursor(query); cursor->next();)
                 ++read;
             EXPECT_EQ(read, 10u);
             query.m_order = nxzel::host::EZelObjectOrder::eByClass;
             read = 0;
             for (auto cursor = db.openSummaryCursor(query); cursor->next();)
                 ++read;
             EXPECT_EQ(read, 10u);
             db.commit();
         }},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_what);
        {
            const auto db = open();
            ASSERT_EQ(execute("TRUNCATE zel_object, zel_attribute"), "");
            for (int i = 0; i < 5; ++i)
                db->putObject(router(100000 + i));
        }
        ASSERT_EQ(execute("ANALYZE zel_object, zel_attribute"), "");
        const std::uint64_t before = sequentialScans();
        {
            const auto db = open();
            row.m_work(*db);
        }
        EXPECT_EQ(sequentialScans(), before);
    }
}

// A commit that added or removed many objects has the server analyse both
// tables at once, so that the next reads are planned for what they hold; a
// smaller one leaves that to the server.
TEST_F(CZelPostgresObjectDatabaseTest, LargeCommitsHaveTheTablesAnalysed) {
    struct CRow {
        const char* m_what;
        int m_nFirst;
        int m_nCount;
        bool m_bRemove;
        int m_nAnalyses;
    };
    const CRow rows[] = {
        {"one object fewer than the threshold", 0, 9999, false, 0},
        {"replacements, which leave the number of rows as it was", 0, 10000, false, 0},
        {"as many new objects as the threshold", 10000, 10000, false, 1},
        {"as many removals", 0, 10000, true, 2},
    };
    const auto analyses = [this] {
        return std::stoi(
            settledValue("SELECT min(analyze_count) FROM pg_stat_user_tables "
                         "WHERE relname IN ('zel_object', 'zel_attribute')"));
    };
    open();  // lays the tables out
    ASSERT_EQ(execute("TRUNCATE zel_object, zel_attribute"), "");
    const int before = analyses();
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_what);
        {
            const auto db = open();
            db->beginAllOrNothing();
            for (int i = row.m_nFirst; i < row.m_nFirst + row.m_nCount; ++i) {
                if (row.m_bRemove)
                    db->removeObject("o" + std::to_string(i), std::nullopt);
                else
                    db->putObject(makeObject("User", "o" + std::to_string(i), {{"n", "1"}}));
            }
            db->commit();
        }
        EXPECT_EQ(analyses() - before, row.m_nAnalyses);
    }
    EXPECT_EQ(value("SELECT count(*) FROM zel_object"), "10000");
}

TEST_F(CZelPostgresObjectDatabaseTest, SchemasThatAreNotOursAreRefusedUntouched) {
    struct CRow {
        const char* m_szName;
        const char* m_szSql;
        const char* m_szMessage;
    };
    const CRow rows[] = {
        {"another program's tables",
         "CREATE TABLE notes (text text); INSERT INTO notes VALUES ('x')",
         "is not a management database"},
        {"a newer schema version",
         "CREATE TABLE zel_schema (application text, version integer);"
         "INSERT INTO zel_schema VALUES ('zel management objects', 2)",
         "of a newer schema version than 1"},
        {"another program's marker",
         "CREATE TABLE zel_schema (application text, version integer);"
         "INSERT INTO zel_schema VALUES ('something else', 1)",
         "is not a management database"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        ASSERT_EQ(execute("DROP SCHEMA public CASCADE; CREATE SCHEMA public"), "");
        ASSERT_EQ(execute(row.m_szSql), "");
        EXPECT_THAT(failureOf([&] { open(); }), HasSubstr(row.m_szMessage));
        // Nothing was laid out beside what was there.
        EXPECT_EQ(execute("DO $$ BEGIN IF to_regclass('zel_object') IS NOT NULL THEN "
                          "RAISE EXCEPTION 'laid out'; END IF; END $$"),
                  "");
    }
}

TEST_F(CZelPostgresObjectDatabaseTest, HostsOpeningAnEmptyDatabaseTogetherLayItOutOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            try {
                open()->putObject(makeObject("User", "u" + std::to_string(i), {}));
            } catch (const CZelException&) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(open()->listObjects().size(), 6u);
}

// Three connections replace one object over and over, each with attributes
// of its own (alone, in transactions, in whole transactions), while a fourth
// reads it: every read and the end state are one writer's object whole.
TEST_F(CZelPostgresObjectDatabaseTest, ConcurrentWritersOfOneObjectNeverMixTheirAttributes) {
    auto objectOf = [](const std::string& writer, int count) {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (int i = 0; i < count; ++i)
            attributes.emplace_back(writer + std::to_string(i), writer);
        return makeObject("User", "shared", attributes);
    };
    const veskx::CObj first = objectOf("a", 7);
    const veskx::CObj second = objectOf("b", 3);
    const veskx::CObj third = objectOf("c", 5);
    open()->putObject(first);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> errors{0};
    enum EMode { eAlone, eTransaction, eWhole };
    auto writer = [&](const veskx::CObj& object, EMode mode) {
        try {
            const auto db = open();
            for (int i = 0; i < 150; ++i) {
                if (mode == eWhole) {
                    db->beginAllOrNothing();
                    db->putObject(object);
                    db->putObject(makeObject("User", "side", {}));
                    db->commit();
                } else if (mode == eTransaction) {
                    db->begin();
                    db->putObject(object);
                    db->putObject(makeObject("User", "side", {}));
                    db->commit();
                } else {
                    db->putObject(object);
                }
            }
        } catch (const CZelException& e) {
            ADD_FAILURE() << e.getMessage();
            ++errors;
        }
    };
    std::thread reader([&] {
        const auto db = open();
        while (!done) {
            const auto seen = db->findObject("shared");
            if (!seen || (*seen != first && *seen != second && *seen != third))
                ++mixed;
            const auto all = db->readObjects("User");
            for (const veskx::CObj& object : all) {
                if (object.getId() == "shared" && object != first && object != second &&
                    object != third)
                    ++mixed;
            }
        }
    });
    std::thread a(writer, std::cref(first), eAlone);
    std::thread b(writer, std::cref(second), eTransaction);
    std::thread c(writer, std::cref(third), eWhole);
    a.join();
    b.join();
    c.join();
    done = true;
    reader.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(mixed, 0);
    const auto end = open()->findObject("shared");
    EXPECT_TRUE(end == first || end == second || end == third);
}

TEST_F(CZelPostgresObjectDatabaseTest, DroppedConnectionIsRedoneOnceOrReportsTheLostTransaction) {
    const auto db = open();
    db->putObject(makeObject("User", "a", {}));
    dropConnections();
    db->putObject(makeObject("User", "b", {}));
    dropConnections();
    EXPECT_EQ(db->listObjects().size(), 2u);

    db->begin();
    db->putObject(makeObject("User", "c", {}));
    dropConnections();
    EXPECT_THAT(failureOf([&] { db->putObject(makeObject("User", "d", {})); }),
                HasSubstr("was lost with the open transaction"));
    EXPECT_FALSE(db->inTransaction());
    db->rollback();
    db->begin();
    db->putObject(makeObject("User", "e", {}));
    db->commit();
    EXPECT_EQ(open()->listObjects().size(), 3u);
    EXPECT_EQ(db->findObject("c"), std::nullopt);
}

// A commit after the connection was lost with the transaction, whether the
// loss showed at a write or at a read: the transaction is said to be lost,
// not absent.
TEST_F(CZelPostgresObjectDatabaseTest, CommitAfterTheConnectionWasLostSaysTheTransactionWasLost) {
    const auto db = open();
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "beginAllOrNothing" : "begin");
        if (whole)
            db->beginAllOrNothing();
        else
            db->begin();
        db->putObject(makeObject("User", "gone", {}));
        dropConnections();
        if (whole)
            EXPECT_THAT(failureOf([&] { db->findObject("gone"); }),
                        HasSubstr("was lost with the open transaction"));
        else
            EXPECT_THAT(failureOf([&] { db->putObject(makeObject("User", "d", {})); }),
                        HasSubstr("was lost with the open transaction"));
        EXPECT_THAT(failureOf([&] { db->commit(); }),
                    HasSubstr("was lost with the open transaction"));
        EXPECT_FALSE(db->inTransaction());
        EXPECT_EQ(db->findObject("gone"), std::nullopt);
    }
}

// The server ends the session in answer to a write's COMMIT (as a restart
// does): the write may or may not be stored, and says so; a write that the
// server refused before its COMMIT is known not to be stored.
TEST_F(CZelPostgresObjectDatabaseTest, WriteWhoseCommitIsNeverAnsweredMayOrMayNotBeStored) {
    const auto db = open();
    db->putObject(makeObject("User", "cut-me", {{"n", "old"}}));
    ASSERT_EQ(execute("CREATE FUNCTION zel_test_cut() RETURNS trigger AS $$ BEGIN "
                      "IF OLD.id = 'cut-me'::bytea THEN "
                      "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); "
                      "END IF; RETURN NULL; END $$ LANGUAGE plpgsql; "
                      "CREATE CONSTRAINT TRIGGER zel_test_cut AFTER UPDATE OR DELETE ON zel_object "
                      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION zel_test_cut()"),
              "");
    injectFailure();
    struct CRow {
        const char* m_szWhat;
        std::function<void()> m_write;
        bool m_bUnknown;
    };
    const CRow rows[] = {
        {"put",
         [&] {
             db->putObject(makeObject("User", "cut-me", {{"n", "new"}}));
         },
         true},
        {"removal", [&] { db->removeObject("cut-me"); }, true},
        {"put refused before its commit",
         [&] {
             db->putObject(makeObject("User", "cut-me", {{"boom", "x"}}));
         },
         false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szWhat);
        const std::string message = failureOf(row.m_write);
        EXPECT_EQ(db->lastWriteOutcomeUnknown(), row.m_bUnknown) << message;
        if (row.m_bUnknown)
            EXPECT_THAT(message, HasSubstr("may or may not be stored"));
        else
            EXPECT_THAT(message, AllOf(HasSubstr("injected failure"),
                                       Not(HasSubstr("may or may not be stored"))));
        EXPECT_EQ(db->findObject("cut-me"), makeObject("User", "cut-me", {{"n", "old"}}));
    }
    db->putObject(makeObject("User", "other", {}));
    EXPECT_FALSE(db->lastWriteOutcomeUnknown());
}

TEST_F(CZelPostgresObjectDatabaseTest, WriteWaitingLongerThanTheTimeoutFailsAndChangesNothing) {
    const auto holder = open();
    holder->putObject(makeObject("User", "x", {{"n", "1"}}));
    holder->begin();
    holder->putObject(makeObject("User", "x", {{"n", "2"}}));
    CZelObjectDatabaseOptions shortWait;
    shortWait.m_busyTimeout = std::chrono::milliseconds(200);
    const auto waiter = open(shortWait);
    EXPECT_THAT(failureOf([&] {
                    waiter->putObject(makeObject("User", "x", {{"n", "3"}}));
                }),
                HasSubstr("lock timeout"));
    holder->rollback();
    EXPECT_EQ(waiter->findObject("x"), makeObject("User", "x", {{"n", "1"}}));
}

// Needs no server: which texts select PostgreSQL, and how a location is shown.
TEST(CZelPostgresLocationTest, LocationsSelectTheEngineAndAreShownWithoutPassword) {
    struct CRow {
        std::string m_location;
        bool m_bPostgres;
        std::string m_shown;
    };
    const CRow rows[] = {
        {"postgresql://u:secret@db.example/zel", true, "postgresql://u@db.example/zel"},
        {"postgres://u:secret@h1,h2:5433/zel?sslmode=require", true,
         "postgres://u@h1,h2:5433/zel?sslmode=require"},
        {"postgresql://u@[::1]:5433/zel", true, "postgresql://u@[::1]:5433/zel"},
        {"postgresql:///zel?host=/run/pg&password=secret&user=u", true,
         "postgresql://u@/zel?host=/run/pg"},
        {"postgresql://u@/zel?password=secret", true, "postgresql://u@/zel"},
        // libpq ends the user part at the first '@', not at a '?'.
        {"postgresql://zel:a?b-secret@db.example/zel", true, "postgresql://zel@db.example/zel"},
        // libpq decodes a percent-encoded keyword, and knows sslpassword.
        {"postgresql://u@db/zel?pass%77ord=secret&sslpassword=secret2&sslmode=verify-full", true,
         "postgresql://u@db/zel?sslmode=verify-full"},
        {"postgresql://u@db/zel?%70assword=secret", true, "postgresql://u@db/zel"},
        {"postgresql://u%40corp@db/my%2Fzel?application_name=a%26b", true,
         "postgresql://u%40corp@db/my%2Fzel?application_name=a%26b"},
        // What libpq would not read back from the authority goes to the query.
        {"postgres://db/zel?user=&password=secret", true, "postgres://db/zel?user="},
        {"postgresql://u:secret@/zel?host=h1,h2", true, "postgresql://u@/zel?host=h1,h2"},
        {"host=/run/pg dbname=zel password=secret", true, "dbname=zel host=/run/pg"},
        {"password = 'se cr\\'et' host=/run/pg", true, "host=/run/pg"},
        {"dbname=zel password=secret user=u sslpassword='x y secret'", true, "user=u dbname=zel"},
        {"host=/run/pg application_name='my app\\'s'", true,
         "host=/run/pg application_name='my app\\'s'"},
        // libpq cannot parse these ('' is no escape in a keyword string): they
        // are cut before the password instead of read in another way.
        {"host=/run/pg user=u password='it''s secret'", true, "host=/run/pg user=u ..."},
        {"password='it''s secret' host=/run/pg", true, "..."},
        {"postgresql://u:secret@db/zel?x=%ZZsecret", true, "postgresql://..."},
        {"postgresql://u:se@cret9@localhost/db", true, "postgresql://..."},
        {"objects.db", false, ""},
        {"/var/lib/zel/a=b.db", false, ""},
        {"a=b.db", false, ""},
        {"postgresql.db", false, ""},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_location);
        EXPECT_EQ(isZelPostgresLocation(row.m_location), row.m_bPostgres);
        if (row.m_bPostgres) {
            EXPECT_EQ(zelPostgresLocationText(row.m_location), row.m_shown);
            EXPECT_THAT(zelPostgresLocationText(row.m_location), Not(HasSubstr("secret")));
            // What is shown is shown again as it stands.
            EXPECT_EQ(zelPostgresLocationText(row.m_shown), row.m_shown);
        }
    }
    // Locations that cannot be opened: the message says why, and shows no
    // part of the password ("secret", "cret9"), libpq's own messages included.
    struct CFailure {
        std::string m_location;
        std::string m_why;
    };
    const CFailure failures[] = {
        {"postgresql://u:secret@/db?host=/nonexistent", "/nonexistent"},
        {"host=/nonexistent dbname=db user=u password=secret", "/nonexistent"},
        {"host=/nonexistent user=u password='it''s secret'", "libpq cannot parse it"},
        {"postgresql://u:se%ZZcret@localhost/db?host=/nonexistent", "libpq cannot parse it"},
        {"postgresql://zel:a?b-secret@/db?host=/nonexistent", "/nonexistent"},
        {"postgresql://u@/db?host=/nonexistent&pass%77ord=secret", "/nonexistent"},
        {"postgresql://u:se@cret9@localhost/db?host=/nonexistent", "more than one '@'"},
        {"PostgreSQL://u:secret@localhost/db", "in lower case"},
        {"mysql://u:secret@localhost/db", "neither a file nor a PostgreSQL server"},
        // A keyword string that libpq does not take is no file name either:
        // no file is made under a name that holds the password.
        {"Host=localhost dbname=db password=secret", "\"Host\" is no keyword libpq knows"},
        {"dbnam=db host=localhost password=secret", "\"dbnam\" is no keyword libpq knows"},
    };
    for (const CFailure& row : failures) {
        SCOPED_TRACE(row.m_location);
        const std::string message = failureOf([&] { openZelObjectDatabase(row.m_location); });
        EXPECT_THAT(message, HasSubstr(row.m_why));
        EXPECT_THAT(message, Not(HasSubstr("cret")));
    }
}

}  // namespace
}  // namespace zeltest
