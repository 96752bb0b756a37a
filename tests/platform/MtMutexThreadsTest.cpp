// Recursive mutexes shared by several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tavo/MtMutex.h"

namespace {

// Eight threads each raise a shared counter 5000 times under a mutex locked twice, so it must end
// at 40000. The counter is read at depth two and written at depth one; if the first unlock already
// let another thread in, both could read the same value and an increment would be lost.
TEST(MtMutexThreadsTest, NestedLockingExcludesOtherThreads) {
    MtMutexHandle mutex = MtMutexCreateRecursive(nullptr);
    ASSERT_NE(mutex, nullptr);
    long counter = 0;  // guarded by mutex only
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                MtMutexLock(mutex);
                MtMutexLock(mutex);
                long seen = counter;
                MtMutexUnLock(mutex);
                counter = seen + 1;  // still held once
                MtMutexUnLock(mutex);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    // Succeeds only if the threads left no level held.
    EXPECT_EQ(MtMutexDestroy(mutex), 0);
}

}  // namespace
