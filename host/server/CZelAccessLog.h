// The access log: one line per request on standard error, as text or as JSON.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include "host/server/CZelServerSettings.h"

namespace nxzel::host {

struct CZelAccessRecord {
    std::chrono::system_clock::time_point m_time;  // when the request's first byte came
    std::string m_requestId;
    std::string m_method;
    std::string m_target;  // as the client sent it
    unsigned m_nStatus = 0;
    std::uint64_t m_nBytes = 0;  // body bytes sent
    double m_dSeconds = 0;       // from the first byte to the last byte answered
};

// Writes whole lines, one at a time: any thread may call. Client texts are
// shown terminal-safe (zelSafeEcho) in text lines and as JSON strings in
// JSON lines. Never shows a header, so no token reaches the log.
class CZelAccessLog {
  public:
    CZelAccessLog(std::ostream& out, EZelLogFormat format) : m_out(out), m_eFormat(format) {}
    void write(const CZelAccessRecord& record);
    // A line of the server's own (start, stop, reload), in the same format.
    void note(const std::string& text);

  private:
    std::ostream& m_out;
    EZelLogFormat m_eFormat;
    std::mutex m_mutex;
};

// "2026-12-30T06:11:12.123Z".
std::string zelUtcTimeText(std::chrono::system_clock::time_point time);

}  // namespace nxzel::host
