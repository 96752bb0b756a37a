// zelhost serve under many connections: 2,000 idle ones and a slow sender leave others served, and
// with its open-files limit at 256 the connections beyond it are refused cleanly, without a busy
// accept loop, and service comes back once they close.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "ZelReliabilitySupport.h"

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;

// The CPU time (user and system) process pid has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        fields >> field;
    fields >> utime >> stime;
    return utime + stime;
}

// The soft open-files limit raised to at least want (within the hard
// limit); false when the hard limit is lower.
bool raiseOpenFiles(rlim_t want) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= want)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want)
        return false;
    limit.rlim_cur = want;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class ZelServerConnectionsTest : public CZelReliabilityTest {
  protected:
    std::string m_socket = m_scratch.file("s.sock");
    CZelDoor door() const { return unixDoor(m_socket); }

    // Every request of a few rounds answered, each within seconds.
    void expectServed(int requests, int seconds) {
        for (int i = 0; i < requests; ++i) {
            const auto started = Clock::now();
            const CZelHttpAnswer answer =
                i % 2 == 0 ? zelPutRouter(door(), "other-" + std::to_string(i), "x", seconds)
                           : zelHttpRequest(door(), http::verb::get, "/v1/objects/other-0", {}, {},
                                            seconds);
            EXPECT_TRUE(answer.m_nStatus == 200 || answer.m_nStatus == 201)
                << i << ": " << answer.m_nStatus << " " << answer.m_error << answer.m_body;
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(seconds));
        }
    }
};

TEST_F(ZelServerConnectionsTest, TwoThousandIdleConnectionsAndASlowSenderLeaveOthersServed) {
    constexpr int kIdle = 2000;
    if (!raiseOpenFiles(kIdle + 256))
        GTEST_SKIP() << "the hard open-files limit is below " << kIdle + 256
                     << ", so this process cannot hold " << kIdle << " connections";
    auto server = serve({"--db", m_scratch.file("objects.db"), "--listen", "unix:" + m_socket,
                         "--workers", "2", "--max-connections", "4000"},
                        1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();

    std::vector<std::unique_ptr<CZelRawConnection>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<CZelRawConnection>(door()));
        ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    }
    // The slow sender: one byte of its request header every 50 ms.
    auto slow = std::make_unique<CZelRawConnection>(door());
    ASSERT_TRUE(slow->connected());
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::string request =
            "GET /healthz HTTP/1.1\r\nHost: z\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
        for (const char c : request) {
            if (done || !slow->send(std::string(1, c)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    expectServed(40, 5);
    done = true;
    sender.join();

    // The server held every idle connection while it served the others.
    const CZelHttpAnswer metrics = zelHttpRequest(door(), http::verb::get, "/metrics");
    EXPECT_THAT(metrics.m_body, ::testing::HasSubstr("zelhost_http_connections_refused_total 0"));
    std::size_t open = 0;
    for (const auto& connection : idle) {
        pollfd ready{connection->fd(), POLLIN, 0};
        open += ::poll(&ready, 1, 0) == 0 ? 1 : 0;  // nothing to read: not closed
    }
    EXPECT_EQ(open, static_cast<std::size_t>(kIdle));
    // Closed before the stop, which would wait for the slow request's end.
    idle.clear();
    slow.reset();
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

TEST_F(ZelServerConnectionsTest, ConnectionsBeyondTheOpenFilesLimitAreRefusedAndServiceRecovers) {
    auto server = std::make_unique<CZelServedProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "ulimit -n 256 && exec \"$0\" \"$@\"", ZELHOST_PATH, "serve",
                                 "--db", m_scratch.file("objects.db"), "--listen",
                                 "unix:" + m_socket, "--workers", "2", "--max-connections", "1000"},
        m_scratch.path().string(), 1, zelhostEnvironment());
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    expectServed(2, 10);

    // More connections than descriptors: the server keeps what it can.
    std::vector<std::unique_ptr<CZelRawConnection>> flood;
    for (int i = 0; i < 400; ++i) {
        flood.push_back(std::make_unique<CZelRawConnection>(door()));
        ASSERT_TRUE(flood.back()->connected()) << "connection " << i;
    }
    // A new request while the descriptors are gone: refused, not kept waiting.
    const auto asked = Clock::now();
    const CZelHttpAnswer refused = zelHttpRequest(door(), http::verb::get, "/healthz", {}, {}, 10);
    const auto answeredIn = Clock::now() - asked;
    EXPECT_LT(answeredIn, std::chrono::seconds(5)) << "kept waiting for a descriptor";
    EXPECT_EQ(refused.m_nStatus, 503) << refused.m_error << refused.m_body;
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_THAT(refused.m_body, ::testing::HasSubstr("out of file descriptors"));

    // Out of descriptors, the accept loop waits instead of spinning.
    const long before = cpuTicks(server->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpuTicks(server->pid()) - before;
    EXPECT_LT(used, 30) << "the server used " << used << " ticks of CPU in 1 s while out of files";
    ASSERT_FALSE(server->ended()) << server->standardError();
    std::cout << "out of descriptors: refused in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answeredIn).count()
              << " ms, " << used << " CPU ticks in 1 s" << std::endl;

    flood.clear();
    // Once they close, service comes back.
    ASSERT_TRUE(zelWaitReady(door(), std::chrono::seconds(10))) << server->standardError();
    expectServed(4, 10);
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

}  // namespace
}  // namespace zeltest
