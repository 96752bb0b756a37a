// zelhost serve under a steady mixed load of reads, writes and pages: no request fails, and its
// resident memory after the warm-up grows by less than 5%. ZEL_SOAK_SECONDS sets the length
// (default 20), ZEL_SOAK_RATE the requests per second (default 200).
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "ZelReliabilitySupport.h"

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;

class ZelServerSoakTest : public CZelReliabilityTest {};

TEST_F(ZelServerSoakTest, SteadyMixedLoadFailsNoRequestAndHoldsItsMemory) {
    const int seconds = std::max(4, zelEnvironmentCount("ZEL_SOAK_SECONDS", 20));
    const int rate = std::max(8, zelEnvironmentCount("ZEL_SOAK_RATE", 200));
    constexpr int kClients = 8;
    constexpr int kObjects = 200;
    const std::string socket = m_scratch.file("s.sock");
    const CZelDoor door = unixDoor(socket);
    auto server = serve(
        {"--db", m_scratch.file("objects.db"), "--listen", "unix:" + socket, "--workers", "4"}, 1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    for (int i = 0; i < kObjects; ++i)
        ASSERT_EQ(zelPutRouter(door, "o" + std::to_string(i), "seed").m_nStatus, 201);

    // Each client sends its share of the rate, evenly spaced; a request
    // that is late does not make the next one early.
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const auto warm = start + std::chrono::seconds(seconds / 4);
    std::atomic<std::size_t> sent{0};
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            std::mt19937 random(static_cast<unsigned>(client));
            const auto gap = std::chrono::microseconds(1000000LL * kClients / rate);
            auto next = Clock::now();
            for (int n = 0; Clock::now() < end; ++n) {
                std::this_thread::sleep_until(next);
                next += gap;
                const int pick = static_cast<int>(random() % 10);
                const std::string id = "o" + std::to_string(random() % kObjects);
                CZelHttpAnswer answer;
                if (pick < 7) {
                    answer = zelHttpRequest(door, http::verb::get, "/v1/objects/" + id, {}, {}, 10);
                } else if (pick < 9) {
                    answer = zelPutRouter(
                        door, id, "c" + std::to_string(client) + "-" + std::to_string(n), 10);
                } else {
                    answer =
                        zelHttpRequest(door, http::verb::get, "/v1/objects?limit=50", {}, {}, 10);
                }
                ++sent;
                if (answer.m_nStatus != 200 && answer.m_nStatus != 201) {
                    const std::lock_guard held(lock);
                    failures.push_back(std::to_string(answer.m_nStatus) + " " + answer.m_error +
                                       " " + answer.m_body.substr(0, 200));
                }
            }
        });
    }
    std::this_thread::sleep_until(warm);
    const long warmKiB = zelResidentKiB(server->pid());
    long peakKiB = warmKiB;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peakKiB = std::max(peakKiB, zelResidentKiB(server->pid()));
    }
    for (std::thread& client : clients)
        client.join();
    const long endKiB = zelResidentKiB(server->pid());
    ASSERT_GT(warmKiB, 0);
    const double growth = 100.0 * static_cast<double>(endKiB - warmKiB) / warmKiB;
    std::cout << seconds << " s at " << rate << " requests/s: " << sent.load() << " requests, "
              << failures.size() << " failed; resident " << warmKiB << " KiB after warm-up, "
              << endKiB << " KiB at the end (" << growth << "%), peak " << peakKiB << " KiB"
              << std::endl;
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in its quarantine, so a resident
    // size under it tells nothing of leaks (its leak check at the end does).
    std::cout << "memory growth not checked under AddressSanitizer" << std::endl;
#else
    EXPECT_LT(growth, 5.0);
#endif
    // The load was held: at least 90% of the requests were sent.
    EXPECT_GE(sent.load(), static_cast<std::size_t>(rate) * seconds * 9 / 10);
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

}  // namespace
}  // namespace zeltest
