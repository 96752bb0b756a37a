// Access-log lines in text and JSON form.
#include "CZelAccessLog.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/CZelSafeText.h"

namespace nxzel::host {

// Builds one line for a request record or for a message of the server's own and puts it on the
// output stream. Both writers take their timestamp from the UTC formatter and build the line in a
// local string, in the format chosen at construction. They take the mutex only to write and flush,
// so threads wait for each other at the stream and not while formatting.
std::string zelUtcTimeText(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // The part below a whole second: 1500 ms after the epoch gives 1 second and 500 here, printed
    // as 00:00:01.500Z.
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, millis);
    return buffer;
}

void CZelAccessLog::write(const CZelAccessRecord& record) {
    std::string line;
    char duration[32];
    // Rounded once for both formats: 0.0123456 s becomes "12.346", which the JSON branch parses
    // back so that it is written as a number.
    std::snprintf(duration, sizeof duration, "%.3f", record.m_dSeconds * 1000.0);
    if (m_eFormat == EZelLogFormat::json) {
        const nlohmann::json json = {{"time", zelUtcTimeText(record.m_time)},
                                     {"id", record.m_requestId},
                                     {"method", record.m_method},
                                     {"path", record.m_target},
                                     {"status", record.m_nStatus},
                                     {"bytes", record.m_nBytes},
                                     {"duration_ms", std::stod(duration)}};
        // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw and the
        // line would be lost.
        line = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = zelUtcTimeText(record.m_time) + " " + record.m_requestId + " " +
               zelSafeEcho(record.m_method) + " " + zelSafeEcho(record.m_target) + " " +
               std::to_string(record.m_nStatus) + " " + std::to_string(record.m_nBytes) + " " +
               duration + "ms";
    }
    line += '\n';
    const std::lock_guard lock(m_mutex);
    m_out << line;
    m_out.flush();
}

void CZelAccessLog::note(const std::string& text) {
    std::string line;
    const auto now = std::chrono::system_clock::now();
    if (m_eFormat == EZelLogFormat::json) {
        const nlohmann::json json = {{"time", zelUtcTimeText(now)}, {"note", text}};
        line = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = zelUtcTimeText(now) + " zelhost serve: " + zelSafeMessage(text);
    }
    line += '\n';
    const std::lock_guard lock(m_mutex);
    m_out << line;
    m_out.flush();
}

}  // namespace nxzel::host
