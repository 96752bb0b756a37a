// The server's routes: method and path pattern to handler, and the match of one request's path.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/server/CZelBearerTokens.h"
#include "host/server/CZelHttpRequest.h"
#include "host/server/CZelHttpResponse.h"

namespace nxzel::host {

// Runs on a worker thread; answers through the response, or throws
// CZelHttpError (or any exception: 500) before it started answering.
using CZelRouteHandler = std::function<void(const CZelHttpRequest&, CZelHttpResponse&)>;

struct CZelRoute {
    boost::beast::http::verb m_method = boost::beast::http::verb::get;
    // "/v1/objects/{id}": literal segments, and {name} segments that take
    // any one segment (percent-decoded, not empty); "/" alone is the root.
    std::string m_pattern;
    // What the request needs over TCP: read (either token) or write (the
    // read-and-write token); none makes the route public (no token asked,
    // the handler granted nothing): only for routes that show no data.
    EZelAccess m_access = EZelAccess::read;
    // The media types a request body may have ("application/json"); a body
    // of another type is answered 415, and any non-empty body when the list
    // is empty.
    std::vector<std::string> m_bodyTypes;
    // Refuses (400) a {name} value that holds a NUL byte or is "." or "..".
    bool m_bRefuseDotsAndNul = false;
    CZelRouteHandler m_handler;
};

// What the table found for a method and a path.
struct CZelRouteMatch {
    enum class EZelKind { found, noPath, wrongMethod, badParam };
    EZelKind m_eKind = EZelKind::noPath;
    const CZelRoute* m_pRoute = nullptr;
    CZelHttpParams m_params;  // found: the decoded {name} values
    std::string m_allow;      // wrongMethod: the methods the path takes, "GET, PUT"
    std::string m_badParam;   // badParam: the parameter's name
};

// Routes are added while the server is made, before it runs; match may then
// be called from any thread.
class CZelRouteTable {
  public:
    // Throws std::invalid_argument for a pattern that does not start with
    // '/', has an empty segment or a malformed {name}, or for a method and
    // pattern already in the table.
    void add(CZelRoute route);
    // segments: the request path's segments, percent-decoded.
    CZelRouteMatch match(boost::beast::http::verb method,
                         const std::vector<std::string>& segments) const;
    const std::vector<CZelRoute>& routes() const noexcept { return m_routes; }

  private:
    struct CZelPattern {
        std::vector<std::string> m_segments;
        std::vector<bool> m_isParam;
    };
    std::vector<CZelRoute> m_routes;
    std::vector<CZelPattern> m_patterns;
};

}  // namespace nxzel::host
