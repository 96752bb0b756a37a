// A throw-away PostgreSQL server for tests and benchmarks: a cluster in a temporary folder,
// reachable only through a Unix socket in that folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zeltest {

// Made with initdb in a fresh temporary folder and started with pg_ctl
// (listen_addresses empty, so no TCP port; the socket in the folder; one
// superuser "zel" trusted on the socket). Under root both run as the
// unprivileged user "nobody", which owns the folder, since the server
// refuses to run as root. A watchdog process in a session of its own stops
// the server (pg_ctl stop -m immediate) and removes the folder as soon as
// the process that made the cluster ends, however it ends (a failed
// assertion, a signal, SIGKILL); stop() does the same at once.
// Not copyable; one thread at a time.
class CZelPostgresCluster {
  public:
    // Starts the cluster; when it cannot be started, started() is false and
    // failure() says why (no server installed, initdb or start refused).
    CZelPostgresCluster();
    ~CZelPostgresCluster();
    CZelPostgresCluster(const CZelPostgresCluster&) = delete;
    CZelPostgresCluster& operator=(const CZelPostgresCluster&) = delete;

    bool started() const { return m_bStarted; }
    const std::string& failure() const { return m_failure; }
    // The folder of the socket (and of the cluster's files).
    std::string socketFolder() const { return m_folder.string(); }

    // A URI of the database name (letters, digits and '_'), made empty on
    // the first call for that name; "" (and a GoogleTest failure) when it
    // cannot be made.
    std::string database(const std::string& name);
    // The URI of database name, made or not.
    std::string uri(const std::string& name) const;
    // Runs SQL (one or more statements) on database name as the superuser;
    // the server's message, or "" on success.
    std::string execute(const std::string& name, const std::string& sql) const;

    // Stops the server and removes the folder; nothing when done already.
    void stop();

  private:
    std::filesystem::path m_folder;
    std::string m_bin;
    bool m_bStarted = false;
    std::string m_failure;
    int m_watchdogPipe = -1;
};

// The cluster of this test program, started at the first call (once per
// process) and stopped by a GoogleTest global environment when the program
// ends, or by the watchdog when it is killed.
CZelPostgresCluster& zelPostgresCluster();

// Why no PostgreSQL server can be had here, or "" when one is running.
std::string zelPostgresUnavailable();

// Whether a missing server is a failure rather than a skip: on CI (CI set)
// or with ZEL_REQUIRE_POSTGRES=1.
bool zelPostgresRequired();

}  // namespace zeltest

// In a test body: skips the test with the reason when no PostgreSQL server
// can be started, or fails it where one is required.
#define ZEL_NEED_POSTGRES()                                                                    \
    do {                                                                                       \
        if (const std::string zelWhy = ::zeltest::zelPostgresUnavailable(); !zelWhy.empty()) { \
            if (::zeltest::zelPostgresRequired())                                              \
                FAIL() << "PostgreSQL is required here: " << zelWhy;                           \
            GTEST_SKIP() << "no PostgreSQL server for this test: " << zelWhy;                  \
        }                                                                                      \
    } while (0)
