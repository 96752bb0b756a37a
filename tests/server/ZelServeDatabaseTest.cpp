// zelhost serve's database connections, one per worker: PostgreSQL connections ended by the server
// between and during requests, SQLite writers waiting for a lock, and the database metrics.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZelServeTestSupport.h"
#include "host/CZelObjectDatabaseOpen.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;

// The value of the metric line "NAME VALUE" (labels in name), or -1 when
// there is none.
double metricValue(const std::string& exposition, const std::string& name) {
    const std::string start = name + " ";
    for (std::size_t at = 0; at < exposition.size();) {
        const std::size_t end = exposition.find('\n', at);
        const std::string line = exposition.substr(at, end - at);
        if (line.rfind(start, 0) == 0)
            return std::strtod(line.c_str() + start.size(), nullptr);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return -1;
}

std::string router(const std::string& name) {
    return R"({"class":"Router","attributes":[{"name":"name","value":")" + name + R"("}]})";
}

// A server on the Unix socket with workers worker threads (two by default),
// on a database of one engine that holds r1.
class ZelServeDatabaseTest : public CZelServerTest {
  protected:
    void start(EZelDatabaseEngine engine, const std::string& workers = "2") {
        m_database = zelDatabaseLocation(engine, m_scratch, "objects.db");
        ASSERT_FALSE(m_database.empty());
        m_socket = m_scratch.file("run/zelhost.sock");
        m_server =
            serve({"--db", m_database, "--listen", "unix:" + m_socket, "--workers", workers}, 1);
        ASSERT_TRUE(m_server->ready(1)) << m_server->standardError();
        ASSERT_EQ(put("r1").m_nStatus, 201);
    }
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
        }
    }

    CZelHttpAnswer request(http::verb method, const std::string& target,
                           const std::string& body = {},
                           const std::string& type = "application/json") const {
        return zelHttpRequest(unixDoor(m_socket), method, target, {{"Content-Type", type}}, body);
    }
    CZelHttpAnswer put(const std::string& id, const std::string& name = "x") const {
        return request(http::verb::put, "/v1/objects/" + id, router(name));
    }
    double metric(const std::string& name) const {
        return metricValue(request(http::verb::get, "/metrics").m_body, name);
    }
    // A database of the test's own on the server's database, opened to
    // write.
    std::unique_ptr<nxzel::host::IZelObjectDatabase> openOwn() const {
        nxzel::host::CZelObjectDatabaseOptions options;
        options.m_open = nxzel::host::EZelDatabaseOpen::eExisting;
        return nxzel::host::openZelObjectDatabase(m_database, options);
    }

    // Runs sql on the test's PostgreSQL database from a connection of its own.
    static void execute(const std::string& sql) {
        EXPECT_EQ(zelPostgresCluster().execute(zelTestDatabaseName("objects.db"), sql), "");
    }
    static std::string others(const std::string& condition) {
        return "FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
               "pg_backend_pid() AND backend_type = 'client backend' AND (" +
               condition + ")";
    }
    // Waits (at most 10 s) until some other connection matches condition, or
    // with none, until none does. The activity is read anew at each look: a transaction
    // otherwise sees the one it read first.
    static void awaitBackends(const std::string& condition, bool some) {
        execute("DO $$ BEGIN FOR i IN 1..400 LOOP PERFORM pg_stat_clear_snapshot(); IF " +
                std::string(some ? "" : "NOT ") + "EXISTS (SELECT 1 " + others(condition) +
                ") THEN RETURN; END IF; PERFORM pg_sleep(0.025); END LOOP; "
                "RAISE EXCEPTION 'the connections did not " +
                std::string(some ? "come" : "go") + "'; END $$");
    }
    // Ends the other connections that match condition once there is one, and
    // waits until they are gone.
    static void terminateBackends(const std::string& condition) {
        awaitBackends(condition, true);
        execute("SELECT pg_terminate_backend(pid) " + others(condition));
        awaitBackends(condition, false);
    }

    std::string m_database;
    std::string m_socket;
    std::unique_ptr<CZelServedProcess> m_server;
};

TEST_F(ZelServeDatabaseTest, PostgresConnectionsEndedBetweenRequestsAreMadeAnew) {
    ZEL_NEED_POSTGRES();
    start(EZelDatabaseEngine::ePostgresql);
    // Enough requests that both workers hold their connection.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(request(http::verb::get, "/v1/objects/r1").m_nStatus, 200);
    EXPECT_GE(metric("zelhost_database_connections"), 1);
    EXPECT_LE(metric("zelhost_database_connections"), 2);
    EXPECT_EQ(metric("zelhost_database_reconnects_total"), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        terminateBackends("true");
        for (int i = 0; i < 4; ++i) {
            const CZelHttpAnswer answer = request(http::verb::get, "/v1/objects/r1");
            EXPECT_EQ(answer.m_nStatus, 200) << answer.m_body;
        }
        const CZelHttpAnswer stored = put("p" + std::to_string(round));
        EXPECT_EQ(stored.m_nStatus, 201) << stored.m_body;
    }
    EXPECT_GE(metric("zelhost_database_reconnects_total"), 2);
    EXPECT_LE(metric("zelhost_database_connections"), 2);
    EXPECT_GE(metric("zelhost_database_transactions_total{result=\"commit\"}"), 3);
}

TEST_F(ZelServeDatabaseTest, APostgresConnectionLostInATransactionIsAnswered503AndStoresNothing) {
    ZEL_NEED_POSTGRES();
    start(EZelDatabaseEngine::ePostgresql);
    // The test holds r1's row, so that an import of n1 and r1 waits inside
    // its transaction until its connection is ended.
    const std::unique_ptr<nxzel::host::IZelObjectDatabase> holder = openOwn();
    holder->begin();
    holder->putObject(veskx::CObj("Router", "r1"));
    const std::string document =
        "<objects><object class=\"Router\"><meta name=\"id\">n1</meta></object>"
        "<object class=\"Router\"><meta name=\"id\">r1</meta></object></objects>";
    CZelHttpAnswer imported;
    std::thread importer(
        [&] { imported = request(http::verb::post, "/v1/import", document, "application/xml"); });
    terminateBackends("wait_event_type = 'Lock'");
    importer.join();
    holder->rollback();
    EXPECT_EQ(imported.m_nStatus, 503) << imported.m_body;
    EXPECT_EQ(imported.header("Retry-After"), "1");
    EXPECT_THAT(jsonOf(imported.m_body)["error"]["text"].get<std::string>(), HasSubstr("lost"));
    EXPECT_EQ(request(http::verb::get, "/v1/objects/n1").m_nStatus, 404);
    EXPECT_GE(metric("zelhost_database_transactions_total{result=\"rollback\"}"), 1);
    // The worker's next requests work on a connection made anew.
    for (int i = 0; i < 4; ++i) {
        const CZelHttpAnswer answer = put("n" + std::to_string(i + 2));
        EXPECT_EQ(answer.m_nStatus, 201) << answer.m_body;
    }
}

TEST_F(ZelServeDatabaseTest, SqliteWritersWaitForTheLockAndBothWritesLand) {
    // Two workers write while the third answers /metrics.
    start(EZelDatabaseEngine::eSqlite, "3");
    EXPECT_EQ(metric("zelhost_database_lock_waits_total"), 0);
    // The test holds the write lock while two workers write at once.
    const std::unique_ptr<nxzel::host::IZelObjectDatabase> holder = openOwn();
    holder->begin();
    holder->putObject(veskx::CObj("Router", "h1"));
    std::vector<CZelHttpAnswer> answers(2);
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < answers.size(); ++i)
        writers.emplace_back([&, i] { answers[i] = put("w" + std::to_string(i)); });
    // Released once both have waited for it (at most 10 s).
    for (int i = 0; i < 100 && metric("zelhost_database_lock_waits_total") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder->commit();
    for (std::thread& writer : writers)
        writer.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE("w" + std::to_string(i));
        EXPECT_EQ(answers[i].m_nStatus, 201) << answers[i].m_body;
        EXPECT_EQ(request(http::verb::get, "/v1/objects/w" + std::to_string(i)).m_nStatus, 200);
    }
    EXPECT_GE(metric("zelhost_database_lock_waits_total"), 2);
    EXPECT_GT(metric("zelhost_database_lock_wait_seconds_total"), 0.1);
    EXPECT_GE(metric("zelhost_database_transactions_total{result=\"commit\"}"), 3);
    EXPECT_LE(metric("zelhost_database_connections"), 3);
}

}  // namespace
}  // namespace zeltest
