// Failed-condition reports of the component layer, through a replaceable reporter.
#include "nxsrvis/NXAssert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Long enough for any condition and source path of the component layer; a
// longer text is cut rather than allocated for.
constexpr std::size_t kNXAssertLineSize = 1024;

void defaultReporter(const char* condition, const char* sourcePath, int line) noexcept {
    char text[kNXAssertLineSize];
    int length = std::snprintf(text, sizeof text, "NXASSERT failed: %s at %s:%d\n", condition,
                               sourcePath, line);
    if (length < 0)
        return;
    if (static_cast<std::size_t>(length) >= sizeof text) {
        // Cut, but keep the line ending so that reports stay one per line.
        length = static_cast<int>(sizeof text - 1);
        text[length - 1] = '\n';
    }
    // One write per report, so reports from several threads never interleave.
    const char* p = text;
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The reporter in use. A report takes its own reference under m_guard and
// calls it under m_calls (recursive, so a reporter may report or replace the
// reporter), so a reporter replaced during a report stays alive until it
// returns, and custom reporters are never called concurrently.
struct CNXAssertState {
    std::mutex m_guard;
    std::recursive_mutex m_calls;
    std::shared_ptr<const NXAssertReporter> m_reporter;
};

CNXAssertState* assertState() noexcept {
    // Outlives every static destructor. Null only when the first report of
    // the process finds no memory; that report falls back to the default.
    static CNXAssertState* state = new (std::nothrow) CNXAssertState;
    return state;
}

}  // namespace

void NXASSERTImpl(const char* condition, const char* sourcePath, int line) noexcept {
    if (condition == nullptr)
        condition = "";
    if (sourcePath == nullptr)
        sourcePath = "";
    CNXAssertState* state = assertState();
    if (state == nullptr) {
        defaultReporter(condition, sourcePath, line);
        return;
    }
    // Locking may fail with std::system_error and a reporter may throw
    // anything: either way the report is dropped and the caller goes on.
    try {
        std::shared_ptr<const NXAssertReporter> reporter;
        {
            std::lock_guard<std::mutex> lock(state->m_guard);
            reporter = state->m_reporter;
        }
        std::lock_guard<std::recursive_mutex> calls(state->m_calls);
        if (reporter)
            (*reporter)(condition, sourcePath, line);
        else
            defaultReporter(condition, sourcePath, line);
    } catch (...) {
    }
}

NXAssertReporter NXSetAssertReporter(NXAssertReporter reporter) {
    std::shared_ptr<const NXAssertReporter> next;
    if (reporter)
        next = std::make_shared<const NXAssertReporter>(std::move(reporter));
    CNXAssertState* state = assertState();
    if (state == nullptr)
        throw std::bad_alloc();
    std::shared_ptr<const NXAssertReporter> previous;
    {
        std::lock_guard<std::mutex> lock(state->m_guard);
        previous = std::exchange(state->m_reporter, std::move(next));
    }
    return previous ? *previous : NXAssertReporter();
}
