// The JSON error body of a failed request.
#include "host/server/CZelHttpError.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace nxzel::host {

CZelHttpError::CZelHttpError(boost::beast::http::status status, long code, std::uint32_t result,
                             const std::string& text, std::string details)
    : std::runtime_error(text),
      m_status(status),
      m_nCode(code),
      m_nResult(result),
      m_details(std::move(details)) {}

CZelHttpError::CZelHttpError(boost::beast::http::status status, const std::string& text,
                             std::string details)
    : CZelHttpError(status, static_cast<long>(status),
                    static_cast<unsigned>(status) < 500 ? kZelResultInvalidArg : kZelResultFail,
                    text, std::move(details)) {}

std::string zelResultHex(std::uint32_t result) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(result));
    return buffer;
}

std::string CZelHttpError::body() const {
    const nlohmann::json body = {{"error",
                                  {{"code", m_nCode},
                                   {"result", zelResultHex(m_nResult)},
                                   {"text", what()},
                                   {"details", m_details}}}};
    // Texts were made safe before; a byte that is no UTF-8 still must not
    // make the answer fail.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nxzel::host
