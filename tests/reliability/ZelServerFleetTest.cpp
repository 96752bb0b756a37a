// Three zelhost serve on one PostgreSQL database behind nginx on 127.0.0.1: one killed with SIGKILL
// under write load and started again; nginx routes around it, every write answered 2xx is stored,
// and the restarted server serves within a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "ZelReliabilitySupport.h"
#include "support/CZelPostgresCluster.h"

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kNginx = "/usr/sbin/nginx";

// A port on 127.0.0.1 that was free a moment ago.
unsigned short freePort() {
    // The address keeps port 0, so bind lets the kernel choose a free port and getsockname reads
    // it back. If a call fails, the result is 0, which the caller must check.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The configuration of docs/server.md: an upstream of the servers' Unix
// sockets with passive health checks, a PUT retried on the next server when
// its server fails before answering.
std::string nginxConfig(const std::string& prefix, unsigned short port,
                        const std::vector<std::string>& sockets) {
    // One failure takes a server out of the rotation for 2 s. The test's wait of 2.5 s after the
    // restart depends on this number: raise fail_timeout and that wait has to grow with it.
    std::string servers;
    for (const std::string& socket : sockets)
        servers += "        server unix:" + socket + " max_fails=1 fail_timeout=2s;\n";
    // The user line is written only under root, since nginx ignores it otherwise. The pid, log and
    // temporary paths all lie below prefix, so the run does not need the system's nginx folders.
    // HTTP/1.1 and the empty Connection header are what lets keepalive reuse upstream connections.
    // Three tries allow each of the three servers one attempt. A retried PUT may already have been
    // stored by the killed server; it carries the same id and value, so repeating it does no harm.
    return std::string(::geteuid() == 0 ? "user root;\n" : "") +
           "worker_processes 1;\n"
           "daemon off;\n"
           // One process, so that the test's kill ends all of nginx.
           "master_process off;\n"
           "pid " +
           prefix +
           "/nginx.pid;\n"
           "error_log " +
           prefix +
           "/error.log warn;\n"
           "events { worker_connections 512; }\n"
           "http {\n"
           "    access_log off;\n"
           "    client_body_temp_path " +
           prefix +
           "/body;\n"
           "    proxy_temp_path " +
           prefix +
           "/proxy;\n"
           "    fastcgi_temp_path " +
           prefix +
           "/fastcgi;\n"
           "    uwsgi_temp_path " +
           prefix +
           "/uwsgi;\n"
           "    scgi_temp_path " +
           prefix +
           "/scgi;\n"
           "    upstream zelhost {\n" +
           servers +
           "        keepalive 16;\n"
           "    }\n"
           "    server {\n"
           "        listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "        location / {\n"
           "            proxy_pass http://zelhost;\n"
           "            proxy_http_version 1.1;\n"
           "            proxy_set_header Connection \"\";\n"
           "            proxy_next_upstream error timeout http_502 http_503;\n"
           "            proxy_next_upstream_tries 3;\n"
           "            proxy_connect_timeout 1s;\n"
           "            proxy_read_timeout 30s;\n"
           "        }\n"
           "    }\n"
           "}\n";
}

class ZelServerFleetTest : public CZelReliabilityTest {
  protected:
    // Server n has a fixed folder and socket path, and all servers share the database. Calling
    // this again with the same n therefore brings back a server at the address nginx already
    // knows; create_directories accepts the folder that exists from the first time.
    std::unique_ptr<CZelServedProcess> startServer(int n, const std::string& database) {
        const std::string folder = m_scratch.file("server" + std::to_string(n));
        std::filesystem::create_directories(folder);
        return std::make_unique<CZelServedProcess>(
            ZELHOST_PATH,
            std::vector<std::string>{"serve", "--db", database, "--listen", "unix:" + socketOf(n),
                                     "--workers", "2"},
            folder, 1, zelhostEnvironment());
    }
    std::string socketOf(int n) const { return m_scratch.file("s" + std::to_string(n) + ".sock"); }
};

// Eight writers send only through nginx while server 1 is killed and replaced. The readiness
// checks of single servers and the final export use the servers' own sockets, so nginx cannot hide
// the state of one behind another.
TEST_F(ZelServerFleetTest, ThreeServersBehindNginxOutliveAKilledOneAndItServesAgainWithinASecond) {
    if (!std::filesystem::exists(kNginx))
        GTEST_SKIP() << "no nginx at " << kNginx << " (Debian's nginx; scripts/install-deps.sh)";
    ZEL_NEED_POSTGRES();
    const std::string database = zelPostgresCluster().database("zel_fleet");
    ASSERT_FALSE(database.empty());
    // The tables are made once, before three servers race to make them.
    ASSERT_EQ(zelhost({"--db", database, "put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml"})
                  .m_nExitCode,
              0);

    std::vector<std::unique_ptr<CZelServedProcess>> servers;
    for (int n = 0; n < 3; ++n) {
        servers.push_back(startServer(n, database));
        ASSERT_TRUE(servers.back()->ready(1)) << servers.back()->standardError();
        ASSERT_TRUE(zelWaitReady(unixDoor(socketOf(n)), std::chrono::seconds(10)));
    }
    const std::string prefix = m_scratch.file("nginx");
    std::filesystem::create_directories(prefix);
    const unsigned short port = freePort();
    ASSERT_NE(port, 0);
    // The temporary stream is closed at the end of this statement, so the configuration is
    // completely written before nginx starts and reads it.
    std::ofstream(prefix + "/nginx.conf")
        << nginxConfig(prefix, port, {socketOf(0), socketOf(1), socketOf(2)});
    // -e sets the error log for the time before the configuration is read, when nginx would
    // otherwise open its built-in path.
    CZelChildProcess nginx(
        kNginx, {"-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"}, {},
        prefix + "/nginx.out", prefix + "/nginx.err");
    const CZelDoor front = tcpDoor(port);
    // A 200 here has passed through nginx to a server, so it shows that the whole path works
    // before the writers start.
    ASSERT_TRUE(zelWaitReady(front, std::chrono::seconds(10)))
        << CZelServedProcess::readFile(prefix + "/nginx.err");

    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::map<std::string, std::string> acknowledged;
    std::vector<std::string> failures;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 8; ++writer) {
        writers.emplace_back([&, writer] {
            for (int n = 0; !stopping; ++n) {
                // Ids such as f-w3-0 are unique to a writer and its counter. The check of the
                // restarted server's log searches for the prefix f-w, so the two must change
                // together.
                const std::string id = "f-w" + std::to_string(writer) + "-" + std::to_string(n);
                const CZelHttpAnswer answer = zelPutRouter(front, id, "v" + id, 30);
                const std::lock_guard held(lock);
                // Either code counts as stored. Anything else is a failure, also while a server is
                // down, because nginx is expected to retry on another one.
                if (answer.m_nStatus == 200 || answer.m_nStatus == 201)
                    acknowledged[id] = "v" + id;
                else
                    failures.push_back(std::to_string(answer.m_nStatus) + " " + answer.m_error +
                                       " " + answer.m_body.substr(0, 200));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(servers[1]->pid(), SIGKILL), 0);
    // The old process has to be gone before a new one takes over its socket path.
    EXPECT_EQ(servers[1]->waitEnd(30), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Only reported at the end: the writes acknowledged before the restart, those before the kill
    // included.
    std::size_t whileDown = 0;
    {
        const std::lock_guard held(lock);
        whileDown = acknowledged.size();
    }
    // The clock starts before the process is created, so the limit of one second covers the whole
    // start up to the first 200 from /readyz.
    const auto restarted = Clock::now();
    // SIGKILL gave the old server no chance to remove its socket file, so this start also shows
    // that a leftover file does not stop a server from listening there.
    servers[1] = startServer(1, database);
    ASSERT_TRUE(servers[1]->ready(1)) << servers[1]->standardError();
    EXPECT_TRUE(zelWaitReady(unixDoor(socketOf(1)), std::chrono::seconds(5)));
    const auto serving = Clock::now() - restarted;
    EXPECT_LT(serving, std::chrono::seconds(1));
    // Past the fail timeout, nginx sends to the restarted server again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stopping = true;
    for (std::thread& writer : writers)
        writer.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    // Being ready is not enough: the log must show that nginx sent at least one of the writers'
    // PUTs to this server again.
    const std::string served = servers[1]->standardError();
    EXPECT_NE(served.find("PUT /v1/objects/f-w"), std::string::npos)
        << "the restarted server was given no write";
    // Read through server 0, which was not killed; with one shared database it must show the
    // writes that went through the other two as well. The example objects are in the export too,
    // but only acknowledged ids are looked up.
    const std::map<std::string, std::string> stored = zelExportedNames(unixDoor(socketOf(0)));
    std::size_t missing = 0;
    for (const auto& [id, value] : acknowledged) {
        const auto found = stored.find(id);
        missing += found == stored.end() || found->second != value ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    std::cout << acknowledged.size() << " writes answered 2xx through nginx, each stored ("
              << whileDown << " before the restart), " << failures.size()
              << " failed; the restarted server ready after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(serving).count() << " ms"
              << std::endl;
    ::kill(nginx.pid(), SIGTERM);
    // nginx ends first, which closes the upstream connections it keeps open, before the servers
    // are asked to stop.
    nginx.wait();
    for (auto& server : servers)
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

}  // namespace
}  // namespace zeltest
