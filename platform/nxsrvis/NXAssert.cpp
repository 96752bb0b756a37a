// Failed-condition reports of the component layer, through a replaceable reporter.
#include "nxsrvis/NXAssert.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

void defaultReporter(const char* condition, const char* sourcePath, int line) {
    std::string text = std::string("NXASSERT failed: ") + condition + " at " + sourcePath + ":" +
                       std::to_string(line) + "\n";
    // One write per report, so reports from several threads never interleave.
    const char* p = text.data();
    std::size_t left = text.size();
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

CNXAssertState& assertState() {
    static CNXAssertState* state = new CNXAssertState;  // outlives every static destructor
    return *state;
}

}  // namespace

void NXASSERTImpl(const char* condition, const char* sourcePath, int line) {
    if (condition == nullptr)
        condition = "";
    if (sourcePath == nullptr)
        sourcePath = "";
    CNXAssertState& state = assertState();
    std::shared_ptr<const NXAssertReporter> reporter;
    {
        std::lock_guard<std::mutex> lock(state.m_guard);
        reporter = state.m_reporter;
    }
    std::lock_guard<std::recursive_mutex> calls(state.m_calls);
    if (reporter)
        (*reporter)(condition, sourcePath, line);
    else
        defaultReporter(condition, sourcePath, line);
}

NXAssertReporter NXSetAssertReporter(NXAssertReporter reporter) {
    std::shared_ptr<const NXAssertReporter> next;
    if (reporter)
        next = std::make_shared<const NXAssertReporter>(std::move(reporter));
    CNXAssertState& state = assertState();
    std::shared_ptr<const NXAssertReporter> previous;
    {
        std::lock_guard<std::mutex> lock(state.m_guard);
        previous = std::exchange(state.m_reporter, std::move(next));
    }
    return previous ? *previous : NXAssertReporter();
}
