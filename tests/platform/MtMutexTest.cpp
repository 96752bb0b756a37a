// Recursive mutexes: re-locking, refused misuse and the live count.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "tavo/MtMutex.h"

namespace {

// Exercises the recursive mutex through its plain functions, where zero means success and a
// negative result means refusal. Levels belong to the holding thread: each successful lock needs
// its own unlock before another thread can take the mutex or it can be destroyed. The live count
// takes no handle and may already include other mutexes, so it is compared with a value read at
// the start of the test.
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
    // Joined at once, so the result is complete when it is read and the threads do not overlap.
    std::thread([&] { otherUnlock = MtMutexUnLock(mutex); }).join();
    EXPECT_LT(otherUnlock, 0);

    ASSERT_EQ(MtMutexUnLock(mutex), 0);
    EXPECT_LT(MtMutexUnLock(mutex), 0) << "nothing left to release";

    // Both start at a failure value, so the zeros checked below can only come from the calls in
    // the thread.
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
    // The pointer only has to be non-null; its address must not be read.
    EXPECT_EQ(MtMutexCreateRecursive(reinterpret_cast<void*>(1)), nullptr)
        << "attributes are not supported";
    EXPECT_LT(MtMutexLock(nullptr), 0);
    EXPECT_LT(MtMutexUnLock(nullptr), 0);
    // Unlike locking and unlocking, destroying null succeeds and does nothing.
    EXPECT_EQ(MtMutexDestroy(nullptr), 0);

    long before = MtMutexLiveCount();
    MtMutexHandle mutex = MtMutexCreateRecursive(nullptr);
    ASSERT_EQ(MtMutexLock(mutex), 0);
    // The refusal must leave the mutex working: it still counts as live, and the unlock and second
    // destroy below succeed.
    EXPECT_LT(MtMutexDestroy(mutex), 0) << "a held mutex is not destroyed";
    EXPECT_EQ(MtMutexLiveCount(), before + 1);
    ASSERT_EQ(MtMutexUnLock(mutex), 0);
    EXPECT_EQ(MtMutexDestroy(mutex), 0);
    EXPECT_EQ(MtMutexLiveCount(), before);
}

// The component layer locks from noexcept code: a failing lock is a result.
static_assert(noexcept(MtMutexCreateRecursive(nullptr)));
// The operand of noexcept is not evaluated, so the null arguments here are not passed to anything.
static_assert(noexcept(MtMutexLock(nullptr)));
static_assert(noexcept(MtMutexUnLock(nullptr)));
static_assert(noexcept(MtMutexDestroy(nullptr)));
static_assert(noexcept(MtMutexLiveCount()));

// What the hook answers for g_refused: an error number refuses the lock, 0 lets it go ahead.
int g_refusal = 0;
MtMutexHandle g_refused = nullptr;
// Compares handles so that a lock on another mutex is not disturbed while the hook is installed.
int refuseOneMutex(MtMutexHandle mutex) {
    return mutex == g_refused ? g_refusal : 0;
}

// Walks one mutex through a refusal at depth zero and another at depth one. A refused lock must
// not add a level: after one success and one refusal, exactly one unlock works and the next fails.
TEST(MtMutexTest, RefusedLockIsANegativeResultAndLeavesTheMutexAsItWas) {
    for (int error : {EAGAIN, EDEADLK, EOWNERDEAD, EINVAL}) {
        SCOPED_TRACE(error);
        MtMutexHandle mutex = MtMutexCreateRecursive(nullptr);
        ASSERT_NE(mutex, nullptr);
        g_refused = mutex;
        g_refusal = error;
        const MtMutexLockHook previous = MtMutexSetLockHook(&refuseOneMutex);

        EXPECT_LT(MtMutexLock(mutex), 0) << "not held at all";
        EXPECT_LT(MtMutexUnLock(mutex), 0);
        // Lets one lock through so that the next refusal meets a mutex this thread already holds.
        g_refusal = 0;
        ASSERT_EQ(MtMutexLock(mutex), 0);
        g_refusal = error;
        EXPECT_LT(MtMutexLock(mutex), 0) << "held once, not twice";
        ASSERT_EQ(MtMutexUnLock(mutex), 0);
        EXPECT_LT(MtMutexUnLock(mutex), 0) << "the refused level was never taken";

        // Nobody holds it: another thread gets it, and it can be destroyed.
        g_refusal = 0;
        int otherLock = -1;
        std::thread([&] {
            otherLock = MtMutexLock(mutex);
            MtMutexUnLock(mutex);
        }).join();
        EXPECT_EQ(otherLock, 0);
        // Setting the hook returns the one it replaces, which also confirms that ours stayed
        // installed through all the steps above.
        EXPECT_EQ(MtMutexSetLockHook(previous), &refuseOneMutex);
        EXPECT_EQ(MtMutexDestroy(mutex), 0);
    }
}

}  // namespace
