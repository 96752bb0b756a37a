// A request that failed, as an HTTP status and the JSON error body that every failure answers with.
#pragma once

#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nxzel::host {

// Result codes that the server's own failures carry beside their status.
inline constexpr std::uint32_t kZelResultFail = 0x80004005;        // E_FAIL
inline constexpr std::uint32_t kZelResultInvalidArg = 0x80070057;  // E_INVALIDARG
inline constexpr std::uint32_t kZelResultAccessDenied = 0x80070005;
inline constexpr std::uint32_t kZelResultUnexpected = 0x8000FFFF;

// Thrown by a handler (or made by the server) for a request that cannot be
// answered as asked. The body is
//   {"error": {"code": N, "result": "0x........", "text": "...", "details": "..."}}
// where code is the plugin's or host's own error code, or the HTTP status for
// a failure of the HTTP layer itself; result the result code in hex; text
// what failed; details more about it, or "". Every outside text in text and
// details must already be terminal-safe (CZelSafeText.h). Extra headers
// (Retry-After, Allow, WWW-Authenticate) go with the answer.
class CZelHttpError : public std::runtime_error {
  public:
    CZelHttpError(boost::beast::http::status status, long code, std::uint32_t result,
                  const std::string& text, std::string details = {});
    // A failure of the HTTP layer: code is the status, result E_INVALIDARG
    // for a 4xx status and E_FAIL for the others.
    CZelHttpError(boost::beast::http::status status, const std::string& text,
                  std::string details = {});

    CZelHttpError& withHeader(std::string name, std::string value) {
        m_headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    boost::beast::http::status status() const noexcept { return m_status; }
    long code() const noexcept { return m_nCode; }
    std::uint32_t result() const noexcept { return m_nResult; }
    const std::string& details() const noexcept { return m_details; }
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept {
        return m_headers;
    }
    // The JSON body, one line.
    std::string body() const;

  private:
    boost::beast::http::status m_status;
    long m_nCode;
    std::uint32_t m_nResult;
    std::string m_details;
    std::vector<std::pair<std::string, std::string>> m_headers;
};

// "0x80070057".
std::string zelResultHex(std::uint32_t result);

}  // namespace nxzel::host
