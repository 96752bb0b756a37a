// Several processes and threads writing one registry file at once: nothing lost, nothing corrupted.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry/RegistryWorkload.h"
#include "support/CZelProcessRun.h"
#include "support/CZelReaderRace.h"
#include "support/CZelRegistryTest.h"

namespace zeltest {
namespace {

constexpr int kWriters = 8;

class CZelRegistryConcurrencyTest : public CZelRegistryTest {
  protected:
    const std::string m_path = m_scratch.file("shared.db");

    // The file's own verdict on its structure.
    std::string integrity() {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(m_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        if (rc != SQLITE_OK)
            return "cannot open";
        sqlite3_stmt* rawStmt = nullptr;
        sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &rawStmt, nullptr);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(rawStmt, &sqlite3_finalize);
        std::string verdict;
        while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
            verdict += reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        }
        return verdict;
    }

    // Exactly the records every writer left: its odd classes from the last
    // round, its interface name, the shared name, and the shared class with
    // one writer's module path.
    void expectWorkloadResult() {
        EXPECT_EQ(integrity(), "ok");
        ASSERT_EQ(srvOpenRegistry(m_path), S_OK) << srvGetLastRegistryError();
        std::vector<srvClassRecord> classes;
        ASSERT_EQ(srvListClassRecords(classes), S_OK);
        auto shared = std::find_if(classes.begin(), classes.end(), [](const srvClassRecord& r) {
            return r.clsidText == workloadText(kWorkloadSharedClass);
        });
        ASSERT_NE(shared, classes.end());
        std::vector<std::string> sharedPaths;
        for (int writer = 0; writer < kWriters; ++writer) {
            sharedPaths.push_back(workloadSharedPath(writer));
        }
        EXPECT_NE(std::find(sharedPaths.begin(), sharedPaths.end(), shared->modulePath),
                  sharedPaths.end())
            << shared->modulePath;
        classes.erase(shared);

        std::vector<srvClassRecord> expected = workloadOwnClasses(kWriters);
        auto byText = [](const srvClassRecord& a, const srvClassRecord& b) {
            return a.clsidText < b.clsidText;
        };
        std::sort(expected.begin(), expected.end(), byText);
        EXPECT_EQ(classes, expected);

        std::vector<srvInterfaceRecord> interfaces;
        ASSERT_EQ(srvListInterfaceRecords(interfaces), S_OK);
        std::vector<srvInterfaceRecord> expectedInterfaces = workloadInterfaces(kWriters);
        std::sort(expectedInterfaces.begin(), expectedInterfaces.end(),
                  [](const srvInterfaceRecord& a, const srvInterfaceRecord& b) {
                      return a.iidText < b.iidText;
                  });
        EXPECT_EQ(interfaces, expectedInterfaces);
    }
};

// The writers open the file fresh, all at the same moment, so they also race
// to lay it out as a registry.
TEST_F(CZelRegistryConcurrencyTest, EightProcessesLoseNoRecordAndCorruptNothing) {
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::fcntl(start[1], F_SETFD, FD_CLOEXEC), 0) << "writers must not hold the write end";

    std::vector<std::unique_ptr<CZelChildProcess>> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        auto child = std::make_unique<CZelChildProcess>(
            ZEL_REGISTRY_WORKER,
            std::vector<std::string>{std::to_string(writer), std::to_string(start[0])},
            CZelEnvironmentChanges{{"ZEL_REGISTRY", m_path}});
        if (child->started())
            writers.push_back(std::move(child));
    }
    ::close(start[0]);
    ::close(start[1]);  // all writers start now

    for (const auto& writer : writers) {
        const pid_t pid = writer->pid();
        EXPECT_EQ(writer->wait(), 0) << "writer process " << pid << " failed";
    }
    ASSERT_EQ(writers.size(), static_cast<std::size_t>(kWriters));
    expectWorkloadResult();
}

TEST_F(CZelRegistryConcurrencyTest, EightThreadsLoseNoRecordAndCorruptNothing) {
    ASSERT_EQ(srvOpenRegistry(m_path), S_OK) << srvGetLastRegistryError();
    std::vector<std::string> failures(kWriters);
    std::vector<nxRESULT> results(kWriters, E_FAIL);
    {
        std::vector<std::jthread> threads;
        for (int writer = 0; writer < kWriters; ++writer) {
            threads.emplace_back(
                [&, writer] { results[writer] = runWorkload(writer, failures[writer]); });
        }
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        EXPECT_EQ(results[writer], S_OK) << "writer " << writer << ": " << failures[writer];
    }
    srvResetRegistry();
    expectWorkloadResult();
}

// While another connection holds the write lock of a fresh file, every opener
// finds it empty and queues up to lay it out; each must then accept the
// layout that the first one wrote instead of failing or writing it again.
TEST_F(CZelRegistryConcurrencyTest, OpenersRacingToLayOutAFreshFileAllSucceed) {
    writeFile(m_path, "");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> blocker(raw, &sqlite3_close);
    // The openers read the file under shared locks while they queue, so the
    // blocker's commit may have to wait for one of them to let go, as every
    // writer of the registry does.
    sqlite3_busy_timeout(blocker.get(), 10000);
    ASSERT_EQ(sqlite3_exec(blocker.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::vector<nxRESULT> results(kWriters, E_FAIL);
    std::vector<std::string> errors(kWriters);
    {
        std::vector<std::jthread> openers;
        for (int i = 0; i < kWriters; ++i) {
            openers.emplace_back([&, i] {
                std::shared_ptr<IsrvRegistryBackend> backend;
                results[i] = srvOpenSqliteRegistry(m_path, backend, errors[i]);
                std::string error;
                if (NX_SUCCEEDED(results[i])) {
                    results[i] = backend->putInterface(
                        {workloadText(workloadInterface(i)), workloadInterfaceName(i)}, error);
                }
            });
        }
        // Give the openers time to queue behind the lock; one that comes
        // later only makes the race milder, not the test wrong.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(sqlite3_exec(blocker.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    blocker.reset();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(results[i], S_OK) << errors[i];
    }
    EXPECT_EQ(integrity(), "ok");
    ASSERT_EQ(srvOpenRegistry(m_path), S_OK) << srvGetLastRegistryError();
    std::vector<srvInterfaceRecord> interfaces;
    ASSERT_EQ(srvListInterfaceRecords(interfaces), S_OK);
    EXPECT_EQ(interfaces.size(), static_cast<std::size_t>(kWriters));
}

// A reader that may not write the file or its folder (the user nobody, in a
// forked child, while this process runs as root) lists the registry again
// and again while a writer stores every class record again under a new
// module path, each time in one transaction on a connection of its own:
// every listing sees the records of exactly one commit, and none fails.
TEST_F(CZelRegistryConcurrencyTest, ReaderThatMayNotWriteSeesOneCommitWhileAWriterCommits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the reader as the user nobody in a child process";
    constexpr int kClasses = 3000;
    constexpr int kVersions = 40;
    const auto storeVersion = [&](int version) {
        std::shared_ptr<IsrvRegistryBackend> backend;
        std::string error;
        ASSERT_EQ(srvOpenSqliteRegistry(m_path, backend, error), S_OK) << error;
        ASSERT_EQ(backend->beginTransaction(error), S_OK) << error;
        // A long path, so that the records fill many pages.
        const std::string module =
            "/" + std::string(200, 'm') + "/version-" + std::to_string(version) + ".so";
        for (int i = 0; i < kClasses; ++i) {
            char clsid[39] = {};
            std::snprintf(clsid, sizeof clsid, "{00000000-0000-0000-0000-%012d}", i);
            ASSERT_EQ(backend->putClass({clsid, "CLSID", "InprocServer", module}, error), S_OK)
                << error;
        }
        ASSERT_EQ(backend->commitTransaction(error), S_OK) << error;
    };
    storeVersion(0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0755), 0);
    const auto readOnce = [&](int reads) -> std::string {
        std::shared_ptr<IsrvRegistryBackend> reader;
        std::string error;
        std::vector<srvClassRecord> records;
        if (NX_FAILED(srvOpenSqliteRegistryReadOnly(m_path, reader, error)) ||
            NX_FAILED(reader->listClasses(records, error)))
            return "read " + std::to_string(reads) + " failed: " + error;
        std::set<std::string> modules;
        for (const srvClassRecord& record : records)
            modules.insert(record.modulePath);
        if (records.size() != kClasses || modules.size() != 1)
            return "read " + std::to_string(reads) + " saw " + std::to_string(records.size()) +
                   " records of " + std::to_string(modules.size()) + " commits";
        return "";
    };
    const CZelReaderRaceResult race =
        raceZelReaderAsNobody(m_scratch.path().string(), readOnce, storeVersion, kVersions);
    ::chmod(m_scratch.path().c_str(), 0700);
    ASSERT_TRUE(race.m_bExited) << race.m_told;
    EXPECT_EQ(race.m_nExitCode, 0) << race.m_told;
    EXPECT_GT(race.m_nVersionsStored, 1) << "the writer stored versions while the reader read";
}

// One module's registration as a host makes it: two class records and the
// plugin interface's name, all in one transaction on a connection of its
// own, or all removed in one; the connection is closed after each, so that
// the file goes back to rollback-journal form every time.
constexpr const char* kModuleClasses[] = {"{10000000-0000-0000-0000-000000000001}",
                                          "{10000000-0000-0000-0000-000000000002}"};
constexpr const char* kModuleInterface = "{10000000-0000-0000-0000-0000000000AA}";

void storeModuleRegistration(const std::string& path, bool registered) {
    std::shared_ptr<IsrvRegistryBackend> backend;
    std::string error;
    ASSERT_EQ(srvOpenSqliteRegistry(path, backend, error), S_OK) << error;
    ASSERT_EQ(backend->beginTransaction(error), S_OK) << error;
    for (const char* clsid : kModuleClasses) {
        if (registered) {
            ASSERT_EQ(
                backend->putClass({clsid, "CLSID", "InprocServer", "/opt/zel/module.so"}, error),
                S_OK)
                << error;
        } else {
            ASSERT_TRUE(NX_SUCCEEDED(backend->removeClass("CLSID", clsid, "InprocServer", error)))
                << error;
        }
    }
    if (registered) {
        ASSERT_EQ(backend->putInterface({kModuleInterface, "IZelPlugin"}, error), S_OK) << error;
    } else {
        ASSERT_TRUE(NX_SUCCEEDED(backend->removeInterface(kModuleInterface, error))) << error;
    }
    ASSERT_EQ(backend->commitTransaction(error), S_OK) << error;
}

// Empty when the listing is that of one commit (the module's records all
// there or all gone), else what it held.
std::string mixedListing(const std::vector<srvClassRecord>& classes,
                         const std::vector<srvInterfaceRecord>& interfaces) {
    if ((classes.size() == 2 && interfaces.size() == 1) || (classes.empty() && interfaces.empty()))
        return "";
    return std::to_string(classes.size()) + " class records with " +
           std::to_string(interfaces.size()) + " interface names";
}

// While a writer thread registers and unregisters a module again and again,
// each time in one transaction, a listing of both tables on another
// connection is always that of one commit: both class records with the
// interface name, or none of them.
TEST_F(CZelRegistryConcurrencyTest, ListingOfBothTablesIsOneCommitWhileAWriterAlternates) {
    constexpr int kRounds = 300;
    constexpr int kReads = 3000;
    storeModuleRegistration(m_path, true);
    std::shared_ptr<IsrvRegistryBackend> writer;
    std::string error;
    ASSERT_EQ(srvOpenSqliteRegistry(m_path, writer, error), S_OK) << error;
    std::atomic<bool> done{false};
    std::thread writing([&] {
        std::string writeError;
        for (int round = 0; round < kRounds && !done; ++round) {
            const bool registered = round % 2 == 1;
            if (NX_FAILED(writer->beginTransaction(writeError)))
                break;
            for (const char* clsid : kModuleClasses) {
                if (registered)
                    writer->putClass({clsid, "CLSID", "InprocServer", "/opt/zel/module.so"},
                                     writeError);
                else
                    writer->removeClass("CLSID", clsid, "InprocServer", writeError);
                // Room for a reader between the writes of one transaction.
                std::this_thread::yield();
            }
            if (registered)
                writer->putInterface({kModuleInterface, "IZelPlugin"}, writeError);
            else
                writer->removeInterface(kModuleInterface, writeError);
            writer->commitTransaction(writeError);
        }
        done = true;
    });
    std::shared_ptr<IsrvRegistryBackend> reader;
    ASSERT_EQ(srvOpenSqliteRegistry(m_path, reader, error), S_OK) << error;
    std::string seen;
    int reads = 0;
    for (; reads < kReads && seen.empty() && !done; ++reads) {
        std::vector<srvClassRecord> classes;
        std::vector<srvInterfaceRecord> interfaces;
        if (NX_FAILED(reader->listRecords(classes, interfaces, error))) {
            seen = "a read failed: " + error;
            break;
        }
        seen = mixedListing(classes, interfaces);
    }
    done = true;
    writing.join();
    EXPECT_EQ(seen, "") << "after " << reads << " reads";
}

// A reader that may not write (the user nobody) lists both tables of the
// registry again and again while the writer registers and unregisters a
// module the way a host does (open, one transaction, close, so that the
// file switches between its journal forms each time): every listing is
// that of one commit, and none fails.
TEST_F(CZelRegistryConcurrencyTest, ReaderThatMayNotWriteSeesOneCommitWhileModulesComeAndGo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the reader as the user nobody in a child process";
    constexpr int kVersions = 300;
    storeModuleRegistration(m_path, true);
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0755), 0);
    const auto readOnce = [&](int reads) -> std::string {
        std::shared_ptr<IsrvRegistryBackend> reader;
        std::string error;
        std::vector<srvClassRecord> classes;
        std::vector<srvInterfaceRecord> interfaces;
        if (NX_FAILED(srvOpenSqliteRegistryReadOnly(m_path, reader, error)) ||
            NX_FAILED(reader->listRecords(classes, interfaces, error)))
            return "read " + std::to_string(reads) + " failed: " + error;
        const std::string mixed = mixedListing(classes, interfaces);
        return mixed.empty() ? "" : "read " + std::to_string(reads) + " saw " + mixed;
    };
    const auto storeVersion = [&](int version) {
        storeModuleRegistration(m_path, version % 2 == 0);
    };
    const CZelReaderRaceResult race =
        raceZelReaderAsNobody(m_scratch.path().string(), readOnce, storeVersion, kVersions);
    ::chmod(m_scratch.path().c_str(), 0700);
    ASSERT_TRUE(race.m_bExited) << race.m_told;
    EXPECT_EQ(race.m_nExitCode, 0) << race.m_told;
    EXPECT_GT(race.m_nVersionsStored, 1) << "the writer stored versions while the reader read";
}

}  // namespace
}  // namespace zeltest
