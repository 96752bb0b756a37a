// Parsing the address that --server names, through Boost.URL.
#include "host/client/CZelServerAddress.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <stdexcept>

#include "host/CZelSafeText.h"

namespace nxzel::host {

// Splits the address into scheme and socket path, or scheme, host and port. Every refusal is a
// std::invalid_argument; m_text keeps the address as given, for later messages.
CZelServerAddress zelServerAddressOf(std::string_view url) {
    // Throws on each call, so the code after a refuse() may rely on the condition that was tested.
    const auto refuse = [&](const std::string& why) -> void {
        // An address with an '@' is not echoed: it may hold a password.
        const bool secret = url.find('@') != std::string_view::npos;
        throw std::invalid_argument("--server" + (secret ? "" : " '" + zelSafeEcho(url) + "'") +
                                    ": " + why);
    };
    CZelServerAddress address;
    address.m_text = std::string(url);
    // Handled before the URL parser, so the path is taken literally, with no percent-decoding:
    // unix:/run/a%20b names a file with %20 in it.
    if (url.starts_with("unix:")) {
        address.m_eScheme = EZelServerScheme::eUnix;
        address.m_path = std::string(url.substr(5));
        if (address.m_path.empty())
            refuse("unix: needs the socket's path, as in unix:/run/zel/zelhost.sock");
        // System calls take the path as a C string and would see it end at the NUL.
        if (address.m_path.find('\0') != std::string::npos)
            refuse("the socket's path holds a NUL byte");
        return address;
    }
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        refuse("takes unix:PATH, http://HOST:PORT or https://HOST:PORT");
    const boost::urls::url_view& view = *parsed;
    if (view.scheme() == "http")
        address.m_eScheme = EZelServerScheme::eHttp;
    else if (view.scheme() == "https")
        address.m_eScheme = EZelServerScheme::eHttps;
    else
        refuse("takes unix:PATH, http://HOST:PORT or https://HOST:PORT");
    // Not echoed: what stands before the '@' may be a password.
    if (view.has_userinfo())
        throw std::invalid_argument(
            "--server: an address holds no user or password: the token goes in ZEL_TOKEN or "
            "--token-file");
    if (view.has_query() || view.has_fragment() ||
        !(view.encoded_path().empty() || view.encoded_path() == "/"))
        refuse("an address names the server only, with no path, query or fragment");
    address.m_host = view.host_address();
    if (address.m_host.empty())
        refuse("names no host");
    if (!view.has_port()) {
        // The default ports of https and http.
        address.m_nPort = address.m_eScheme == EZelServerScheme::eHttps ? 443 : 80;
    } else {
        const std::string_view port = view.port();
        unsigned long number = 0;
        bool digits = !port.empty() && port.size() <= 5;
        for (const char c : port) {
            digits = digits && c >= '0' && c <= '9';
            // For "8080" number goes 8, 80, 808, 8080. A character that is no digit spoils the
            // sum, but digits is then false and the sum is not used.
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!digits || number == 0 || number > 65535)
            refuse("the port must be a number from 1 to 65535");
        address.m_nPort = static_cast<unsigned short>(number);
    }
    return address;
}

}  // namespace nxzel::host
