// The multi-thread object root under concurrent AddRef and Release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "nxsrvis/nxatlCComObjectRoot.h"

namespace {

// Eight threads call InternalAddRef 20000 times each, then InternalRelease as often, and every
// returned count is collected. Sorted, the 160000 results must form an unbroken sequence, so a
// lost update shows up as a duplicate or a gap. The additions must finish first, because the
// releases count down from their total.
TEST(nxatlCComObjectRootThreadsTest, ConcurrentCallsCountExactlyAndReturnEachCountOnce) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 20000;
    constexpr long kTotal = static_cast<long>(kThreads) * kCalls;
    nxatlCComObjectRootEx<nxatlCComMultiThreadModel> root;
    std::vector<std::vector<unsigned long>> seen(kThreads);

    auto runAll = [&](auto call) {
        // Holds the threads back until all have been created, so that their calls really overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                // The second run reuses these vectors, so the counts from the first must go. Each
                // thread touches only its own vector, which is why no lock is needed.
                seen[t].clear();
                for (int i = 0; i < kCalls; ++i)
                    seen[t].push_back(call());
            });
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();
        std::vector<unsigned long> all;
        for (const auto& s : seen)
            all.insert(all.end(), s.begin(), s.end());
        std::sort(all.begin(), all.end());
        return all;
    };

    std::vector<unsigned long> added = runAll([&] { return root.InternalAddRef(); });
    EXPECT_EQ(root.m_dwRef, kTotal);
    // Every count from 1 to the total was handed to exactly one caller.
    for (long i = 0; i < kTotal; ++i)
        ASSERT_EQ(added[static_cast<std::size_t>(i)], i + 1);

    std::vector<unsigned long> released = runAll([&] { return root.InternalRelease(); });
    EXPECT_EQ(root.m_dwRef, 0);
    // Exactly one caller saw 0 and may destroy the object.
    for (long i = 0; i < kTotal; ++i)
        ASSERT_EQ(released[static_cast<std::size_t>(i)], i);
}

}  // namespace
