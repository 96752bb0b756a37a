// The error of reading or writing a document of management objects, with where it happened.
#include "host/CZelObjectXmlError.h"

#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

std::string placed(const std::string& source, std::uint64_t line, std::uint64_t column,
                   const std::string& reason) {
    if (line == 0)
        return source + ": " + reason;
    return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

}  // namespace

CZelObjectXmlError::CZelObjectXmlError(const std::string& source, std::uint64_t line,
                                       std::uint64_t column, const std::string& reason)
    : CZelHostError(placed(zelSafeEcho(source), line, column, zelSafeMessage(reason))),
      m_source(zelSafeEcho(source)),
      m_reason(zelSafeMessage(reason)),
      m_line(line),
      m_column(column) {}

}  // namespace nxzel::host
