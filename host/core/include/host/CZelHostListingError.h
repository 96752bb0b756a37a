// A failure whose message goes on over lines of zelhost's own: a listing of what was left.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/CZelServiceError.h"

namespace nxzel::host {

// A failure told in a first line (the message) and lines of zelhost's own
// below it (a table of the records a command could not remove, say). The
// front door writes each line on a line of its own and escapes each one
// whole (zelSafeMessage), so that a line break inside one, which can only
// have come from outside text, is shown as "\x0A" and never starts a line;
// the line breaks between them are zelhost's and stay. what() is the message
// and the lines joined by line feeds, for callers that show it otherwise;
// kind() is the kind of failure, as for every service error.
class CZelHostListingError : public CZelServiceError {
  public:
    CZelHostListingError(EZelServiceFailure kind, const std::string& message,
                         std::vector<std::string> lines)
        : CZelServiceError(kind, joined(message, lines)),
          m_message(message),
          m_lines(std::move(lines)) {}

    const std::string& message() const noexcept { return m_message; }
    const std::vector<std::string>& lines() const noexcept { return m_lines; }

  private:
    static std::string joined(const std::string& message, const std::vector<std::string>& lines) {
        std::string text = message;
        for (const std::string& line : lines)
            text += "\n" + line;
        return text;
    }

    std::string m_message;
    std::vector<std::string> m_lines;
};

}  // namespace nxzel::host
