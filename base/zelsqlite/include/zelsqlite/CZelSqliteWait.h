// The busy wait of one SQLite connection: pauses up to a timeout, one notice per long wait.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace zelsqlite {

// The pause between two tries of a lock held by another connection.
inline constexpr std::chrono::milliseconds kZelSqliteRetryPause{5};

// Waits for a lock that another connection holds, as SQLite's busy handler:
// each call of wait() is one try that failed; it sleeps a short pause and
// says to try again, until the wait has lasted the timeout. A wait that
// lasts longer than noticeAfter calls the notice once; a notice that throws
// does not end the wait. Used by one connection, and so one thread, at a
// time; lives as long as the connection it is installed on.
class CZelSqliteWait {
  public:
    CZelSqliteWait(std::chrono::milliseconds timeout, std::chrono::milliseconds noticeAfter,
                   std::function<void()> notice);

    // SQLite's busy handler: self is the wait, count the tries made in this
    // wait (0 at its first).
    static int onBusy(void* self, int count) noexcept;

    // 1 after a pause while the wait may go on, 0 once it has lasted the
    // timeout. count 0 starts a new wait.
    int wait(int count) noexcept;

    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Hears each pause of a wait: started for the first pause of a wait,
    // paused the time slept. Called on the waiting thread, often: it must be
    // cheap and must not throw. Set before the connection is used.
    using CZelPauseHook = std::function<void(bool started, std::chrono::nanoseconds paused)>;
    void hearPauses(CZelPauseHook hook) { m_pauseHook = std::move(hook); }

  private:
    const std::chrono::milliseconds m_timeout;
    const std::chrono::milliseconds m_noticeAfter;
    const std::function<void()> m_notice;
    std::chrono::steady_clock::time_point m_start{};
    bool m_told = false;
    CZelPauseHook m_pauseHook;
};

}  // namespace zelsqlite
