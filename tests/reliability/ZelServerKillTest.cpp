// zelhost serve killed with SIGKILL at random points under 16 writing clients: every write answered
// 2xx is stored, the SQLite database passes its integrity check, and the next start serves. The
// kill points come from a printed seed (ZEL_KILL_SEED=N repeats it); ZEL_SERVER_KILLS sets how
// many kills (default 5).
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "ZelReliabilitySupport.h"

namespace zeltest {
namespace {

constexpr int kWriters = 16;

std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "no memory";
        sqlite3_close(db);
        return "cannot open: " + why;
    }
    std::string result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

class ZelServerKillTest : public CZelReliabilityTest {};

TEST_F(ZelServerKillTest, EveryAcknowledgedWriteOutlivesAKillAndTheNextStartServes) {
    const int kills = zelEnvironmentCount("ZEL_SERVER_KILLS", 5);
    std::mt19937 random(zelKillSeed());
    std::uniform_int_distribution<int> delayMs(30, 600);
    const std::string database = m_scratch.file("objects.db");
    const std::string socket = m_scratch.file("s.sock");
    const CZelDoor door = unixDoor(socket);
    const std::vector<std::string> args = {"--db",           database,    "--listen",
                                           "unix:" + socket, "--workers", "4"};

    std::map<std::string, std::string> acknowledged;  // every kill's, id to value
    std::size_t interrupted = 0;                      // writes whose answer the kill took away
    std::chrono::steady_clock::duration slowestStart{};
    for (int kill = 0; kill <= kills; ++kill) {
        SCOPED_TRACE("start " + std::to_string(kill));
        const auto started = std::chrono::steady_clock::now();
        auto server = serve(args, 1);
        ASSERT_TRUE(server->ready(1)) << server->standardError();
        ASSERT_TRUE(zelWaitReady(door, std::chrono::seconds(10))) << server->standardError();
        slowestStart = std::max(slowestStart, std::chrono::steady_clock::now() - started);

        // What the kills before acknowledged is all there, with its value.
        const std::map<std::string, std::string> stored = zelExportedNames(door);
        std::size_t missing = 0;
        for (const auto& [id, value] : acknowledged) {
            const auto found = stored.find(id);
            if (found == stored.end() || found->second != value) {
                if (++missing <= 5)
                    ADD_FAILURE() << "acknowledged write of " << id << " is "
                                  << (found == stored.end() ? "missing" : "changed");
            }
        }
        ASSERT_EQ(missing, 0u);
        if (kill == kills)
            break;

        std::atomic<bool> killed{false};
        std::mutex lock;
        std::vector<std::string> unexpected;
        std::vector<std::thread> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            writers.emplace_back([&, writer] {
                for (int n = 0;; ++n) {
                    const std::string id = "k" + std::to_string(kill) + "-w" +
                                           std::to_string(writer) + "-" + std::to_string(n);
                    const std::string value = "v" + id;
                    const CZelHttpAnswer answer = zelPutRouter(door, id, value, 10);
                    const std::lock_guard held(lock);
                    if (answer.m_nStatus == 200 || answer.m_nStatus == 201) {
                        acknowledged[id] = value;
                        continue;
                    }
                    if (killed.load()) {
                        ++interrupted;
                        return;
                    }
                    if (answer.m_nStatus != 503)
                        unexpected.push_back(std::to_string(answer.m_nStatus) + " " +
                                             answer.m_error + " " + answer.m_body);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        {
            // Set with the kill: a failure seen after it is the kill's.
            const std::lock_guard held(lock);
            killed = true;
            ::kill(server->pid(), SIGKILL);
        }
        for (std::thread& writer : writers)
            writer.join();
        EXPECT_EQ(server->waitEnd(30), -1) << "the server did not die of the kill";
        EXPECT_TRUE(unexpected.empty()) << unexpected.front();
        EXPECT_EQ(integrityOf(database), "ok");
    }
    std::cout << kills << " kills; " << acknowledged.size() << " writes acknowledged, each stored; "
              << interrupted << " writes cut by a kill; slowest start to ready "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowestStart).count()
              << " ms" << std::endl;
}

}  // namespace
}  // namespace zeltest
