// Recursive mutexes behind opaque handles, with a count of the live ones.
#include "tavo/MtMutex.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

// The holder and its depth are tracked so that an unlock by a thread that
// does not hold the mutex, or the destruction of a held mutex, is refused
// with an error instead of corrupting the mutex.
struct MtMutex {
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    long m_depth = 0;  // changed only by the holder
};

namespace {

constexpr int kMtOk = 0;
constexpr int kMtNullHandle = -1;
constexpr int kMtNotHolder = -2;
constexpr int kMtStillHeld = -3;

std::atomic<long> g_liveCount{0};

}  // namespace

MtMutexHandle MtMutexCreateRecursive(void* attributes) {
    if (attributes != nullptr)
        return nullptr;
    MtMutex* mutex = new (std::nothrow) MtMutex;
    if (mutex != nullptr)
        g_liveCount.fetch_add(1, std::memory_order_relaxed);
    return mutex;
}

int MtMutexLock(MtMutexHandle mutex) {
    if (mutex == nullptr)
        return kMtNullHandle;
    mutex->m_mutex.lock();
    if (mutex->m_depth++ == 0)
        mutex->m_owner.store(std::this_thread::get_id());
    return kMtOk;
}

int MtMutexUnLock(MtMutexHandle mutex) {
    if (mutex == nullptr)
        return kMtNullHandle;
    if (mutex->m_owner.load() != std::this_thread::get_id())
        return kMtNotHolder;
    if (--mutex->m_depth == 0)
        mutex->m_owner.store(std::thread::id());
    mutex->m_mutex.unlock();
    return kMtOk;
}

int MtMutexDestroy(MtMutexHandle mutex) {
    if (mutex == nullptr)
        return kMtOk;
    if (mutex->m_owner.load() != std::thread::id())
        return kMtStillHeld;
    delete mutex;
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
    return kMtOk;
}

long MtMutexLiveCount() {
    return g_liveCount.load(std::memory_order_relaxed);
}
