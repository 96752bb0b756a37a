// What a route's handler is given about one request: method, decoded parameters, body, access.
#pragma once

#include <atomic>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/server/CZelBearerTokens.h"
#include "host/server/IZelWorkerContext.h"

namespace nxzel::host {

using CZelHttpParams = std::vector<std::pair<std::string, std::string>>;

// The media type of a Content-Type value: without its parameters and the
// blanks around it, in lower case; "" for an empty value. The one reading
// that both the admission of a body and its handler go by.
inline std::string zelMediaType(std::string_view value) {
    std::string_view type = value.substr(0, value.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    std::string lower(type);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
}

// One request as its handler sees it. Path parameters and query parameters
// are percent-decoded (so they may hold any byte, '/' and NUL included,
// unless the route refuses them); the query's '+' is read as a space. The
// object is used by the one worker thread that runs the handler; only
// interrupted() may change while it runs (the server sets it from another
// thread).
class CZelHttpRequest {
  public:
    using CZelMessage = boost::beast::http::request<boost::beast::http::string_body>;

    CZelHttpRequest(CZelMessage message, CZelHttpParams pathParams, CZelHttpParams queryParams,
                    EZelAccess access, std::string requestId, IZelWorkerContext* worker,
                    const std::atomic<bool>* interrupted)
        : m_message(std::move(message)),
          m_pathParams(std::move(pathParams)),
          m_queryParams(std::move(queryParams)),
          m_access(access),
          m_requestId(std::move(requestId)),
          m_pWorker(worker),
          m_pInterrupted(interrupted) {}

    boost::beast::http::verb method() const { return m_message.method(); }
    std::string_view target() const {
        return std::string_view(m_message.target().data(), m_message.target().size());
    }
    // A header's value, or "" when it is not there.
    std::string_view header(std::string_view name) const {
        const auto found = m_message.find(name);
        if (found == m_message.end())
            return {};
        return std::string_view(found->value().data(), found->value().size());
    }
    // The body's media type, as zelMediaType reads the Content-Type header.
    std::string mediaType() const { return zelMediaType(header("Content-Type")); }
    const std::string& body() const noexcept { return m_message.body(); }
    const CZelMessage& message() const noexcept { return m_message; }

    // The decoded value of the route's {name} segment; "" for a name the
    // route does not have.
    const std::string& pathParam(std::string_view name) const {
        for (const auto& [key, value] : m_pathParams) {
            if (key == name)
                return value;
        }
        return m_empty;
    }
    // The first value of a query parameter, or nothing.
    std::optional<std::string> query(std::string_view name) const {
        for (const auto& [key, value] : m_queryParams) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
    const CZelHttpParams& queryParams() const noexcept { return m_queryParams; }

    EZelAccess access() const noexcept { return m_access; }
    // The request's identifier, as the access log and the X-Request-Id header show it.
    const std::string& requestId() const noexcept { return m_requestId; }
    // The context of the worker running the handler, or null.
    IZelWorkerContext* worker() const noexcept { return m_pWorker; }
    // Set once the server gives up waiting for this request (the drain time
    // is over) or the client is gone: a long handler stops at its next step
    // and leaves what is stored as it was.
    bool interrupted() const noexcept {
        return m_pInterrupted != nullptr && m_pInterrupted->load(std::memory_order_acquire);
    }
    const std::atomic<bool>* interruption() const noexcept { return m_pInterrupted; }

  private:
    CZelMessage m_message;
    CZelHttpParams m_pathParams;
    CZelHttpParams m_queryParams;
    EZelAccess m_access;
    std::string m_requestId;
    IZelWorkerContext* m_pWorker;
    const std::atomic<bool>* m_pInterrupted;
    std::string m_empty;
};

}  // namespace nxzel::host
