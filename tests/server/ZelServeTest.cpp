// zelhost serve end to end: its doors and what it announces, tokens, TLS, socket safety, refusals
// at start, reload, systemd's notifications and handed-over sockets.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "ZelServeTestSupport.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real zelhost program as a child process and judges it from outside, by its HTTP
// answers, standard output, log, exit code and the files it leaves. The long-running tests start a
// server through serve() or CZelServedProcess, wait on ready() for the expected number of doors,
// send requests, then stop it with a signal and expect exit code 0. Requests come after ready()
// because a TCP port given as 0 is known only from then on. The refusal cases use zelhost()
// instead, which hands back the result of a finished run. Files and sockets live under m_scratch.
class ZelServeTest : public CZelServerTest {};

// Counters are shared by the doors: the loop asks both, and the totals read over the Unix socket
// afterwards must include the TCP requests.
TEST_F(ZelServeTest, AnnouncesEachDoorAndAnswersHealthReadinessAndMetricsOnBoth) {
    const std::string token = makeToken("token");
    const std::string socket = m_scratch.file("run/zelhost.sock");
    auto server = serve({"--listen", "127.0.0.1:0", "--listen", "unix:" + socket, "--token-file",
                         m_scratch.file("token"), "--workers", "2"},
                        2);
    ASSERT_TRUE(server->ready(2)) << server->standardError();
    // The request was for port 0, so the pattern takes whatever number the kernel picked.
    EXPECT_TRUE(std::regex_match(server->doors()[0], std::regex("http://127\\.0\\.0\\.1:[0-9]+")))
        << server->doors()[0];
    EXPECT_EQ(server->doors()[1], "unix:" + socket);
    // The announcement is the first thing on standard output.
    EXPECT_EQ(server->standardOutput().rfind("listening on http://127.0.0.1:", 0), 0u);

    const std::vector<std::pair<std::string, std::string>> auth = {
        {"Authorization", "Bearer " + token}};
    // The TCP door gets the token and the Unix door gets no header at all, yet both must answer
    // 200: access to the Unix socket needs no token.
    for (const auto& [door, headers] :
         std::vector<std::pair<CZelDoor, std::vector<std::pair<std::string, std::string>>>>{
             {tcpDoor(server->port()), auth}, {unixDoor(socket), {}}}) {
        SCOPED_TRACE(door.m_unixPath.empty() ? "tcp" : "unix");
        const CZelHttpAnswer health = zelHttpRequest(door, http::verb::get, "/healthz", headers);
        EXPECT_EQ(health.m_nStatus, 200) << health.m_error;
        EXPECT_EQ(jsonOf(health.m_body), nlohmann::json({{"status", "ok"}}));
        EXPECT_EQ(health.header("Content-Type"), "application/json");
        const CZelHttpAnswer ready = zelHttpRequest(door, http::verb::get, "/readyz", headers);
        EXPECT_EQ(ready.m_nStatus, 200);
    }
    // The connections of the requests above end on the client's side first:
    // the server counts one as closed once it has read its end, so the
    // listing is asked again (a bounded number of times) until only its own
    // connection is open.
    CZelHttpAnswer metrics;
    // At most 200 pauses of 25 ms, about 5 seconds. If the count never falls to 1, the loop just
    // ends and the last expectation on the metrics reports it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        metrics = zelHttpRequest(unixDoor(socket), http::verb::get, "/metrics");
        // The newline belongs to the search text: without it, a count of 10 or 12 would match as
        // well.
        if (metrics.m_body.find("zelhost_http_open_connections 1\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(metrics.m_nStatus, 200);
    EXPECT_EQ(metrics.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    // Two requests, one per door. The polling above asks for /metrics only, so it cannot raise
    // this number however often it repeats.
    EXPECT_THAT(metrics.m_body,
                HasSubstr("zelhost_http_requests_total{route=\"/healthz\",method=\"GET\","
                          "status=\"200\"} 2\n"));
    EXPECT_THAT(metrics.m_body,
                HasSubstr("# TYPE zelhost_http_request_duration_seconds histogram"));
    EXPECT_THAT(metrics.m_body,
                HasSubstr("zelhost_http_request_duration_seconds_count{route=\"/readyz\"} 2\n"));
    EXPECT_THAT(metrics.m_body, HasSubstr("zelhost_http_open_connections 1\n"));

    // The log is checked after the exit, so a token written while shutting down would be caught
    // too.
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
    const std::string log = server->standardError();
    // 16 is the body size: {"status":"ok"} has 15 characters and a newline follows.
    EXPECT_THAT(log, HasSubstr(" GET /healthz 200 16 "));
    EXPECT_THAT(log, Not(HasSubstr(token)));
    // The socket it made goes with it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
}

// One server holds a write token and a read token, and the rows run in order against it. An
// unknown or missing token gives 401, while a known token without the right to write gives 403.
TEST_F(ZelServeTest, TcpAccessFollowsTheBearerTokenTable) {
    const std::string write = makeToken("write");
    const std::string read = makeToken("read");
    auto server = serve({"--listen", "127.0.0.1:0", "--token-file", m_scratch.file("write"),
                         "--read-token-file", m_scratch.file("read")},
                        1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    struct Row {
        const char* name;
        http::verb method;
        const char* target;
        // nullopt sends no Authorization header, which is a different case from the row that sends
        // "Bearer " with nothing after it.
        std::optional<std::string> authorization;
        int status;
    };
    // The wrong token is the right one plus an "x", so comparing only a prefix would let it
    // through. The lower-case "bearer" row shows that the scheme's case does not matter, and as it
    // runs after the successful reload, that the write token still works then. The last row gets
    // 404 rather than 401, so an unknown route is reported even without a token.
    const std::vector<Row> rows = {
        {"no token, health", http::verb::get, "/healthz", std::nullopt, 401},
        {"no token, metrics", http::verb::get, "/metrics", std::nullopt, 401},
        {"wrong token", http::verb::get, "/metrics", "Bearer " + write + "x", 401},
        {"another scheme", http::verb::get, "/metrics", "Basic " + write, 401},
        {"empty token", http::verb::get, "/metrics", "Bearer ", 401},
        {"read token reads", http::verb::get, "/metrics", "Bearer " + read, 200},
        {"read token on a write", http::verb::post, "/v1/admin/reload", "Bearer " + read, 403},
        {"no token on a write", http::verb::post, "/v1/admin/reload", std::nullopt, 401},
        {"write token writes", http::verb::post, "/v1/admin/reload", "Bearer " + write, 200},
        {"write token reads", http::verb::get, "/readyz", "bearer " + write, 200},
        {"no token, unknown route", http::verb::get, "/nothing", std::nullopt, 404},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, std::string>> headers;
        if (row.authorization)
            headers.emplace_back("Authorization", *row.authorization);
        const CZelHttpAnswer answer =
            zelHttpRequest(tcpDoor(server->port()), row.method, row.target, headers);
        EXPECT_EQ(answer.m_nStatus, row.status) << answer.m_error;
        // HTTP requires a 401 to name the accepted scheme in WWW-Authenticate. rfind with position
        // 0 tests only the start, so parameters may follow.
        if (row.status == 401) {
            EXPECT_EQ(answer.header("WWW-Authenticate").rfind("Bearer", 0), 0u);
        }
        // Refusals carry a JSON body that repeats the status, for example error.code 403 for the
        // read token on a write.
        if (row.status >= 400) {
            const nlohmann::json body = jsonOf(answer.m_body);
            EXPECT_EQ(body["error"]["code"], row.status) << answer.m_body;
            EXPECT_TRUE(body["error"]["result"].is_string());
        }
        // Checked for every row, because an error text that quotes the header it received would
        // leak a token.
        EXPECT_THAT(answer.m_body, Not(HasSubstr(write)));
        EXPECT_THAT(answer.m_body, Not(HasSubstr(read)));
    }
    EXPECT_EQ(server->stop(SIGTERM), 0);
    EXPECT_THAT(server->standardError(), Not(HasSubstr(write)));
    EXPECT_THAT(server->standardError(), Not(HasSubstr(read)));
}

// Each row breaks one rule, and the run must end with its message before any door is announced.
// The files made here are shared by all rows and compared at the end.
TEST_F(ZelServeTest, RefusesAnUnsafeOrIncompleteSetupAtStart) {
    makeToken("token");
    // Mode 0644 lets group and others read the token, which is enough for a refusal.
    makeToken("open-token", 0644);
    std::filesystem::create_directories(m_scratch.file("real"));
    std::filesystem::create_symlink(m_scratch.file("real"), m_scratch.file("linked"));
    // The link in sock/ points at this existing file, so a server that followed the link would
    // have something to damage.
    std::ofstream(m_scratch.file("target")) << "keep";
    std::filesystem::create_directories(m_scratch.file("sock"));
    std::filesystem::create_symlink(m_scratch.file("target"), m_scratch.file("sock/link.sock"));
    std::ofstream(m_scratch.file("sock/plain")) << "keep";
    // The open mode needs the chmod that follows: a new folder gets 0777 less the umask, for
    // example 0755 with umask 022.
    std::filesystem::create_directories(m_scratch.file("shared"));
    ::chmod(m_scratch.file("shared").c_str(), 0777);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        // 2 is for an option value that cannot be accepted, such as --workers 0; 1 is for a setup
        // that reads well but is refused.
        int exitCode;
        const char* message;
    };
    const std::string token = m_scratch.file("token");
    const std::vector<Row> rows = {
        {"token file readable by others",
         {"--listen", "127.0.0.1:0", "--token-file", m_scratch.file("open-token")},
         1,
         "group or others may read or write it (mode 0644)"},
        {"TCP without a token", {"--listen", "127.0.0.1:0"}, 1, "needs a token"},
        {"not loopback without TLS",
         {"--listen", "0.0.0.0:0", "--token-file", token},
         1,
         "is not a loopback address: it needs TLS"},
        {"IPv6 any without TLS", {"--listen", "[::]:0", "--token-file", token}, 1, "it needs TLS"},
        {"certificate without key",
         {"--listen", "127.0.0.1:0", "--token-file", token, "--tls-cert", token},
         1,
         "give both --tls-cert and --tls-key"},
        {"a link at the socket path",
         {"--listen", "unix:" + m_scratch.file("sock/link.sock")},
         1,
         "a symbolic link is there; refused"},
        {"a file at the socket path",
         {"--listen", "unix:" + m_scratch.file("sock/plain")},
         1,
         "something other than a socket is there"},
        {"a linked folder",
         {"--listen", "unix:" + m_scratch.file("linked/zel.sock")},
         1,
         "is a symbolic link or no folder; refused"},
        {"a folder others may write",
         {"--listen", "unix:" + m_scratch.file("shared/zel.sock")},
         1,
         "writable by group or others"},
        {"a listen address of no form",
         {"--listen", "somewhere"},
         1,
         "write unix:PATH or HOST:PORT"},
        {"no workers", {"--workers", "0"}, 2, "option --workers '0': out of range"},
        {"a body limit of no size", {"--max-body", "lots"}, 2, "option --max-body 'lots'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, row.exitCode);
        EXPECT_THAT(run.m_stderr, HasSubstr(row.message));
        // Doors are announced on standard output, so an empty one shows that none was reported
        // open before the refusal.
        EXPECT_THAT(run.m_stdout, ::testing::IsEmpty());
    }
    // Refusing is not enough: the link, its target and the plain file must all survive, neither
    // removed nor overwritten to make room for a socket.
    EXPECT_EQ(CZelServedProcess::readFile(m_scratch.file("target")), "keep");
    EXPECT_EQ(CZelServedProcess::readFile(m_scratch.file("sock/plain")), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(m_scratch.file("sock/link.sock")));
}

TEST_F(ZelServeTest, MakesTheSocketAndItsFolderPrivateAndReplacesOnlyAStaleSocket) {
    const std::string folder = m_scratch.file("run/zel");
    // Only the parent is made here. The server has to create run/zel itself, and so decides its
    // mode.
    std::filesystem::create_directories(m_scratch.file("run"));
    const std::string socket = folder + "/zelhost.sock";
    {
        auto server = serve({"--listen", "unix:" + socket}, 1);
        ASSERT_TRUE(server->ready(1)) << server->standardError();
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask 07777 includes the setuid, setgid and sticky bits, so a stray one of those
        // fails the test too.
        EXPECT_EQ(info.st_mode & 07777, 0750u);
        // lstat does not follow links, so a link to a socket would not pass for the socket itself.
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0660u);

        // A second server on a path where one answers is refused, and the
        // first keeps answering.
        const CZelProcessResult second = zelhost({"serve", "--listen", "unix:" + socket});
        EXPECT_EQ(second.m_nExitCode, 1);
        EXPECT_THAT(second.m_stderr, HasSubstr("another server answers on it"));
        EXPECT_EQ(zelHttpRequest(unixDoor(socket), http::verb::get, "/healthz").m_nStatus, 200);
        // A normal stop removes the socket file, which leaves the path free for the bind below;
        // bind fails on a path that exists.
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    // A socket nobody answers on (a server that was killed) is taken over.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing the structure and copying one byte less than sun_path holds keeps the path
    // terminated. A longer path would be cut, so the scratch path has to stay short.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Binding without listening and then closing leaves the file behind with nobody to accept, so
    // a connection to it is refused.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    auto server = serve({"--listen", "unix:" + socket}, 1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    EXPECT_EQ(zelHttpRequest(unixDoor(socket), http::verb::get, "/healthz").m_nStatus, 200);
    // SIGINT must end the server as cleanly as the SIGTERM used elsewhere.
    EXPECT_EQ(server->stop(SIGINT), 0);
}

TEST_F(ZelServeTest, DefaultSocketIsInTheRuntimeFolder) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "as root the default socket is /run/zel/zelhost.sock, which this test "
                        "must not touch";
    const std::string runtime = m_scratch.file("runtime");
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // No --listen is given, so the door can come only from XDG_RUNTIME_DIR. The zel folder below
    // it does not exist yet and is left to the server.
    auto server = serve({}, 1, {{"XDG_RUNTIME_DIR", runtime}});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    EXPECT_EQ(server->doors()[0], "unix:" + runtime + "/zel/zelhost.sock");
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServeTest, ServesTlsOnLoopbackWithTheGivenCertificate) {
    // The shell returns 0 only if both programs are found.
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl or curl is not installed";
    const std::string cert = m_scratch.file("cert.pem");
    const std::string key = m_scratch.file("key.pem");
    // The certificate signs itself, so curl can take the same file as its authority. The
    // subjectAltName entry is needed because the URL names an IP address, and -nodes leaves the
    // key without a passphrase that nobody could type.
    const CZelProcessResult made =
        runProcess("/usr/bin/env",
                   {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.m_nExitCode, 0) << made.m_stderr;
    ::chmod(key.c_str(), 0600);
    const std::string token = makeToken("token");
    auto server = serve({"--listen", "127.0.0.1:0", "--token-file", m_scratch.file("token"),
                         "--tls-cert", cert, "--tls-key", key},
                        1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    ASSERT_EQ(server->doors()[0].rfind("https://127.0.0.1:", 0), 0u) << server->doors()[0];
    const std::string url = server->doors()[0] + "/healthz";
    const CZelProcessResult good =
        runProcess("/usr/bin/env", {"curl", "-sS", "--max-time", "60", "--cacert", cert, "-H",
                                    "Authorization: Bearer " + token, url});
    EXPECT_EQ(good.m_nExitCode, 0) << good.m_stderr;
    EXPECT_EQ(good.m_stdout, "{\"status\":\"ok\"}\n");
    // curl also exits with 0 on a 401, so the status is printed with -w and the body thrown away,
    // leaving just the number to compare.
    const CZelProcessResult noToken =
        runProcess("/usr/bin/env", {"curl", "-sS", "--max-time", "60", "--cacert", cert, "-o",
                                    "/dev/null", "-w", "%{http_code}", url});
    EXPECT_EQ(noToken.m_stdout, "401");
    // Plain HTTP to the TLS door gets no HTTP answer.
    EXPECT_EQ(zelHttpRequest(tcpDoor(server->port()), http::verb::get, "/healthz",
                             {{"Authorization", "Bearer " + token}}, {}, 20)
                  .m_nStatus,
              0);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

// The test plays the service manager: it owns the datagram socket named in NOTIFY_SOCKET and reads
// the states in the order they were sent.
TEST_F(ZelServeTest, ReloadsOnHangupAndTellsTheServiceManagerEachState) {
    const std::string notify = m_scratch.file("notify");
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notify.c_str(), sizeof address.sun_path - 1);
    // Bound before the server starts, so that its first message already has somewhere to go.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Takes one datagram, which is one message, so two states never run together. Messages wait in
    // the socket until read. After 60 seconds without one it returns a text that equals no state,
    // and the comparison fails instead of hanging.
    const auto nextState = [&] {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0)
            return std::string("(nothing in time)");
        char buffer[512];
        const ssize_t n = ::recv(listener, buffer, sizeof buffer, 0);
        // recv adds no terminator, so the string is built from the length received.
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };
    const std::string socket = m_scratch.file("zel.sock");
    auto server = serve({"--listen", "unix:" + socket}, 1, {{"NOTIFY_SOCKET", notify}});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // Reading this first READY=1 before the signal keeps it from being mistaken for the one that
    // ends the reload.
    EXPECT_EQ(nextState(), "READY=1");
    ::kill(server->pid(), SIGHUP);
    EXPECT_EQ(nextState(), "RELOADING=1");
    EXPECT_EQ(nextState(), "READY=1");
    // A reload asked for over HTTP must send the same pair of states as SIGHUP.
    const CZelHttpAnswer reload =
        zelHttpRequest(unixDoor(socket), http::verb::post, "/v1/admin/reload");
    EXPECT_EQ(reload.m_nStatus, 200);
    EXPECT_EQ(jsonOf(reload.m_body), nlohmann::json({{"status", "reloaded"}}));
    EXPECT_EQ(nextState(), "RELOADING=1");
    EXPECT_EQ(nextState(), "READY=1");
    // 2 is one reload by signal plus one by request.
    EXPECT_TRUE(eventually(unixDoor(socket), "/metrics", "zelhost_reloads_total{result=\"ok\"} 2"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    // The message is still queued here although its sender has exited.
    EXPECT_EQ(nextState(), "STOPPING=1");
    ::close(listener);
    EXPECT_THAT(server->standardError(), HasSubstr("reloading (SIGHUP)"));
}

TEST_F(ZelServeTest, ServesOnASocketTheServiceManagerHandedOver) {
    // A listening socket on descriptor 3, with LISTEN_PID naming the server
    // (the shell's process, which becomes zelhost).
    const std::string socket = m_scratch.file("activated.sock");
    // Made without SOCK_CLOEXEC, unlike the notification socket above, because the shell has to
    // inherit it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    // If the listener is 7, the script starts with "exec 3<&7", which puts the socket on
    // descriptor 3. The second exec keeps the process id, so $$ is also the id of zelhost, as
    // LISTEN_PID requires. $0 is the argument after the script, here ZELHOST_PATH.
    const std::string script =
        "exec 3<&" + std::to_string(listener) + "; LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" serve";
    CZelServedProcess server("/bin/sh", {"-c", script, ZELHOST_PATH}, m_scratch.path().string(), 1,
                             zelhostEnvironment());
    ::close(listener);
    ASSERT_TRUE(server.ready(1)) << server.standardError();
    // No --listen was given, so the announced path must come from the inherited socket itself.
    EXPECT_EQ(server.doors()[0], "unix:" + socket);
    EXPECT_EQ(zelHttpRequest(unixDoor(socket), http::verb::get, "/healthz").m_nStatus, 200);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zeltest
