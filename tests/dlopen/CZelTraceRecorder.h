// Records the trace lines written while it lives; lets a test count constructions and destructions.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/TdTrace.h"

namespace zeltest {

// Replaces the trace sink and sets the level for its lifetime; restores both
// when destroyed. Lines may come from any thread.
class CZelTraceRecorder {
  public:
    explicit CZelTraceRecorder(int level = 4) : m_previousLevel(TdGetTraceLevel()) {
        m_previousSink = TdSetTraceSink([this](const char* topic, int lineLevel, const char* text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(topic) + ":" + std::to_string(lineLevel) + ":" + text);
        });
        TdSetTraceLevel(level);
    }
    ~CZelTraceRecorder() {
        TdSetTraceLevel(m_previousLevel);
        TdSetTraceSink(m_previousSink);
    }
    CZelTraceRecorder(const CZelTraceRecorder&) = delete;
    CZelTraceRecorder& operator=(const CZelTraceRecorder&) = delete;

    // Lines as "topic:level:text".
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::size_t count(std::string_view fragment) const {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const std::string& line : m_lines)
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
    std::vector<std::string> m_lines;
};

}  // namespace zeltest
