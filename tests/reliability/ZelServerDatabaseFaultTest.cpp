// zelhost serve when its database fails: PostgreSQL stopped (fast and immediate) and started again
// under writing clients, and an SQLite database on a full file system.
// Requests in an outage are answered 503 with Retry-After, service comes back without a restart,
// and no acknowledged write or stored object is lost.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "ZelReliabilitySupport.h"
#include "support/CZelPostgresCluster.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;

// pg_ctl of the Debian server that the tests' cluster runs.
std::string pgCtl() {
    // With the error_code form, a missing folder gives an empty iteration instead of an exception,
    // so the result is then an empty string, which the caller has to check before using it as a
    // program.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
        if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl"))
            return (entry.path() / "bin" / "pg_ctl").string();
    }
    return {};
}

// Runs pg_ctl on the cluster's data (as the cluster's user under root):
// stop with mode, or start with the cluster's own settings.
int controlCluster(const CZelPostgresCluster& cluster, const std::vector<std::string>& action) {
    std::vector<std::string> args;
    std::string program = pgCtl();
    // pg_ctl refuses to run as root, so under root the command becomes runuser -u nobody -- pg_ctl
    // followed by the same arguments.
    if (::geteuid() == 0) {
        args = {"-u", "nobody", "--", program};
        program = "/usr/sbin/runuser";
    }
    const std::string folder = cluster.socketFolder();
    // With -w, pg_ctl returns only once the stop or start is complete, or after the 60 s of -t.
    // Callers rely on this: when controlCluster returns, the outage has begun or the database
    // accepts connections. The action goes last, as in -D ... -w -t 60 -m fast stop.
    args.insert(args.end(),
                {"-D", folder + "/data", "-l", folder + "/server.log", "-w", "-t", "60"});
    args.insert(args.end(), action.begin(), action.end());
    const CZelProcessResult run = runProcess(program, args);
    // A non-fatal check: the test goes on after a failed pg_ctl and still reaches the join of its
    // writer threads.
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stdout << run.m_stderr;
    return run.m_nExitCode;
}

// The tally of one stop mode, filled by four writers under the test's lock. m_unexpected takes the
// text of each answer that is neither a stored write nor a 503 with Retry-After 1, so a broken
// connection counts as unexpected too.
struct CZelOutcome {
    std::size_t m_nOk = 0;
    std::size_t m_nUnavailable = 0;
    std::vector<std::string> m_unexpected;
};

class ZelServerDatabaseFaultTest : public CZelReliabilityTest {
  protected:
    std::string m_socket = m_scratch.file("s.sock");
    CZelDoor door() const { return unixDoor(m_socket); }
};

// For each stop mode, four writers run through the whole cycle of load, stop, outage, start and
// load again, while the main thread controls the cluster and probes the server. The zelhost
// process stays the same throughout, so coming back means that it reconnected by itself.
TEST_F(ZelServerDatabaseFaultTest, PostgresStoppedAndStartedUnderLoadAnswers503AndComesBack) {
    ZEL_NEED_POSTGRES();
    CZelPostgresCluster& cluster = zelPostgresCluster();
    ASSERT_FALSE(pgCtl().empty());
    const std::string database = cluster.database("zel_outage");
    ASSERT_FALSE(database.empty());
    auto server = serve({"--db", database, "--listen", "unix:" + m_socket, "--workers", "4"}, 1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // This object is also what the read during each outage asks for.
    ASSERT_EQ(zelPutRouter(door(), "first", "first").m_nStatus, 201);

    // Kept across both modes, so the comparison at the end also covers what was written before the
    // second stop.
    std::map<std::string, std::string> acknowledged = {{"first", "first"}};
    // fast shuts PostgreSQL down in order; immediate ends it without a clean shutdown, so the next
    // start has to recover from the write-ahead log.
    for (const std::string mode : {"fast", "immediate"}) {
        SCOPED_TRACE("stop -m " + mode);
        std::atomic<bool> stopping{false};
        std::mutex lock;
        CZelOutcome outcome;
        std::vector<std::thread> writers;
        for (int writer = 0; writer < 4; ++writer) {
            writers.emplace_back([&, writer] {
                for (int n = 0; !stopping; ++n) {
                    // Mode, writer and counter make each id unique, as in fast-w0-12 with the
                    // value vfast-w0-12, so no write can hide the loss of another.
                    const std::string id =
                        mode + "-w" + std::to_string(writer) + "-" + std::to_string(n);
                    const CZelHttpAnswer answer = zelPutRouter(door(), id, "v" + id, 30);
                    // Taken only after the answer is in, so the requests themselves run side by
                    // side.
                    const std::lock_guard held(lock);
                    if (answer.m_nStatus == 201 || answer.m_nStatus == 200) {
                        acknowledged[id] = "v" + id;
                        ++outcome.m_nOk;
                    } else if (answer.m_nStatus == 503 && answer.header("Retry-After") == "1") {
                        ++outcome.m_nUnavailable;
                        // Refusals come quickly; the pause keeps a writer from filling the outage
                        // with a tight loop of requests.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    } else {
                        outcome.m_unexpected.push_back(std::to_string(answer.m_nStatus) + " " +
                                                       answer.m_error + " " + answer.m_body);
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controlCluster(cluster, {"-m", mode, "stop"});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Counted before the start below, so that the check after the join speaks of requests
        // refused before the database was back.
        std::size_t inOutage = 0;
        {
            const std::lock_guard held(lock);
            inOutage = outcome.m_nUnavailable;
        }
        // A read in the outage is refused the same way.
        const CZelHttpAnswer read = zelHttpRequest(door(), http::verb::get, "/v1/objects/first");
        EXPECT_EQ(read.m_nStatus, 503) << read.m_body;
        EXPECT_EQ(read.header("Retry-After"), "1");
        const CZelHttpAnswer ready = zelHttpRequest(door(), http::verb::get, "/readyz");
        EXPECT_EQ(ready.m_nStatus, 503) << ready.m_body;

        // The socket folder must stay the same, since the running server still uses the database
        // address it was started with. fsync=off does not weaken the test: only processes end
        // here, and the kernel keeps the pages they have written.
        controlCluster(
            cluster,
            {"-o",
             "-c listen_addresses='' -c unix_socket_directories='" + cluster.socketFolder() +
                 "' -c fsync=off -c full_page_writes=off -c max_connections=60 -c "
                 "shared_buffers=32MB",
             "start"});
        // pg_ctl has already waited for PostgreSQL, so this measures only how long zelhost takes
        // to notice that its database is back.
        const auto restarted = Clock::now();
        EXPECT_TRUE(zelWaitReady(door(), std::chrono::seconds(10)));
        const auto back = Clock::now() - restarted;
        // Taken once the server is ready; the count has to grow past it in the next 300 ms to show
        // that writes, and not just /readyz, work again.
        std::size_t okBefore = 0;
        {
            const std::lock_guard held(lock);
            okBefore = outcome.m_nOk;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopping = true;
        for (std::thread& writer : writers)
            writer.join();
        EXPECT_GT(inOutage, 0u) << "no request met the outage";
        EXPECT_GT(outcome.m_nOk, okBefore) << "no write was stored after the restart";
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(outcome.m_unexpected.empty()) << outcome.m_unexpected.front();
        std::cout << "stop -m " << mode << ": " << outcome.m_nOk << " writes stored, "
                  << outcome.m_nUnavailable << " answered 503, ready again "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(back).count()
                  << " ms after the start" << std::endl;
    }
    // Nothing acknowledged was lost, and it is the same server that serves.
    ASSERT_FALSE(server->ended()) << server->standardError();
    const std::map<std::string, std::string> stored = zelExportedNames(door());
    std::size_t missing = 0;
    // Checked in one direction only: the database may hold more than was acknowledged, as a write
    // can be committed although its answer was lost in the stop.
    for (const auto& [id, value] : acknowledged) {
        const auto found = stored.find(id);
        missing += found == stored.end() || found->second != value ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged writes";
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

TEST_F(ZelServerDatabaseFaultTest, SqliteOnAFullDiskRefusesWritesClearlyAndReadsGoOn) {
    // An 8 MiB tmpfs in a mount namespace of this test's own, which the
    // server started below shares: room for the database and the write-ahead
    // log a kept connection lets grow to its checkpoint size.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    // Where / is a shared mount, a new namespace still passes its mounts on to the others. Making
    // the tree private first keeps the tmpfs out of the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make the mounts of its own namespace private: "
                     << std::strerror(errno);
    const std::string small = m_scratch.file("small");
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const std::string database = small + "/objects.db";
    auto server = serve({"--db", database, "--listen", "unix:" + m_socket}, 1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // Small objects stored while there is room; they must still be readable once the disk is full.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(zelPutRouter(door(), "seed-" + std::to_string(i), "seed").m_nStatus, 201);

    // 8 MiB is 8192 KiB, and 8192 / 48 is about 170.7, so no more than 170 such values fit as they
    // are, even without log and overhead. The 400 tries below, 18.75 MiB in all, are meant to run
    // out of space well before the loop ends.
    const std::string big(48 * 1024, 'x');
    CZelHttpAnswer refused;
    int stored = 0;
    // Stops at the first answer other than 201 and keeps it in refused for the checks; stored is
    // then also the number of the first big object that was refused.
    for (int i = 0; i < 400; ++i) {
        refused = zelPutRouter(door(), "big-" + std::to_string(i), big);
        if (refused.m_nStatus != 201)
            break;
        ++stored;
    }
    EXPECT_LT(stored, 400) << "8 MiB held 400 objects of 48 KiB";
    EXPECT_EQ(refused.m_nStatus, 507) << refused.m_body;
    EXPECT_THAT(refused.m_body, ::testing::HasSubstr("database or disk is full"));
    // Reads go on, and every object stored before is there.
    const CZelHttpAnswer read = zelHttpRequest(door(), http::verb::get, "/v1/objects/seed-7");
    EXPECT_EQ(read.m_nStatus, 200) << read.m_body;
    const std::map<std::string, std::string> all = zelExportedNames(door());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(all.count("seed-" + std::to_string(i)), 1u) << i;
    for (int i = 0; i < stored; ++i)
        EXPECT_EQ(all.count("big-" + std::to_string(i)), 1u) << i;
    // A small write may still fit; it is stored or refused the same way.
    const CZelHttpAnswer small1 = zelPutRouter(door(), "small-1", "s");
    EXPECT_TRUE(small1.m_nStatus == 201 || small1.m_nStatus == 507) << small1.m_body;
    ASSERT_FALSE(server->ended()) << server->standardError();
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
    // Counted by a separate zelhost run on the file after the server has stopped. The number must
    // match exactly, so a refused write may not have left an object behind: with 60 big ones
    // stored and small-1 refused, 50 + 60 + 0 gives 110.
    EXPECT_EQ(zelhost({"--db", database, "count"}).m_stdout,
              std::to_string(50 + stored + (small1.m_nStatus == 201 ? 1 : 0)) + "\n");
}

}  // namespace
}  // namespace zeltest
