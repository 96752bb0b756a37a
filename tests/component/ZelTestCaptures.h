// Test captures of assertion reports and trace lines, restoring the previous reporter, sink and
// level.
#pragma once

#include <functional>
#include <mutex>
#include <string>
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
// enabled; an optional callback sees each line as it is written (for event
// logs that order trace lines against other calls).
class CZelTraceCapture {
  public:
    explicit CZelTraceCapture(int level) : m_previousLevel(TdGetTraceLevel()) {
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

    std::vector<CZelTraceRecord> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_records, {});
    }

  private:
    int m_previousLevel;
    TdTraceSink m_previousSink;
    std::mutex m_mutex;
    std::vector<CZelTraceRecord> m_records;
    std::function<void(const CZelTraceRecord&)> m_listener;
};

}  // namespace zeltest
