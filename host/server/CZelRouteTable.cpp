// Adding routes and matching request paths against their patterns.
#include "host/server/CZelRouteTable.h"

#include <stdexcept>

namespace nxzel::host {

// Keeps two parallel lists, m_routes and m_patterns, where entry r of one belongs to entry r of
// the other. Adding splits a pattern at its slashes into literal segments and {name} parameters,
// and throws before either list is touched when the pattern is malformed or repeated. Matching
// walks the routes in the order they were added, so the earliest one that fits both path and
// method decides.
void CZelRouteTable::add(CZelRoute route) {
    const std::string& pattern = route.m_pattern;
    if (pattern.empty() || pattern[0] != '/')
        throw std::invalid_argument("route pattern must start with '/': " + pattern);
    CZelPattern parsed;
    std::size_t start = 1;
    // A lone "/" skips the loop and keeps no segments, so it matches an empty segment list. The
    // bound is <= so that a trailing slash is noticed: "/a/" comes round with start 3 equal to its
    // size, yields an empty segment and is refused.
    while (pattern != "/" && start <= pattern.size()) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string::npos)
            end = pattern.size();
        std::string segment = pattern.substr(start, end - start);
        if (segment.empty())
            throw std::invalid_argument("route pattern has an empty segment: " + pattern);
        const bool param = segment.front() == '{';
        if (param) {
            if (segment.size() < 3 || segment.back() != '}')
                throw std::invalid_argument("route pattern has a malformed {name}: " + pattern);
            segment = segment.substr(1, segment.size() - 2);
        } else if (segment.find_first_of("{}") != std::string::npos) {
            throw std::invalid_argument("route pattern has a malformed {name}: " + pattern);
        }
        parsed.m_segments.push_back(std::move(segment));
        parsed.m_isParam.push_back(param);
        start = end + 1;
    }
    // Patterns are compared as text, so /a/{x} and /a/{y} are both accepted for one method, and
    // match() tries the one added first.
    for (const CZelRoute& existing : m_routes) {
        if (existing.m_method == route.m_method && existing.m_pattern == route.m_pattern)
            throw std::invalid_argument("route added twice: " + pattern);
    }
    m_routes.push_back(std::move(route));
    m_patterns.push_back(std::move(parsed));
}

CZelRouteMatch CZelRouteTable::match(boost::beast::http::verb method,
                                     const std::vector<std::string>& segments) const {
    CZelRouteMatch result;
    for (std::size_t r = 0; r < m_routes.size(); ++r) {
        const CZelPattern& pattern = m_patterns[r];
        if (pattern.m_segments.size() != segments.size())
            continue;
        CZelHttpParams params;
        bool fits = true;
        for (std::size_t i = 0; fits && i < segments.size(); ++i) {
            if (pattern.m_isParam[i]) {
                fits = !segments[i].empty();
                params.emplace_back(pattern.m_segments[i], segments[i]);
            } else {
                fits = pattern.m_segments[i] == segments[i];
            }
        }
        if (!fits)
            continue;
        const CZelRoute& route = m_routes[r];
        // The search goes on after a wrong method, as a later route may have the same path with
        // the right one. With GET /a and PUT /a, a POST ends as wrongMethod with "GET, PUT".
        if (route.m_method != method) {
            const std::string name(boost::beast::http::to_string(route.m_method));
            if (result.m_allow.find(name) == std::string::npos)
                result.m_allow += (result.m_allow.empty() ? "" : ", ") + name;
            if (result.m_eKind == CZelRouteMatch::EZelKind::noPath)
                result.m_eKind = CZelRouteMatch::EZelKind::wrongMethod;
            continue;
        }
        if (route.m_bRefuseDotsAndNul) {
            for (const auto& [name, value] : params) {
                if (value == "." || value == ".." || value.find('\0') != std::string::npos) {
                    result.m_eKind = CZelRouteMatch::EZelKind::badParam;
                    result.m_pRoute = &route;
                    result.m_badParam = name;
                    // A refused value ends the search, so later routes that might fit are not
                    // tried.
                    return result;
                }
            }
        }
        result.m_eKind = CZelRouteMatch::EZelKind::found;
        result.m_pRoute = &route;
        result.m_params = std::move(params);
        result.m_allow.clear();
        return result;
    }
    return result;
}

}  // namespace nxzel::host
