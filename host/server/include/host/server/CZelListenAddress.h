// One door of the server as an operator writes it: a Unix socket path, or a TCP host and port.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

struct CZelListenAddress {
    bool m_bUnix = false;
    std::string m_path;  // m_bUnix: the socket's path
    std::string m_host;  // TCP: an IPv4 or IPv6 literal (without brackets)
    unsigned short m_nPort = 0;
};

// Reads "unix:PATH", "HOST:PORT" or "[V6]:PORT". HOST is an IP literal or
// "localhost" (read as 127.0.0.1); PORT is 0 to 65535, 0 taking a free port.
// Throws CZelHostError naming the text and the mistake.
CZelListenAddress parseZelListenAddress(std::string_view text);

// Whether a TCP host literal is a loopback address (127.0.0.0/8, ::1, and
// ::ffff:127.x.y.z); false for a text that is no address.
bool isZelLoopbackHost(const std::string& host);

// The default socket: zelhost.sock in $XDG_RUNTIME_DIR/zel/, or in /run/zel/
// for root. Throws CZelHostError when neither applies ($XDG_RUNTIME_DIR unset
// or not absolute, and not root).
std::string zelDefaultSocketPath();

}  // namespace nxzel::host
