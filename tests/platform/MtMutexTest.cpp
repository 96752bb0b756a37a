// Recursive mutexes: re-locking, refused misuse and the live count.
#include <gtest/gtest.h>

#include <thread>

#include "tavo/MtMutex.h"

namespace {

TEST(MtMutexTest, HolderMayLockAgainAndOthersWaitUntilEveryLevelIsReleased) {
    long before = MtMutexLiveCount();
    MtMutexHandle mutex = MtMutexCreateRecursive(nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(MtMutexLiveCount(), before + 1);

    ASSERT_EQ(MtMutexLock(mutex), 0);
    ASSERT_EQ(MtMutexLock(mutex), 0);
    ASSERT_EQ(MtMutexUnLock(mutex), 0);

    // Still held once by this thread: another thread may not release it.
    int otherUnlock = 0;
    std::thread([&] { otherUnlock = MtMutexUnLock(mutex); }).join();
    EXPECT_LT(otherUnlock, 0);

    ASSERT_EQ(MtMutexUnLock(mutex), 0);
    EXPECT_LT(MtMutexUnLock(mutex), 0) << "nothing left to release";

    int otherLock = -1;
    int otherRelease = -1;
    std::thread([&] {
        otherLock = MtMutexLock(mutex);
        otherRelease = MtMutexUnLock(mutex);
    }).join();
    EXPECT_EQ(otherLock, 0);
    EXPECT_EQ(otherRelease, 0);

    EXPECT_EQ(MtMutexDestroy(mutex), 0);
    EXPECT_EQ(MtMutexLiveCount(), before);
}

TEST(MtMutexTest, MisuseIsRefusedWithoutHarm) {
    EXPECT_EQ(MtMutexCreateRecursive(reinterpret_cast<void*>(1)), nullptr)
        << "attributes are not supported";
    EXPECT_LT(MtMutexLock(nullptr), 0);
    EXPECT_LT(MtMutexUnLock(nullptr), 0);
    EXPECT_EQ(MtMutexDestroy(nullptr), 0);

    long before = MtMutexLiveCount();
    MtMutexHandle mutex = MtMutexCreateRecursive(nullptr);
    ASSERT_EQ(MtMutexLock(mutex), 0);
    EXPECT_LT(MtMutexDestroy(mutex), 0) << "a held mutex is not destroyed";
    EXPECT_EQ(MtMutexLiveCount(), before + 1);
    ASSERT_EQ(MtMutexUnLock(mutex), 0);
    EXPECT_EQ(MtMutexDestroy(mutex), 0);
    EXPECT_EQ(MtMutexLiveCount(), before);
}

}  // namespace
