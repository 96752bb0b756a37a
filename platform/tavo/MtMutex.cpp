// Recursive mutexes behind opaque handles, with a count of the live ones.
#include "tavo/MtMutex.h"

#include <pthread.h>

#include <atomic>
#include <new>
#include <thread>

// The holder and its depth are tracked so that an unlock by a thread that
// does not hold the mutex, or the destruction of a held mutex, is refused
// with an error instead of corrupting the mutex. The system mutex reports
// its failures by result, never by exception.
struct MtMutex {
    pthread_mutex_t m_mutex;
    std::atomic<std::thread::id> m_owner{};
    long m_depth = 0;  // changed only by the holder
};

namespace {

constexpr int kMtOk = 0;
constexpr int kMtNullHandle = -1;
constexpr int kMtNotHolder = -2;
constexpr int kMtStillHeld = -3;
constexpr int kMtLockRefused = -4;

std::atomic<long> g_liveCount{0};
std::atomic<MtMutexLockHook> g_lockHook{nullptr};

int systemLock(MtMutex* mutex) noexcept {
    if (MtMutexLockHook hook = g_lockHook.load(std::memory_order_acquire)) {
        if (int error = hook(mutex); error != 0)
            return error;
    }
    return pthread_mutex_lock(&mutex->m_mutex);
}

}  // namespace

MtMutexHandle MtMutexCreateRecursive(void* attributes) noexcept {
    if (attributes != nullptr)
        return nullptr;
    MtMutex* mutex = new (std::nothrow) MtMutex;
    if (mutex == nullptr)
        return nullptr;
    pthread_mutexattr_t recursive;
    bool made = pthread_mutexattr_init(&recursive) == 0;
    if (made) {
        made = pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(&mutex->m_mutex, &recursive) == 0;
        pthread_mutexattr_destroy(&recursive);
    }
    if (!made) {
        delete mutex;
        return nullptr;
    }
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
    return mutex;
}

int MtMutexLock(MtMutexHandle mutex) noexcept {
    if (mutex == nullptr)
        return kMtNullHandle;
    if (systemLock(mutex) != 0)
        return kMtLockRefused;
    if (mutex->m_depth++ == 0)
        mutex->m_owner.store(std::this_thread::get_id());
    return kMtOk;
}

int MtMutexUnLock(MtMutexHandle mutex) noexcept {
    if (mutex == nullptr)
        return kMtNullHandle;
    if (mutex->m_owner.load() != std::this_thread::get_id())
        return kMtNotHolder;
    if (--mutex->m_depth == 0)
        mutex->m_owner.store(std::thread::id());
    pthread_mutex_unlock(&mutex->m_mutex);
    return kMtOk;
}

int MtMutexDestroy(MtMutexHandle mutex) noexcept {
    if (mutex == nullptr)
        return kMtOk;
    if (mutex->m_owner.load() != std::thread::id())
        return kMtStillHeld;
    pthread_mutex_destroy(&mutex->m_mutex);
    delete mutex;
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
    return kMtOk;
}

long MtMutexLiveCount() noexcept {
    return g_liveCount.load(std::memory_order_relaxed);
}

MtMutexLockHook MtMutexSetLockHook(MtMutexLockHook hook) noexcept {
    return g_lockHook.exchange(hook, std::memory_order_acq_rel);
}
