// The object service on a kept database connection, on both engines: one open for many calls, the
// databases that puts make and remove, reads that make nothing, dry runs, failed transactions,
// listings held open, files replaced, lock waits, and PostgreSQL connections lost between and
// during calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelDatabaseConnection.h"
#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectService.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using namespace nxzel::host;
using ::testing::HasSubstr;

// Counts what the connection tells; any thread.
class CCountingObserver : public IZelDatabaseObserver {
  public:
    void transactionEnded(bool committed) noexcept override {
        ++(committed ? m_nCommits : m_nRollbacks);
    }
    void lockWaited(bool started, std::chrono::nanoseconds paused) noexcept override {
        if (started)
            ++m_nLockWaits;
        m_nPausedNanoseconds += paused.count();
    }
    void connectionOpened() noexcept override { ++m_nOpened; }
    void connectionClosed() noexcept override { ++m_nClosed; }
    void reconnected() noexcept override { ++m_nReconnects; }

    std::atomic<int> m_nCommits{0};
    std::atomic<int> m_nRollbacks{0};
    std::atomic<int> m_nLockWaits{0};
    std::atomic<long long> m_nPausedNanoseconds{0};
    std::atomic<int> m_nOpened{0};
    std::atomic<int> m_nClosed{0};
    std::atomic<int> m_nReconnects{0};
};

// A document of Router objects, one per identifier.
std::string routers(const std::vector<std::string>& ids, const std::string& name = "x") {
    std::string text = "<objects>\n";
    for (const std::string& id : ids)
        text += "<object class=\"Router\"><meta name=\"id\">" + id +
                "</meta><field name=\"name\">" + name + "</field></object>\n";
    return text + "</objects>\n";
}

// A document whose second object is of a class the built-in schema does not
// know: an all-or-nothing put of it stores nothing.
std::string refusedAfter(const std::string& id) {
    return "<objects>\n<object class=\"Router\"><meta name=\"id\">" + id +
           "</meta></object>\n<object class=\"Widget\"><meta name=\"id\">w1</meta></object>\n"
           "</objects>\n";
}

// A service, a kept connection with its counts, and the database of one
// engine (a file in a scratch folder, or a database of the tests' cluster
// without tables yet).
class CConnectionFixture : public ::testing::Test {
  protected:
    explicit CConnectionFixture(EZelDatabaseEngine engine) : m_engine(engine) {}
    void SetUp() override {
        if (postgres())
            ZEL_NEED_POSTGRES();
        m_location = zelDatabaseLocation(m_engine, m_scratch, "objects.db");
        ASSERT_FALSE(m_location.empty());
    }
    bool postgres() const { return m_engine == EZelDatabaseEngine::ePostgresql; }

    // The settings of a call through the kept connection (or, without
    // kept, of a call with a connection of its own: another worker).
    CZelServiceSettings settings(bool kept = true) {
        CZelServiceSettings settings;
        settings.m_database = m_location;
        settings.m_databaseOptions.m_notice = [](const std::string&) {};
        settings.m_databaseOptions.m_busyTimeout = std::chrono::milliseconds(5000);
        settings.m_pConnection = kept ? &m_connection : nullptr;
        return settings;
    }
    CZelPutResult put(const std::string& document, bool kept = true, CZelPutOptions options = {}) {
        IZelObjectObserver quiet;
        return m_service.put(settings(kept), CZelPutSource::text(document, "body"), options, quiet);
    }
    // The objects stored, as another connection counts them.
    std::uint64_t storedCount() { return m_service.count(settings(false), {}); }
    static EZelServiceFailure kindOf(const std::function<void()>& call,
                                     std::string* message = nullptr) {
        try {
            call();
        } catch (const CZelServiceError& e) {
            if (message)
                *message = e.what();
            return e.kind();
        }
        ADD_FAILURE() << "no CZelServiceError";
        return EZelServiceFailure::eInternal;
    }
    // Runs sql on the test's PostgreSQL database from a connection of its own.
    void execute(const std::string& sql) {
        EXPECT_EQ(zelPostgresCluster().execute(zelTestDatabaseName("objects.db"), sql), "");
    }
    // Waits (at most 10 s) until some other connection of the database
    // matches condition (SQL over pg_stat_activity), or, with none, until no
    // other connection does. The activity is read anew at each look: a
    // transaction otherwise sees the one it read first.
    void awaitBackends(const std::string& condition, bool some) {
        execute("DO $$ BEGIN FOR i IN 1..400 LOOP PERFORM pg_stat_clear_snapshot(); IF " +
                std::string(some ? "" : "NOT ") + "EXISTS (SELECT 1 " + others() + " AND (" +
                condition +
                ")) THEN RETURN; END IF; PERFORM pg_sleep(0.025); END LOOP; "
                "RAISE EXCEPTION 'the connections did not " +
                std::string(some ? "come" : "go") + "'; END $$");
    }
    // Ends every other connection of the database that matches condition,
    // once there is one, and waits until they are gone.
    void terminateBackends(const std::string& condition = "true") {
        awaitBackends(condition, true);
        execute("SELECT pg_terminate_backend(pid) " + others() + " AND (" + condition + ")");
        awaitBackends(condition, false);
    }
    static std::string others() {
        return "FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
               "pg_backend_pid() AND backend_type = 'client backend'";
    }

    const EZelDatabaseEngine m_engine;
    CZelScratchFolder m_scratch;
    std::string m_location;
    CCountingObserver m_observer;
    CZelDatabaseConnection m_connection{&m_observer};
    CZelObjectService m_service{kModulePath};
};

class CZelDatabaseConnectionTest : public CConnectionFixture,
                                   public ::testing::WithParamInterface<EZelDatabaseEngine> {
  protected:
    CZelDatabaseConnectionTest() : CConnectionFixture(GetParam()) {}
};

class CZelSqliteConnectionTest : public CConnectionFixture {
  protected:
    CZelSqliteConnectionTest() : CConnectionFixture(EZelDatabaseEngine::eSqlite) {}
};

class CZelPostgresConnectionTest : public CConnectionFixture {
  protected:
    CZelPostgresConnectionTest() : CConnectionFixture(EZelDatabaseEngine::ePostgresql) {}
};

TEST_P(CZelDatabaseConnectionTest, EveryCallOfTheCallerUsesTheOneConnectionItOpened) {
    put(routers({"r1", "r2"}));
    EXPECT_TRUE(m_connection.isOpen());
    EXPECT_EQ(m_service.getObject(settings(), "r1", std::nullopt).getId(), "r1");
    EXPECT_EQ(m_service.listPage(settings(), {}).size(), 2U);
    EXPECT_EQ(m_service.count(settings(), {}), 2U);
    EXPECT_EQ(m_service.describe(settings()).m_nObjects, 2U);
    EXPECT_EQ(m_service.remove(settings(), {"r2"}, std::nullopt), 1U);
    std::ostringstream out;
    IZelObjectObserver quiet;
    m_service.get(settings(), {}, out, "out", quiet);
    EXPECT_THAT(out.str(), HasSubstr("r1"));
    EXPECT_EQ(m_observer.m_nOpened, 1);
    EXPECT_EQ(m_observer.m_nClosed, 0);
    EXPECT_EQ(m_observer.m_nReconnects, 0);
    // The put and the delete, each one transaction.
    EXPECT_EQ(m_observer.m_nCommits, 2);
    EXPECT_EQ(m_observer.m_nRollbacks, 0);
    m_connection.close();
    EXPECT_FALSE(m_connection.isOpen());
    EXPECT_EQ(m_observer.m_nClosed, 1);
}

TEST_P(CZelDatabaseConnectionTest,
       AFailedTransactionIsRolledBackAndTheConnectionServesTheNextCall) {
    put(routers({"r1"}));
    EXPECT_EQ(kindOf([&] { put(refusedAfter("n1")); }), EZelServiceFailure::eBadInput);
    EXPECT_EQ(kindOf([&] {
                  m_service.remove(settings(), {"r1", "gone"}, std::nullopt);
              }),
              EZelServiceFailure::eNotFound);
    EXPECT_EQ(m_observer.m_nRollbacks, 2);
    // Nothing of either is stored, and the connection is not left in a
    // transaction: another connection's write does not wait for it.
    EXPECT_EQ(storedCount(), 1U);
    put(routers({"r2"}), false);
    put(routers({"r3"}));
    EXPECT_EQ(storedCount(), 3U);
    EXPECT_EQ(m_observer.m_nOpened, 1);
}

TEST_P(CZelDatabaseConnectionTest, ReadsMakeNothingAndSeeADatabaseThatAnotherConnectionMadeLater) {
    if (!postgres())
        std::filesystem::remove(m_location);
    for (const std::function<void()>& read : std::vector<std::function<void()>>{
             [&] { m_service.describe(settings()); },
             [&] { (void)m_service.getObject(settings(), "r1", std::nullopt); },
             [&] { (void)m_service.listPage(settings(), {}); },
             [&] { (void)m_service.remove(settings(), {"r1"}, std::nullopt); }}) {
        EXPECT_EQ(kindOf(read), EZelServiceFailure::eNotFound);
        EXPECT_FALSE(m_connection.isOpen());
    }
    if (!postgres()) {
        EXPECT_FALSE(std::filesystem::exists(m_location));
        // An empty file reads as holding nothing, and is not kept as such.
        std::ofstream{m_location};
        EXPECT_EQ(m_service.describe(settings()).m_nLayoutVersion, 0);
    }
    put(routers({"r1"}), false);
    EXPECT_EQ(m_service.describe(settings()).m_nObjects, 1U);
    EXPECT_EQ(m_service.getObject(settings(), "r1", std::nullopt).getId(), "r1");
    // A write after those reads, which opened the database for reading only.
    put(routers({"r2"}));
    EXPECT_EQ(storedCount(), 2U);
}

TEST_F(CZelSqliteConnectionTest, APutThatStoresNothingRemovesOnlyTheDatabaseItMade) {
    std::filesystem::remove(m_location);
    EXPECT_EQ(kindOf([&] { put(refusedAfter("n1")); }), EZelServiceFailure::eBadInput);
    EXPECT_FALSE(std::filesystem::exists(m_location));
    EXPECT_FALSE(m_connection.isOpen());
    // The next put makes it again, through a connection opened anew.
    put(routers({"r1"}));
    EXPECT_TRUE(std::filesystem::exists(m_location));
    EXPECT_EQ(m_service.getObject(settings(), "r1", std::nullopt).getId(), "r1");
    // Emptied, it is still the database that an earlier call made: a put
    // that fails now leaves it.
    m_service.remove(settings(), {"r1"}, std::nullopt);
    EXPECT_EQ(kindOf([&] { put(refusedAfter("n1")); }), EZelServiceFailure::eBadInput);
    EXPECT_TRUE(std::filesystem::exists(m_location));
    put(routers({"r2"}));
    EXPECT_EQ(storedCount(), 1U);
}

TEST_P(CZelDatabaseConnectionTest, ADryRunStoresNothingAndKeepsNoScratchDatabase) {
    if (!postgres())
        std::filesystem::remove(m_location);
    CZelPutOptions dryRun;
    dryRun.m_bDryRun = true;
    EXPECT_EQ(put(routers({"r1", "r2"}), true, dryRun).m_nStored, 2U);
    EXPECT_FALSE(m_connection.isOpen());
    if (!postgres()) {
        EXPECT_FALSE(std::filesystem::exists(m_location));
    }
    put(routers({"r1"}));
    EXPECT_EQ(put(routers({"r3"}), true, dryRun).m_nStored, 1U);
    EXPECT_EQ(storedCount(), 1U);
    EXPECT_EQ(m_observer.m_nOpened, 1);
}

TEST_P(CZelDatabaseConnectionTest, AListingHoldsItsConnectionWhileOtherCallsGoOn) {
    put(routers({"r1", "r2", "r3"}));
    CZelSummaryListing listing = m_service.list(settings(), {});
    ASSERT_TRUE(listing.next());
    // While the listing reads, a write and a read of the same caller work
    // (on a database of their own), and the listing reads on.
    put(routers({"r4"}));
    EXPECT_EQ(m_service.getObject(settings(), "r4", std::nullopt).getId(), "r4");
    std::size_t rest = 0;
    while (listing.next())
        ++rest;
    EXPECT_GE(rest, 2U);
    put(routers({"r5"}));
    EXPECT_EQ(storedCount(), 5U);
    EXPECT_EQ(m_observer.m_nOpened, 1);
}

TEST_F(CZelSqliteConnectionTest, AFileReplacedUnderTheConnectionIsOpenedAnew) {
    put(routers({"r1"}));
    ASSERT_TRUE(m_connection.isOpen());
    // Another database takes the file's name.
    const std::string other = m_scratch.file("other.db");
    {
        CZelServiceSettings elsewhere = settings(false);
        elsewhere.m_database = other;
        IZelObjectObserver quiet;
        m_service.put(elsewhere, CZelPutSource::text(routers({"u9"}), "body"), {}, quiet);
    }
    std::filesystem::rename(other, m_location);
    EXPECT_EQ(m_service.getObject(settings(), "u9", std::nullopt).getId(), "u9");
    EXPECT_EQ(kindOf([&] { (void)m_service.getObject(settings(), "r1", std::nullopt); }),
              EZelServiceFailure::eNotFound);
    EXPECT_EQ(m_observer.m_nReconnects, 1);
    // Removed: a read finds nothing there, and makes nothing.
    std::filesystem::remove(m_location);
    EXPECT_EQ(kindOf([&] { m_service.describe(settings()); }), EZelServiceFailure::eNotFound);
    EXPECT_FALSE(std::filesystem::exists(m_location));
}

TEST_F(CZelSqliteConnectionTest, AWriteThatWaitsForAnotherConnectionsLockIsCountedAndLands) {
    put(routers({"r1"}));
    // Another connection holds the write lock for a moment.
    CZelObjectDatabaseOptions options;
    options.m_open = EZelDatabaseOpen::eExisting;
    const std::unique_ptr<IZelObjectDatabase> holder = openZelObjectDatabase(m_location, options);
    holder->begin();
    holder->putObject(veskx::CObj("Router", "h1"));
    // Released once the put has waited for it a while (at most 10 s).
    std::thread release([&] {
        for (int i = 0; i < 1000 && m_observer.m_nLockWaits == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder->commit();
    });
    put(routers({"r2"}));
    release.join();
    EXPECT_EQ(storedCount(), 3U);
    EXPECT_GE(m_observer.m_nLockWaits, 1);
    EXPECT_GE(m_observer.m_nPausedNanoseconds, 100'000'000LL);
}

TEST_F(CZelPostgresConnectionTest, AConnectionEndedBetweenCallsIsMadeAnewForTheNextCall) {
    put(routers({"r1"}));
    // Each call is the first after the server ended the connection: a read,
    // a keep-going put (whose writes are each a transaction of their own)
    // and a delete.
    CZelPutOptions keepGoing;
    keepGoing.m_bKeepGoing = true;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get", [&] { EXPECT_EQ(m_service.getObject(settings(), "r1", {}).getId(), "r1"); }},
        {"keep-going put", [&] { EXPECT_EQ(put(routers({"r2"}), true, keepGoing).m_nStored, 1U); }},
        {"delete", [&] { EXPECT_EQ(m_service.remove(settings(), {"r2"}, std::nullopt), 1U); }},
    };
    int reconnects = 0;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        terminateBackends();
        call();
        EXPECT_EQ(m_observer.m_nReconnects, ++reconnects);
    }
    EXPECT_EQ(storedCount(), 1U);
}

TEST_F(CZelPostgresConnectionTest, AConnectionLostInATransactionFailsThatCallAlone) {
    put(routers({"r1"}));
    // Another connection holds r1's row, so that the put waits inside its
    // transaction until its connection is ended.
    CZelObjectDatabaseOptions options;
    options.m_open = EZelDatabaseOpen::eExisting;
    const std::unique_ptr<IZelObjectDatabase> holder = openZelObjectDatabase(m_location, options);
    holder->begin();
    holder->putObject(veskx::CObj("Router", "r1"));
    std::string message;
    std::thread writer([&] {
        message.clear();
        EXPECT_EQ(kindOf(
                      [&] {
                          put(routers({"n1", "r1"}, "new"));
                      },
                      &message),
                  EZelServiceFailure::eStoreFailure);
    });
    terminateBackends("wait_event_type = 'Lock'");
    writer.join();
    EXPECT_THAT(message, HasSubstr("lost"));
    holder->rollback();
    EXPECT_EQ(storedCount(), 1U);
    EXPECT_EQ(m_observer.m_nRollbacks, 1);
    // The next calls reconnect: a keep-going put too, whose writes are each
    // a transaction of their own and so never open one that would clear
    // what the lost one left.
    CZelPutOptions keepGoing;
    keepGoing.m_bKeepGoing = true;
    EXPECT_EQ(put(routers({"n2"}), true, keepGoing).m_nStored, 1U);
    put(routers({"n3"}));
    EXPECT_EQ(storedCount(), 3U);
    EXPECT_GE(m_observer.m_nReconnects, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, CZelDatabaseConnectionTest,
                         ::testing::ValuesIn(kZelDatabaseEngines), zelEngineName);

}  // namespace
}  // namespace zeltest
