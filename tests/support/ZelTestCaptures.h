// Test captures of assertion reports and trace lines, restoring the previous reporter, sink and
// level.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nxsrvis/NXAssert.h"
#include "tavo/TdTrace.h"

namespace zeltest {

struct CZelAssertRecord {
    std::string condition;
    std::string sourcePath;
    int line;
    friend bool operator==(const CZelAssertRecord&, const CZelAssertRecord&) = default;
};

// Collects every failed-condition report while it lives.
class CZelAssertCapture {
  public:
    CZelAssertCapture() {
        m_previous = NXSetAssertReporter([this](const char* condition, const char* path, int line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back({condition, path, line});
        });
    }
    ~CZelAssertCapture() { NXSetAssertReporter(std::move(m_previous)); }
    CZelAssertCapture(const CZelAssertCapture&) = delete;
    CZelAssertCapture& operator=(const CZelAssertCapture&) = delete;

    std::vector<CZelAssertRecord> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_records, {});
    }

  private:
    std::mutex m_mutex;
    std::vector<CZelAssertRecord> m_records;
    NXAssertReporter m_previous;
};

struct CZelTraceRecord {
    std::string topic;
    int level;
    std::string text;
    friend bool operator==(const CZelTraceRecord&, const CZelTraceRecord&) = default;
};

// Collects every trace line written while it lives, with the given level
// enabled, and restores the earlier sink and level when it goes. Lines may
// come from any thread. An optional callback sees each line as it is
// written (for event logs that order trace lines against other calls); it
// runs under the capture's lock, so it must not call back into the capture.
class CZelTraceCapture {
  public:
    explicit CZelTraceCapture(int level = 4) : m_previousLevel(TdGetTraceLevel()) {
        TdSetTraceLevel(level);
        m_previousSink = TdSetTraceSink([this](const char* topic, int lineLevel, const char* text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back({topic, lineLevel, text});
            if (m_listener)
                m_listener(m_records.back());
        });
    }
    ~CZelTraceCapture() {
        TdSetTraceSink(std::move(m_previousSink));
        TdSetTraceLevel(m_previousLevel);
    }
    CZelTraceCapture(const CZelTraceCapture&) = delete;
    CZelTraceCapture& operator=(const CZelTraceCapture&) = delete;

    void setLevel(int level) { TdSetTraceLevel(level); }
    void setListener(std::function<void(const CZelTraceRecord&)> listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = std::move(listener);
    }

    // The lines so far, which are forgotten.
    std::vector<CZelTraceRecord> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_records, {});
    }
    // The lines so far as "topic:level:text", which are kept.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> result;
        for (const CZelTraceRecord& record : m_records)
            result.push_back(record.topic + ":" + std::to_string(record.level) + ":" + record.text);
        return result;
    }
    // How many of the kept lines, as lines() gives them, hold fragment.
    std::size_t count(std::string_view fragment) const {
        std::size_t n = 0;
        for (const std::string& line : lines())
            n += line.find(fragment) != std::string::npos;
        return n;
    }
    // Plugin objects constructed and not yet destroyed, as their trace says.
    long livePlugins() const {
        return static_cast<long>(count("-->c'tor")) - static_cast<long>(count("-->d'tor"));
    }

  private:
    int m_previousLevel;
    TdTraceSink m_previousSink;
    mutable std::mutex m_mutex;
    std::vector<CZelTraceRecord> m_records;
    std::function<void(const CZelTraceRecord&)> m_listener;
};

}  // namespace zeltest
