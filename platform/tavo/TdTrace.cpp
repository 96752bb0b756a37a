// Trace levels, the line formatter and the replaceable sink of the runtime services.
#include "tavo/TdTrace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "tavo/TdTerminalText.h"

namespace {

// Writes all of text to standard error in as few write calls as the kernel
// allows (one for any ordinary line), retrying after interruptions.
void writeToStandardError(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // nowhere left to report to
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Appends text for a terminal (see TdAppendTerminalSafe); at most limit bytes
// of text are shown, whole characters only, then "... (N bytes)" with the
// whole length.
void appendSafe(std::string& out, std::string_view text,
                std::size_t limit = std::string_view::npos) {
    if (TdAppendTerminalSafe(out, text, false, limit) < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
}

// How much of a bad environment value a warning shows.
constexpr std::size_t kEchoLimit = 300;

// Parses a whole number 0..9 with nothing around it.
bool parseLevel(const char* text, int& level) {
    if (text[0] < '0' || text[0] > '9' || text[1] != '\0')
        return false;
    level = text[0] - '0';
    return true;
}

// TdEnabledLevel before the environment has been read, and while a gate is
// set: both send every check to TdCheckLevelF's slow path.
constexpr int kTdLevelUnread = -1;
constexpr int kTdGateSet = -2;

}  // namespace

// Constant-initialised, so the level checks read it without a guard.
constinit std::atomic<int> TdEnabledLevel{kTdLevelUnread};

namespace {

// The gate, the level set (what TdGetTraceLevel answers, also while a gate
// is set) and the writers' mutex, which keeps TdEnabledLevel equal to the
// level while no gate is set and to kTdGateSet while one is.
constinit std::atomic<TdTraceGate> g_gate{nullptr};
constinit std::atomic<int> g_level{0};
constinit std::mutex g_levelWriters;

void publishLevel(int level) {
    g_level.store(level, std::memory_order_relaxed);
    if (g_gate.load(std::memory_order_relaxed) == nullptr)
        TdEnabledLevel.store(level, std::memory_order_relaxed);
}

// Reads the environment into the level. Run once, on first use of any of the
// level functions, so a level set before the first check is not overridden.
class CTdLevel {
  public:
    CTdLevel() {
        int level = 0;
        const char* env = std::getenv("ZEL_TRACE_LEVEL");
        if (env != nullptr && !parseLevel(env, level)) {
            level = 0;
            std::string warning = "zel: ignoring ZEL_TRACE_LEVEL='";
            appendSafe(warning, env, kEchoLimit);
            warning += "': expected a whole number 0..9; tracing stays off\n";
            writeToStandardError(warning);
        }
        const std::lock_guard<std::mutex> lock(g_levelWriters);
        publishLevel(level);
    }
};

void readLevelOnce() {
    static CTdLevel level;  // thread-safe one-time initialisation
}

// 1 <= level <= enabled in one comparison: level 0 and below wrap to values
// no enabled level reaches.
int levelEnabled(int level, int enabled) noexcept {
    return static_cast<unsigned>(level) - 1U < static_cast<unsigned>(enabled) ? 1 : 0;
}

// The check before the environment has been read or while a gate is set;
// kept out of TdCheckLevelF so that the check itself stays a load, a test and
// a comparison.
__attribute__((noinline)) int slowCheckLevel(int level) {
    readLevelOnce();
    if (const TdTraceGate gate = g_gate.load(std::memory_order_acquire))
        return gate(level);
    return levelEnabled(level, g_level.load(std::memory_order_relaxed));
}

void defaultSink(const char* topic, int level, const char* text) {
    std::string line;
    line.reserve(std::strlen(topic) + std::strlen(text) + 16);
    line += '[';
    appendSafe(line, topic);
    line += ':';
    line += std::to_string(level);
    line += "] ";
    // Object texts and exception texts come from outside: nothing in them
    // may act on the terminal or start a line of its own.
    appendSafe(line, text);
    line += '\n';
    writeToStandardError(line);
}

// The sink in use. tderrorFunc takes its own reference under m_guard and
// calls it under m_output, so a sink replaced while a line is being written
// stays alive until that line is done, and lines are written one at a time.
// m_output is recursive so that a sink may itself trace or replace the sink.
struct CTdSinkState {
    std::mutex m_guard;
    std::recursive_mutex m_output;
    std::shared_ptr<const TdTraceSink> m_sink;
};

CTdSinkState& sinkState() {
    static CTdSinkState* state = new CTdSinkState;  // outlives every static destructor
    return *state;
}

// Formats into a buffer that grows to fit the whole line.
__attribute__((format(printf, 1, 0))) std::string formatLine(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string("(unformattable trace line: ") + format + ")";
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace

int TdCheckLevelF(int level) {
    const int enabled = TdEnabledLevel.load(std::memory_order_relaxed);
    if (enabled < 0) [[unlikely]]
        return slowCheckLevel(level);
    return levelEnabled(level, enabled);
}

TdTraceGate TdSetTraceGate(TdTraceGate gate) noexcept {
    readLevelOnce();
    const std::lock_guard<std::mutex> lock(g_levelWriters);
    const TdTraceGate previous = g_gate.exchange(gate, std::memory_order_acq_rel);
    TdEnabledLevel.store(gate != nullptr ? kTdGateSet : g_level.load(std::memory_order_relaxed),
                         std::memory_order_release);
    return previous;
}

void TdSetTraceLevel(int level) {
    readLevelOnce();
    const std::lock_guard<std::mutex> lock(g_levelWriters);
    publishLevel(level < 0 ? 0 : level);
}

int TdGetTraceLevel() {
    readLevelOnce();
    return g_level.load(std::memory_order_relaxed);
}

namespace {

__attribute__((format(printf, 3, 0))) void writeLine(const char* topic, int level,
                                                     const char* format, va_list args) {
    const std::string text = format != nullptr ? formatLine(format, args) : std::string();
    if (topic == nullptr)
        topic = "";

    CTdSinkState& state = sinkState();
    std::shared_ptr<const TdTraceSink> sink;
    {
        std::lock_guard<std::mutex> lock(state.m_guard);
        sink = state.m_sink;
    }
    std::lock_guard<std::recursive_mutex> output(state.m_output);
    if (sink)
        (*sink)(topic, level, text.c_str());
    else
        defaultSink(topic, level, text.c_str());
}

}  // namespace

void tderrorFunc(const char* topic, int level, int /*code*/, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    try {
        writeLine(topic, level, format, args);
    } catch (...) {
        // Tracing never fails its caller: a line that cannot be formatted or
        // written (memory exhausted, a sink that throws) is dropped.
    }
    va_end(args);
}

TdTraceSink TdSetTraceSink(TdTraceSink sink) {
    std::shared_ptr<const TdTraceSink> next;
    if (sink)
        next = std::make_shared<const TdTraceSink>(std::move(sink));
    CTdSinkState& state = sinkState();
    std::shared_ptr<const TdTraceSink> previous;
    {
        std::lock_guard<std::mutex> lock(state.m_guard);
        previous = std::exchange(state.m_sink, std::move(next));
    }
    return previous ? *previous : TdTraceSink();
}
