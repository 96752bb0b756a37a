// Where a client reaches a server: a Unix socket, or an HTTP or HTTPS address.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

enum class EZelServerScheme { eUnix, eHttp, eHttps };

// A server's address as --server names it: "unix:PATH", "http://HOST:PORT",
// "https://HOST[:PORT]" (HOST a name, an IPv4 address or [V6]; an ending "/"
// is taken).
struct CZelServerAddress {
    EZelServerScheme m_eScheme = EZelServerScheme::eUnix;
    std::string m_path;  // unix: the socket's path
    std::string m_host;  // http, https: the host, without brackets
    unsigned short m_nPort = 0;
    // The address as given, for messages; it never holds a secret, since an
    // address with user information is refused.
    std::string m_text;
};

// Parses url. Throws std::invalid_argument naming the fault: another scheme,
// an empty path or host, a port that is not 1..65535, user information (a
// token goes in ZEL_TOKEN or a token file), a path, query or fragment.
CZelServerAddress zelServerAddressOf(std::string_view url);

}  // namespace nxzel::host
