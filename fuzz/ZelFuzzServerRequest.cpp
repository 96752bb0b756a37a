// Fuzz target: the server's handling of request bytes, from parsing through routing to the object
// handlers, against a small SQLite database. Any bytes get well-formed answers (or none, for a
// request cut short); bytes answered by refusals only leave every stored row as it was (but for
// a keep-going import, whose refusal names the objects it kept).
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "ZelFuzzCheck.h"
#include "host/CZelObjectService.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelObjectRoutes.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif

namespace {

namespace http = boost::beast::http;
using namespace nxzel::host;

// The objects every input starts from.
constexpr const char* kSeedDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n"
    "<object class=\"Router\"><meta name=\"class\">Router</meta><meta "
    "name=\"id\">router-01</meta><field name=\"name\">core-1</field><field "
    "name=\"address\">10.1.0.1</field></object>\n"
    "<object class=\"Interface\"><meta name=\"class\">Interface</meta><meta "
    "name=\"id\">if-01</meta><field name=\"router\">router-01</field><field "
    "name=\"name\">eth0</field></object>\n"
    "<object class=\"Router\"><meta name=\"class\">Router</meta><meta name=\"id\">r/9 "
    "100%</meta><field name=\"name\">odd</field></object>\n"
    "</objects>\n";

// Swallows the access log and the server's notes.
class CZelNullBuffer : public std::streambuf {
  protected:
    // Giving the character back reports it as written, so a stream on this buffer stays good.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends bytes on a new connection to the Unix socket at path, ends the
// sending side and reads until the server closes (at most 8 s).
std::string talkTo(const std::string& path, const std::string& bytes) {
    // Non-blocking, so that neither send nor recv can hold the loop below past its deadline. A
    // connect to a Unix socket still succeeds or fails at once, so its result can be checked
    // directly.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ZEL_FUZZ_CHECK(fd >= 0, std::string("socket: ") + std::strerror(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy takes in the terminating NUL; the path must be short enough for sun_path to hold
    // both.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ZEL_FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                   "connect " + path + ": " + std::strerror(errno));
    std::string answer;
    std::size_t sent = 0;
    // True until the sending side is shut down. Sending and receiving share one loop, so a server
    // that answers before it has read the whole request cannot leave both sides waiting on full
    // buffers.
    bool writing = true;
    if (bytes.empty()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
        // POLLOUT is asked for only while there is something to send: a socket that stays writable
        // would otherwise make each poll return at once and the loop spin.
        pollfd wait{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        // A time-out or an interrupted poll only leads back to the deadline check, which is thus
        // made about every 100 ms while nothing happens.
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        // A send may take only part of the rest, so sent moves on by what was taken and the next
        // round goes on from there. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of a signal.
        if (writing && (wait.revents & POLLOUT) != 0) {
            const ssize_t wrote =
                ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0)
                sent += static_cast<std::size_t>(wrote);
            if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                writing = false;  // the server closed: what it answered is read below
            // Only the sending half is closed: the server sees the end of the request, even one
            // cut short, while its answer can still be read. Clearing writing keeps this from
            // running twice.
            if (sent == bytes.size() || !writing) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        // POLLHUP and POLLERR also lead to recv, which first gives what is still buffered and then
        // 0 or an error, and so ends the loop.
        if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[16384];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0)
                answer.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
    }
    ::close(fd);
    return answer;
}

// The statuses of the answers in bytes; each must be a whole HTTP response,
// but for the last, which may be cut (a streamed answer ended by a failure).
std::vector<unsigned> statusesOf(const std::string& bytes, const std::string& request) {
    std::vector<unsigned> statuses;
    if (bytes.empty())
        return statuses;
    // The answers lie in one buffer from which each parser consumes its part; what remains is the
    // start of the next answer.
    boost::beast::flat_buffer buffer;
    auto space = buffer.prepare(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
    while (buffer.size() > 0) {
        // A parser takes a single message, so each answer gets a new one. An answer of status 400
        // followed by one of status 200 gives {400, 200}.
        http::response_parser<http::string_body> parser;
        // With eager set, a put goes on from the header into the body instead of stopping between
        // them.
        parser.eager(true);
        // Without this, Beast's default limit would report a long answer as an error.
        parser.body_limit(boost::none);
        boost::beast::error_code ec;
        while (!parser.is_done()) {
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            // The parser took a part and wants more while bytes are left: it goes on with the
            // rest. When nothing was used or nothing is left, another put could not get further,
            // so the loop ends and the state is judged below.
            if (ec == http::error::need_more && buffer.size() > 0 && used > 0)
                continue;
            break;
        }
        if (ec == http::error::need_more || (!ec && !parser.is_done())) {
            // Cut short: only the last answer may be.
            ZEL_FUZZ_CHECK(parser.is_header_done(),
                           "an answer whose header is cut: " + zelfuzz::shown(bytes) + "\nfor " +
                               zelfuzz::shown(request));
            // The status is known once the header is complete: an answer that promises 100 bytes
            // of body and has 40 still counts. Its bytes run to the end of the input, so no
            // further answer can follow.
            statuses.push_back(parser.get().result_int());
            break;
        }
        ZEL_FUZZ_CHECK(!ec, "an answer that is not HTTP (" + ec.message() +
                                "): " + zelfuzz::shown(bytes) + "\nfor " + zelfuzz::shown(request));
        const auto& response = parser.get();
        ZEL_FUZZ_CHECK(response.result_int() >= 100 && response.result_int() < 600,
                       "an answer without a status");
        // 503 is the one status from 500 up that a request may get; 500 or 502, say, fails the
        // check.
        ZEL_FUZZ_CHECK(response.result_int() < 500 || response.result_int() == 503,
                       "a server failure for a request: " + zelfuzz::shown(bytes) + "\nfor " +
                           zelfuzz::shown(request));
        statuses.push_back(response.result_int());
    }
    return statuses;
}

// Every row of every table of the database, in a stable order.
std::string contentOf(sqlite3* db) {
    // The names are gathered first and their statement finalized before any table is read. The
    // result serves only for comparison with another result of this function.
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    ZEL_FUZZ_CHECK(sqlite3_prepare_v2(db,
                                      "SELECT name FROM sqlite_schema WHERE type = 'table' "
                                      "ORDER BY name",
                                      -1, &list, nullptr) == SQLITE_OK,
                   sqlite3_errmsg(db));
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    std::string content;
    for (const std::string& table : tables) {
        std::string quoted = "\"";
        // A quote inside a name is doubled, as SQL asks for in a quoted identifier: a"b becomes
        // "a""b".
        for (const char c : table)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        sqlite3_stmt* rows = nullptr;
        ZEL_FUZZ_CHECK(sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted + " ORDER BY 1").c_str(),
                                          -1, &rows, nullptr) == SQLITE_OK,
                       sqlite3_errmsg(db));
        content += "[" + table + "]\n";
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(rows); ++i) {
                // The value is taken as bytes with a length, so a NUL inside it does not end it.
                // The length is asked for after the blob, since fetching the blob may convert the
                // value; the 6 is the length of "<null>".
                const auto* value = static_cast<const char*>(sqlite3_column_blob(rows, i));
                content.append(value ? value : "<null>",
                               value ? static_cast<std::size_t>(sqlite3_column_bytes(rows, i)) : 6);
                // Ending each value with a separator keeps the columns apart: "ab", "c" and "a",
                // "bc" would otherwise read the same.
                content += '\x1f';
            }
            content += '\n';
        }
        sqlite3_finalize(rows);
    }
    return content;
}

// Copies from into to with SQLite's backup, waiting out a lock the server's
// last handler may still hold.
void copyDatabase(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    ZEL_FUZZ_CHECK(backup != nullptr, sqlite3_errmsg(to));
    int rc = SQLITE_OK;
    for (int i = 0; i < 500; ++i) {
        // -1 copies all remaining pages in one step. A busy or locked database is tried again
        // after 10 ms, up to 500 times, so about 5 s of pauses; any other result ends the loop.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Finished before the check, which then needs only rc: success is SQLITE_DONE, not SQLITE_OK.
    sqlite3_backup_finish(backup);
    ZEL_FUZZ_CHECK(rc == SQLITE_DONE,
                   std::string("cannot reset the database: ") + sqlite3_errstr(rc));
}

// One server for the process, on a Unix socket in a folder of its own, on a
// database seeded once; stopped and removed at exit.
class CZelFuzzServer {
  public:
    CZelFuzzServer() : m_log(&m_nothing) {
        // The server runs in this process, where a write to a connection already closed would by
        // default end everything with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/zelfuzz-serve-XXXXXX";
        // mkdtemp puts the real name in place of the X's in folder itself, so the paths below are
        // built only after it.
        ZEL_FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr, "cannot make a scratch folder");
        m_folder = folder;
        m_socket = folder + "/s.sock";
        m_database = folder + "/objects.db";

        m_setup = std::make_shared<CZelObjectRoutesSetup>();
        m_setup->m_pService = &m_service;
        m_setup->m_settings.m_database = m_database;
        CZelServerSettings settings;
        settings.m_listen = {"unix:" + m_socket};
        settings.m_nWorkers = 2;
        settings.m_nMaxBody = std::size_t{1} << 20;
        // Both this and the idle time-out are shorter than the 8 s for which talkTo reads.
        settings.m_requestTimeout = std::chrono::seconds(3);
        settings.m_idleTimeout = std::chrono::seconds(3);
        settings.m_drainTimeout = std::chrono::seconds(1);
        CZelServerHooks hooks;
        // The hook holds its own share of the setup, so it does not depend on this object's
        // member.
        hooks.m_workerContext = [setup = m_setup](unsigned) -> std::unique_ptr<IZelWorkerContext> {
            return std::make_unique<CZelObjectWorkerContext>(setup->m_settings);
        };
        m_server = std::make_unique<CZelHttpServer>(std::move(settings), std::move(hooks), m_log);
        // The metrics belong to the server, so the setup can point to them only once the server
        // exists; this is done before the thread starts.
        m_setup->m_pMetrics = &m_server->metrics();
        addZelObjectRoutes(m_server->routes(), m_setup);
        // Opened on this thread before the seed request is sent, because talkTo tries its connect
        // only once.
        m_server->open(m_log);
        m_thread = std::thread([this] { m_server->run(); });

        const std::string body = kSeedDocument;
        const std::string seeded =
            talkTo(m_socket,
                   "POST /v1/import HTTP/1.1\r\nHost: z\r\nConnection: close\r\n"
                   "Content-Type: application/xml\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
        ZEL_FUZZ_CHECK(seeded.rfind("HTTP/1.1 200", 0) == 0, "the seed import: " + seeded);
        // Opened after the import and without SQLITE_OPEN_CREATE, so a database file that the
        // server did not make is an error here instead of a new empty file.
        ZEL_FUZZ_CHECK(sqlite3_open_v2(m_database.c_str(), &m_pFile, SQLITE_OPEN_READWRITE,
                                       nullptr) == SQLITE_OK,
                       "cannot open " + m_database);
        sqlite3_busy_timeout(m_pFile, 5000);
        ZEL_FUZZ_CHECK(sqlite3_open(":memory:", &m_pSeed) == SQLITE_OK, "no memory database");
        // The copy in memory is the state every input starts from: m_seedContent is what run
        // compares with, m_pSeed what it restores from.
        copyDatabase(m_pFile, m_pSeed);
        m_seedContent = contentOf(m_pSeed);
    }
    ~CZelFuzzServer() {
        m_server->stop();
        // The thread runs inside the server object, so it must have ended before the server is
        // destroyed.
        m_thread.join();
        m_server.reset();
        sqlite3_close(m_pFile);
        sqlite3_close(m_pSeed);
        std::error_code ignored;
        // The database handles are closed by now; the error_code form reports a failure without
        // throwing out of the destructor.
        std::filesystem::remove_all(m_folder, ignored);
    }
    CZelFuzzServer(const CZelFuzzServer&) = delete;
    CZelFuzzServer& operator=(const CZelFuzzServer&) = delete;

    void run(const std::string& request) {
        const std::string answer = talkTo(m_socket, request);
        const std::vector<unsigned> statuses = statusesOf(answer, request);
        bool accepted = false;
        // One 2xx among the answers is enough, since a connection may carry several requests:
        // {400, 201} counts as accepted. No answer at all leaves this false, so a request cut
        // short must change nothing.
        for (const unsigned status : statuses)
            accepted = accepted || (status >= 200 && status < 300);
        // A keep-going import that meets a fault keeps what it stored before
        // the fault, and its refusal says so.
        accepted = accepted || answer.find("stored before it is kept") != std::string::npos ||
                   answer.find("stored before it are kept") != std::string::npos;
        const std::string content = contentOf(m_pFile);
        // The usual way out: with the rows unchanged, the costlier restore is skipped.
        if (content == m_seedContent)
            return;
        ZEL_FUZZ_CHECK(accepted,
                       "refused requests changed what is stored: " + zelfuzz::shown(request) +
                           "\nanswered " + zelfuzz::shown(answer));
        // An accepted change is undone, so the next input starts from the seed and a failure can
        // be replayed from its input alone.
        copyDatabase(m_pSeed, m_pFile);
    }

  private:
    // Declared before m_log, which writes to it: members are built in this order and destroyed in
    // reverse.
    CZelNullBuffer m_nothing;
    std::ostream m_log;
    std::string m_folder;
    std::string m_socket;
    std::string m_database;
    // The setup holds a plain pointer to this, so it must outlive the server; the destructor
    // resets the server before any member goes.
    CZelObjectService m_service{ZEL_MODULE_PATH};
    std::shared_ptr<CZelObjectRoutesSetup> m_setup;
    std::unique_ptr<CZelHttpServer> m_server;
    std::thread m_thread;
    // A connection of the harness's own to the server's database file, used to read the rows after
    // each input and to restore them.
    sqlite3* m_pFile = nullptr;
    sqlite3* m_pSeed = nullptr;
    std::string m_seedContent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built at the first input and kept for all later ones, so starting and seeding are paid for
    // once; run restores the rows in between.
    static CZelFuzzServer server;
    server.run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
