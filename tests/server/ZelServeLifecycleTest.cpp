// zelhost serve's lifecycle under load: a stop while sixteen clients write and read on kept-alive
// connections, reloads (SIGHUP and POST /v1/admin/reload, one that fails) while they do, and a
// drain time that runs out under an import, which is answered 503 and rolled back.
#include <stdio.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "ZelServeTestSupport.h"

namespace zeltest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using ::testing::HasSubstr;
using ::testing::Not;
using CZelHeaders = std::vector<std::pair<std::string, std::string>>;
using CZelClock = std::chrono::steady_clock;

// What one exchange on a kept-alive connection gave.
struct CZelKeptAnswer {
    int m_nStatus = 0;     // 0: no whole answer
    bool m_bPart = false;  // some bytes of an answer came, but not all of it
    std::string m_body;
    std::string m_error;
};

// One client connection that stays open across requests, as the server
// allows; it closes when an answer says so or an exchange fails. Every
// wait is bounded. One thread.
class CZelKeepAliveClient {
  public:
    explicit CZelKeepAliveClient(CZelDoor door) : m_door(std::move(door)) {}

    bool isOpen() const { return m_tcp.has_value() || m_unix.has_value(); }
    // Connects anew; false when the door refuses.
    bool connect() {
        close();
        beast::error_code ec;
        if (m_door.m_unixPath.empty()) {
            m_tcp.emplace(m_io);
            m_tcp->socket().connect(
                asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_door.m_nPort), ec);
        } else {
            m_unix.emplace(m_io);
            m_unix->socket().connect(asio::local::stream_protocol::endpoint(m_door.m_unixPath), ec);
        }
        if (ec)
            close();
        return !ec;
    }
    void close() {
        m_tcp.reset();
        m_unix.reset();
        m_buffer.clear();
    }

    CZelKeptAnswer exchange(http::verb method, const std::string& target,
                            const CZelHeaders& headers, const std::string& body = {}) {
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "localhost");
        request.keep_alive(true);
        for (const auto& [name, value] : headers)
            request.set(name, value);
        request.body() = body;
        if (!body.empty() || method == http::verb::put || method == http::verb::post)
            request.prepare_payload();
        CZelKeptAnswer answer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::uint64_t{1} << 30);
        bool done = false;
        const auto finish = [&](beast::error_code ec) {
            done = true;
            if (ec) {
                answer.m_error = ec.message();
                answer.m_bPart = parser.got_some();
                return;
            }
            answer.m_nStatus = static_cast<int>(parser.get().result_int());
            answer.m_body = parser.get().body();
        };
        const auto run = [&](auto& stream) {
            stream.expires_after(std::chrono::seconds(30));
            http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
                if (ec)
                    return finish(ec);
                http::async_read(stream, m_buffer, parser,
                                 [&](beast::error_code failed, std::size_t) { finish(failed); });
            });
            m_io.restart();
            m_io.run_for(std::chrono::seconds(35));
        };
        if (m_tcp)
            run(*m_tcp);
        else if (m_unix)
            run(*m_unix);
        if (!done)
            answer.m_error = "no answer in time";
        if (answer.m_nStatus == 0 || !parser.get().keep_alive())
            close();
        return answer;
    }

  private:
    CZelDoor m_door;
    asio::io_context m_io;
    std::optional<beast::tcp_stream> m_tcp;
    std::optional<beast::basic_stream<asio::local::stream_protocol, asio::any_io_executor,
                                      beast::unlimited_rate_policy>>
        m_unix;
    beast::flat_buffer m_buffer;
};

// What one client knows it stored: the identifier's last acknowledged value
// ("" once deleted), and the identifiers whose last write got no answer.
struct CZelClientRecord {
    std::map<std::string, std::string> m_acknowledged;
    std::map<std::string, std::string> m_unanswered;  // id to the value that may be stored
    int m_nAnswered = 0;
    std::vector<std::string> m_faults;
};

class ZelServeLifecycleTest : public CZelServerTest {
  protected:
    static constexpr int kClients = 16;

    void start(std::vector<std::string> extra) {
        m_token = makeToken("write");
        m_socket = m_scratch.file("run/zelhost.sock");
        std::vector<std::string> args = {"--db",         m_database,
                                         "--listen",     "unix:" + m_socket,
                                         "--listen",     "127.0.0.1:0",
                                         "--token-file", m_scratch.file("write"),
                                         "--workers",    "4"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_server = serve(args, 2);
        ASSERT_TRUE(m_server->ready(2)) << m_server->standardError();
    }
    CZelDoor socketDoor() const { return unixDoor(m_socket); }
    CZelDoor tcp() const { return tcpDoor(m_server->port()); }
    CZelHeaders auth() const { return {{"Authorization", "Bearer " + m_token}}; }

    // The value of one series of /metrics ("name" or "name{labels}"), or -1.
    double metric(const std::string& series) const {
        const CZelHttpAnswer answer = zelHttpRequest(socketDoor(), http::verb::get, "/metrics");
        std::istringstream lines(answer.m_body);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(series + " ", 0) == 0)
                return std::stod(line.substr(series.size() + 1));
        }
        return -1;
    }
    // Polls the series (at most 30 s) until it has value.
    bool metricBecomes(const std::string& series, double value) const {
        for (int i = 0; i < 300; ++i) {
            if (metric(series) == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << series << " is " << metric(series) << ", not " << value;
        return false;
    }

    // Client client's steps: a put, a read of it and, every third step, a
    // delete, on its own identifiers, until it has done steps steps or
    // (after stop is set) its door is closed. Odd clients come over TCP with
    // the token, even ones over the socket. A request started before stop
    // was set must get its whole answer, with the status the client's own
    // record expects; one started later may get none (its connection was
    // closed before the server read it), but never a part of one.
    void runClient(int client, int steps, const std::atomic<CZelClock::rep>& stopAt,
                   CZelClientRecord& record) {
        const CZelDoor door = client % 2 == 1 ? tcp() : socketDoor();
        const CZelHeaders headers = client % 2 == 1 ? auth() : CZelHeaders{};
        CZelKeepAliveClient connection(door);
        const auto stopped = [&](CZelClock::time_point at) {
            const CZelClock::rep stop = stopAt.load();
            return stop != 0 && at.time_since_epoch().count() >= stop;
        };
        for (int step = 0; step < steps; ++step) {
            const std::string id = "c" + std::to_string(client) + "-" + std::to_string(step % 4);
            const std::string value = std::to_string(step);
            const bool remove = step % 3 == 2;
            for (int request = 0; request < 2; ++request) {
                if (!connection.isOpen() && !connection.connect()) {
                    if (!stopped(CZelClock::now()))
                        record.m_faults.push_back("refused before the stop");
                    return;
                }
                const bool read = request == 1;
                const bool known = record.m_acknowledged.count(id) != 0 &&
                                   !record.m_acknowledged[id].empty() &&
                                   record.m_unanswered.count(id) == 0;
                const auto began = CZelClock::now();
                CZelKeptAnswer answer;
                if (read) {
                    answer = connection.exchange(http::verb::get,
                                                 "/v1/objects/" + id + "?plugin=subset", headers);
                } else if (remove) {
                    answer = connection.exchange(http::verb::delete_, "/v1/objects/" + id, headers);
                } else {
                    CZelHeaders typed = headers;
                    typed.emplace_back("Content-Type", "application/json");
                    answer = connection.exchange(
                        http::verb::put, "/v1/objects/" + id, typed,
                        R"({"class":"Router","attributes":[{"name":"name","value":")" + value +
                            R"("}]})");
                }
                const std::string what = std::string(read     ? "GET "
                                                     : remove ? "DELETE "
                                                              : "PUT ") +
                                         id + " (step " + value + ")";
                if (answer.m_nStatus == 0) {
                    if (answer.m_bPart || !stopped(began))
                        record.m_faults.push_back(what + ": no whole answer: " + answer.m_error);
                    if (!read)
                        record.m_unanswered[id] = remove ? "" : value;
                    continue;
                }
                ++record.m_nAnswered;
                const int status = answer.m_nStatus;
                bool fine = false;
                if (read) {
                    if (record.m_unanswered.count(id) != 0)
                        fine = status == 200 || status == 404;
                    else
                        fine = status == (known ? 200 : 404) &&
                               (!known || jsonOf(answer.m_body)["attributes"][0]["value"] ==
                                              record.m_acknowledged[id]);
                } else if (status == 409) {
                    fine = true;  // a lock not had in time: nothing changed
                } else if (remove) {
                    fine = record.m_unanswered.count(id) != 0 ? (status == 200 || status == 404)
                                                              : status == (known ? 200 : 404);
                    if (status == 200 || status == 404) {
                        record.m_acknowledged[id] = "";
                        record.m_unanswered.erase(id);
                    }
                } else {
                    fine = status == 200 || status == 201;
                    if (fine) {
                        record.m_acknowledged[id] = value;
                        record.m_unanswered.erase(id);
                    }
                }
                if (!fine)
                    record.m_faults.push_back(what + ": status " + std::to_string(status) + " " +
                                              answer.m_body);
            }
        }
    }

    // Every acknowledged write of the records is what the database holds
    // now, read by zelhost get; an identifier whose last write got no answer
    // holds its acknowledged value or the unanswered one.
    void expectStored(const std::vector<CZelClientRecord>& records) {
        const CZelProcessResult run = zelhost({"--db", m_database, "get", "--format", "json"});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        std::map<std::string, std::string> stored;
        for (const nlohmann::json& object : jsonOf(run.m_stdout)) {
            ASSERT_EQ(object["class"], "Router");
            stored[object["id"].get<std::string>()] =
                object["attributes"][0]["value"].get<std::string>();
        }
        for (const CZelClientRecord& record : records) {
            std::set<std::string> ids;
            for (const auto& [id, value] : record.m_acknowledged)
                ids.insert(id);
            for (const auto& [id, value] : record.m_unanswered)
                ids.insert(id);
            for (const std::string& id : ids) {
                SCOPED_TRACE(id);
                const auto held = stored.find(id);
                const std::string now = held == stored.end() ? "" : held->second;
                const auto acknowledged = record.m_acknowledged.find(id);
                const std::string promised =
                    acknowledged == record.m_acknowledged.end() ? "" : acknowledged->second;
                const auto unanswered = record.m_unanswered.find(id);
                if (unanswered == record.m_unanswered.end())
                    EXPECT_EQ(now, promised);
                else
                    EXPECT_TRUE(now == promised || now == unanswered->second) << now;
            }
        }
    }

    // One object in the database, before the server starts.
    void seedOne() {
        std::ofstream(m_scratch.file("seed.xml"))
            << "<objects><object class=\"User\"><meta name=\"id\">seed</meta></object>"
               "</objects>\n";
        const CZelProcessResult seeded =
            zelhost({"--db", m_database, "put", m_scratch.file("seed.xml")});
        ASSERT_EQ(seeded.m_nExitCode, 0) << seeded.m_stderr;
    }

    static void expectNoFaults(const std::vector<CZelClientRecord>& records) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            for (const std::string& fault : records[i].m_faults)
                ADD_FAILURE() << "client " << i << ": " << fault;
        }
    }

    std::string m_database = m_scratch.file("objects.db");
    std::string m_token;
    std::string m_socket;
    std::unique_ptr<CZelServedProcess> m_server;
};

TEST_F(ZelServeLifecycleTest, AStopUnderLoadAnswersWhatWasSentAndKeepsEveryAcknowledgedWrite) {
    start({"--drain-timeout", "30"});
    std::atomic<CZelClock::rep> stopAt{0};
    std::vector<CZelClientRecord> records(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&, client] { runClient(client, 400, stopAt, records[client]); });
    // The stop comes once the load is well under way (bounded).
    ASSERT_TRUE(metricBecomes("zelhost_module_generations", 1));
    for (int i = 0; i < 200 && metric("zelhost_http_connections_total") < kClients; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stopAt = CZelClock::now().time_since_epoch().count();
    ::kill(m_server->pid(), SIGTERM);
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(m_server->waitEnd(60), 0) << m_server->standardError();
    expectNoFaults(records);
    int answered = 0;
    for (const CZelClientRecord& record : records)
        answered += record.m_nAnswered;
    EXPECT_GT(answered, kClients) << "the stop came before the load";
    EXPECT_FALSE(CZelRawConnection(socketDoor()).connected());
    EXPECT_FALSE(CZelRawConnection(tcp()).connected());
    expectStored(records);
    EXPECT_THAT(m_server->standardError(), HasSubstr("stopping (SIGTERM)"));
    EXPECT_THAT(m_server->standardError(), Not(HasSubstr("the drain time is over")));
}

TEST_F(ZelServeLifecycleTest, ReloadsUnderLoadFailNoRequestAndLetTheOldModulesGo) {
    // The module as a file of the test's own, and a second name for it to
    // put back after it was replaced.
    const std::string module = m_scratch.file("module/zelStoragePlugin.so");
    const std::string kept = m_scratch.file("module/kept.so");
    std::filesystem::create_directories(m_scratch.file("module"));
    std::filesystem::copy_file(ZEL_MODULE_PATH, module);
    std::filesystem::create_hard_link(module, kept);
    start({"--module", module});
    EXPECT_EQ(metric("zelhost_module_loads_total{result=\"ok\"}"), 1);

    std::atomic<CZelClock::rep> never{0};
    std::vector<CZelClientRecord> records(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&, client] { runClient(client, 60, never, records[client]); });
    int reloads = 0;
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const CZelHttpAnswer posted =
            zelHttpRequest(tcp(), http::verb::post, "/v1/admin/reload", auth());
        EXPECT_EQ(posted.m_nStatus, 200) << posted.m_body;
        ++reloads;
        ::kill(m_server->pid(), SIGHUP);
        ++reloads;
        EXPECT_TRUE(metricBecomes("zelhost_reloads_total{result=\"ok\"}", reloads));
    }
    // A module file replaced under its name cannot be loaded again: the
    // reload answers why, and the module loaded before serves on.
    const std::string text = m_scratch.file("module/text");
    std::ofstream(text) << "not a module\n";
    std::filesystem::rename(text, module);
    const CZelHttpAnswer refused =
        zelHttpRequest(socketDoor(), http::verb::post, "/v1/admin/reload");
    EXPECT_EQ(refused.m_nStatus, 500);
    EXPECT_EQ(jsonOf(refused.m_body)["error"]["text"], "the reload failed");
    EXPECT_THAT(jsonOf(refused.m_body)["error"]["details"].dump(),
                HasSubstr("the file was replaced since module generation"));
    ::kill(m_server->pid(), SIGHUP);
    EXPECT_TRUE(metricBecomes("zelhost_reloads_total{result=\"failed\"}", 2));
    EXPECT_EQ(metric("zelhost_module_loads_total{result=\"failed\"}"), 2);
    std::filesystem::rename(kept, module);
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::post, "/v1/admin/reload").m_nStatus, 200);
    ++reloads;

    for (std::thread& client : clients)
        client.join();
    expectNoFaults(records);
    EXPECT_EQ(metric("zelhost_module_loads_total{result=\"ok\"}"), 1 + reloads);
    EXPECT_EQ(metric("zelhost_module_generation"), 1 + reloads);
    // Once the calls that held them have ended, only the current one is left.
    EXPECT_TRUE(metricBecomes("zelhost_module_unloads_total", reloads));
    EXPECT_EQ(metric("zelhost_module_generations"), 1);
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/readyz").m_nStatus, 200);
    EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
    expectStored(records);
}

TEST_F(ZelServeLifecycleTest, AnImportStillRunningWhenTheDrainRunsOutIsAnswered503AndUndone) {
    seedOne();
    start({"--drain-timeout", "0.2"});
    // Large enough to take seconds to store, far longer than the drain.
    std::string document = "<objects>\n";
    for (int i = 0; i < 200000; ++i)
        document += "<object class=\"Router\"><meta name=\"id\">big" + std::to_string(i) +
                    "</meta><field name=\"name\">x</field></object>\n";
    document += "</objects>\n";
    // Sent whole (the send returns once the server has taken all but what
    // the socket holds), then the stop while the objects are being stored.
    CZelRawConnection importer(socketDoor());
    ASSERT_TRUE(importer.connected());
    ASSERT_TRUE(
        importer.send("POST /v1/import HTTP/1.1\r\nHost: localhost\r\n"
                      "Content-Type: application/xml\r\nContent-Length: " +
                      std::to_string(document.size()) + "\r\n\r\n" + document));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(m_server->pid(), SIGTERM);
    // The import itself answers, once it has undone what it stored.
    const std::string answer = importer.receiveUntil("the database is as it was", 60);
    EXPECT_EQ(zelStatusOf(answer), 503) << answer;
    EXPECT_THAT(answer, HasSubstr("interrupted (the request was abandoned): nothing is stored"));
    EXPECT_THAT(answer, HasSubstr("Retry-After: 1"));
    EXPECT_EQ(m_server->waitEnd(60), 0) << m_server->standardError();
    EXPECT_THAT(m_server->standardError(), HasSubstr("the drain time is over"));
    const CZelProcessResult count = zelhost({"--db", m_database, "count"});
    EXPECT_EQ(count.m_stdout, "1\n") << count.m_stderr;
}

// A client that sends its import's body slowly holds no worker and stops no
// drain: at the deadline it is answered 503, and nothing of it is stored.
TEST_F(ZelServeLifecycleTest, AnImportWhoseBodyIsStillComingWhenTheDrainRunsOutIsAnswered503) {
    seedOne();
    start({"--drain-timeout", "0.2"});
    const std::string body =
        "<objects>\n<object class=\"Router\"><meta name=\"id\">slow</meta></object>\n"
        "</objects>\n";
    CZelRawConnection slow(socketDoor());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(
        slow.send("POST /v1/import HTTP/1.1\r\nHost: localhost\r\n"
                  "Content-Type: application/xml\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 20)));
    EXPECT_TRUE(metricBecomes("zelhost_http_requests_in_flight", 2));
    ::kill(m_server->pid(), SIGTERM);
    const std::string answer = slow.receiveUntil("nothing of it was stored", 30);
    EXPECT_EQ(zelStatusOf(answer), 503) << answer;
    EXPECT_THAT(answer, HasSubstr("the server stopped before this request's body had come whole"));
    EXPECT_EQ(m_server->waitEnd(60), 0) << m_server->standardError();
    const CZelProcessResult count = zelhost({"--db", m_database, "count"});
    EXPECT_EQ(count.m_stdout, "1\n") << count.m_stderr;
}

}  // namespace
}  // namespace zeltest
