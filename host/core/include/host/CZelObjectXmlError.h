// The error of reading or writing a document of management objects, with where it happened.
#pragma once

#include <cstdint>
#include <string>

#include "host/CZelHostError.h"

namespace nxzel::host {

// A document that could not be read, or objects that could not be written.
// what() is one line, "SOURCE:LINE:COLUMN: REASON", or "SOURCE: REASON" when
// the fault has no place in the text (a missing or unreadable file, an
// output that failed); SOURCE is the path as given, or "standard input".
// Every outside text in it (the source name, quoted names and values, the
// XML library's message) is already escaped as zelSafeEcho/zelSafeMessage
// do, so it can be printed as it stands. Lines and columns count from 1;
// both are 0 when the fault has no place.
class CZelObjectXmlError : public CZelHostError {
  public:
    CZelObjectXmlError(const std::string& source, std::uint64_t line, std::uint64_t column,
                       const std::string& reason);

    // The escaped source name and reason, as they stand in what().
    const std::string& source() const noexcept { return m_source; }
    const std::string& reason() const noexcept { return m_reason; }
    std::uint64_t line() const noexcept { return m_line; }
    std::uint64_t column() const noexcept { return m_column; }

  private:
    std::string m_source;
    std::string m_reason;
    std::uint64_t m_line;
    std::uint64_t m_column;
};

}  // namespace nxzel::host
