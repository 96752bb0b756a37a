// A throw-away PostgreSQL cluster in a temporary folder, and its watchdog. Needs no test framework,
// so that benchmarks use it too.
#include "support/CZelPostgresCluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace zeltest {

namespace {

constexpr const char* kServerUser = "nobody";

// The newest server's program folder of Debian's packages, or "".
std::string serverBin() {
    // With the error_code overload a missing folder gives an empty range instead of an exception,
    // so a machine without the packages ends in the "" answer.
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
            found.push_back(entry.path() / "bin");
    }
    if (found.empty())
        return "";
    // Compares the version folder's name as a number. As text "9" would sort after "15"; atoi
    // makes it 9 < 15, so back() is the folder of 15.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::atoi(a.parent_path().filename().c_str()) <
               std::atoi(b.parent_path().filename().c_str());
    });
    return found.back().string();
}

// Runs args[0] to its end with both output streams appended to log; its exit
// code, or -1.
int runLogged(std::vector<std::string> args, const std::string& log) {
    // argv points into the strings of args, which is why args is taken by value: exec wants
    // writable char pointers, and the copies stay alive until the child has been waited for.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added, so descriptor 1 is already the log when 2
    // becomes its duplicate. Both streams then share one open file, and their output is kept in
    // the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit code and counts as -1, which callers treat like any
    // other nonzero result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps a failure text readable by returning at most the last 2000 bytes: a log of 5000 bytes is
// cut from offset 3000. A file that cannot be opened gives "".
std::string tail(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Quotes text for the shell.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

CZelPostgresCluster::CZelPostgresCluster() {
    m_bin = serverBin();
    if (m_bin.empty()) {
        m_failure = "no PostgreSQL server under /usr/lib/postgresql/*/bin (Debian's postgresql)";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zelpg.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_failure = "mkdtemp failed for " + pattern;
        return;
    }
    // mkdtemp has replaced the X characters in pattern with the real name. m_folder is set only
    // after it succeeded, so stop() has no folder to remove when it failed.
    m_folder = pattern;
    std::vector<std::string> asUser;
    // mkdtemp makes the folder accessible to its owner alone, so under root it must change hands
    // before initdb can write there. For other users asUser stays empty and the commands below run
    // without the runuser prefix.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(kServerUser);
        if (!user || ::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_failure = std::string("cannot give the cluster folder to the user ") + kServerUser;
            stop();
            return;
        }
        asUser = {"/usr/sbin/runuser", "-u", kServerUser, "--"};
    }
    // The watchdog: a shell in a session of its own that waits for the end of
    // the pipe's write side, which only this process holds (close-on-exec),
    // then stops the server and removes the folder.
    int fds[2];
    // Close-on-exec matters here: if initdb or the server inherited the write side, the pipe would
    // stay open after this process ended and the watchdog would never wake.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_failure = "cannot make the watchdog's pipe";
        stop();
        return;
    }
    const std::string data = (m_folder / "data").string();
    // Nothing is ever written to the pipe, so read returns only at end of file, when the write
    // side has been closed by stop() or by the end of this process.
    std::string script = "read ignored; ";
    for (const std::string& word : asUser)
        script += shellQuoted(word) + " ";
    // The commands are joined with ";" so that the folder is removed even when pg_ctl fails, for
    // example because the server was never started.
    script += shellQuoted(m_bin + "/pg_ctl") + " -D " + shellQuoted(data) +
              " -m immediate stop >/dev/null 2>&1; rm -rf " + shellQuoted(m_folder.string());
    {
        std::vector<std::string> args = {"/bin/sh", "-c", script};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session of its own keeps signals sent to the test's process group, such as Ctrl-C in a
        // terminal, from ending the watchdog before it has cleaned up.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        // Stored before the result is checked, so that stop() closes the write side on the failure
        // path too.
        m_watchdogPipe = fds[1];
        if (rc != 0) {
            m_failure = "cannot start the watchdog of the cluster";
            stop();
            return;
        }
    }
    const std::string log = (m_folder / "setup.log").string();
    std::vector<std::string> initdb = asUser;
    initdb.insert(initdb.end(), {m_bin + "/initdb", "-D", data, "-A", "trust", "-U", "zel", "-E",
                                 "UTF8", "--no-locale", "--no-sync"});
    if (runLogged(initdb, log) != 0) {
        m_failure = "initdb failed: " + tail(log);
        stop();
        return;
    }
    std::vector<std::string> start = asUser;
    // The -w option makes pg_ctl wait, here up to 60 seconds, until the server accepts
    // connections, so a zero exit code means it can be used at once. Turning off fsync and
    // full_page_writes gives up crash recovery for speed, which is acceptable for data that is
    // thrown away.
    start.insert(
        start.end(),
        {m_bin + "/pg_ctl", "-D", data, "-l", (m_folder / "server.log").string(), "-w", "-t", "60",
         "-o",
         "-c listen_addresses='' -c unix_socket_directories='" + m_folder.string() +
             "' -c fsync=off -c full_page_writes=off -c max_connections=60 -c shared_buffers=32MB",
         "start"});
    if (runLogged(start, log) != 0) {
        m_failure =
            "the server did not start: " + tail(log) + tail((m_folder / "server.log").string());
        stop();
        return;
    }
    m_bStarted = true;
}

CZelPostgresCluster::~CZelPostgresCluster() {
    stop();
}

std::string CZelPostgresCluster::uri(const std::string& name) const {
    return "postgresql://zel@/" + name + "?host=" + m_folder.string();
}

std::string CZelPostgresCluster::execute(const std::string& name, const std::string& sql) const {
    PGconn* conn = PQconnectdb(uri(name).c_str());
    std::string message;
    if (PQstatus(conn) != CONNECTION_OK) {
        message = PQerrorMessage(conn);
    } else {
        // Without this, libpq prints the server's notices to standard error, among the output of
        // the tests.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        // PQexec runs several statements of one string as a single transaction unless they contain
        // transaction commands of their own. It returns the last result, or the error that stopped
        // the string.
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            message = PQresultErrorMessage(result);
        PQclear(result);
    }
    // Needed after a failed connection as well, because PQconnectdb returns an object that must be
    // freed in both cases.
    PQfinish(conn);
    return message;
}

std::string CZelPostgresCluster::database(const std::string& name) {
    if (!m_bStarted)
        return "";
    // CREATE DATABASE needs a connection to a database that exists already, and initdb always
    // makes "postgres".
    const std::string message = execute("postgres", "CREATE DATABASE \"" + name + "\"");
    // An existing database counts as success, so later calls for the same name get the same URI
    // and find the data left by earlier ones.
    if (!message.empty() && message.find("already exists") == std::string::npos)
        return "";
    return uri(name);
}

void CZelPostgresCluster::stop() {
    // Closing the pipe's only write side wakes the watchdog, which stops the
    // server and removes the folder; wait for it to be done.
    if (m_watchdogPipe >= 0) {
        ::close(m_watchdogPipe);
        m_watchdogPipe = -1;
        // Removing the folder is the last step of the watchdog's script, so its disappearance
        // shows that the server was stopped first. The wait is bounded: 600 rounds of 50 ms are 30
        // seconds.
        for (int i = 0; i < 600 && std::filesystem::exists(m_folder); ++i)
            ::usleep(50 * 1000);
    }
    if (!m_folder.empty()) {
        // Covers a folder the watchdog did not remove. When it is gone already, remove_all does
        // nothing, which lets the destructor call stop() again after an explicit call.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    m_bStarted = false;
}

}  // namespace zeltest
