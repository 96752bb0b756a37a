// The busy wait of one SQLite connection.
#include "zelsqlite/CZelSqliteWait.h"

#include <thread>
#include <utility>

namespace zelsqlite {

// Decides how long one connection keeps retrying while the database is locked. SQLite calls onBusy
// with a pointer to the wait and a retry count; wait then pauses and returns 1 to try again, or
// returns 0 to give up.
CZelSqliteWait::CZelSqliteWait(std::chrono::milliseconds timeout,
                               std::chrono::milliseconds noticeAfter, std::function<void()> notice)
    : m_timeout(timeout), m_noticeAfter(noticeAfter), m_notice(std::move(notice)) {}

int CZelSqliteWait::onBusy(void* self, int count) noexcept {
    return static_cast<CZelSqliteWait*>(self)->wait(count);
}

int CZelSqliteWait::wait(int count) noexcept {
    const auto now = std::chrono::steady_clock::now();
    // Count 0 starts a new wait. With a timeout of 10000 ms and a notice after 1000 ms, the notice
    // comes once, at the first retry past one second.
    if (count == 0) {
        m_start = now;
        m_told = false;
    }
    const auto waited = now - m_start;
    // A timeout of 0 gives up on the first call, without a pause.
    if (waited >= m_timeout)
        return 0;
    if (!m_told && waited >= m_noticeAfter) {
        m_told = true;
        if (m_notice) {
            try {
                m_notice();
            } catch (...) {
                // A notice that fails does not end the wait.
            }
        }
    }
    const auto pauseStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kZelSqliteRetryPause);
    if (m_pauseHook)
        m_pauseHook(count == 0, std::chrono::steady_clock::now() - pauseStart);
    return 1;
}

}  // namespace zelsqlite
