// Reading listen addresses and finding the default socket.
#include "host/server/CZelListenAddress.h"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Turns a listen text into either a Unix socket path or an IP host and port, tells whether a host
// is loopback, and supplies a socket path when none is given. The parser tests the unix: prefix
// first, then splits host from port and checks each part. Its rejections go through refuse, which
// throws, so the code after a check can rely on what was checked. The functions share no state.
[[noreturn]] void refuse(std::string_view text, std::string_view why) {
    throw CZelHostError("listen address '" + zelSafeEcho(text) + "': " + std::string(why));
}

}  // namespace

CZelListenAddress parseZelListenAddress(std::string_view text) {
    CZelListenAddress address;
    if (text.starts_with("unix:")) {
        address.m_bUnix = true;
        address.m_path = text.substr(5);
        if (address.m_path.empty())
            refuse(text, "no socket path after unix:");
        if (address.m_path.find('\0') != std::string::npos)
            refuse(text, "a NUL byte in the path");
        if (address.m_path.back() == '/')
            refuse(text, "the path names a folder, not a socket");
        return address;
    }
    std::string_view host;
    std::string_view port;
    if (text.starts_with("[")) {
        // For "[::1]:80", close is 4, the host is the 3 characters from index 1 and the port
        // starts at index 6. Testing close + 1 against the size first keeps the index in range
        // when the text ends at the bracket.
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            refuse(text, "write an IPv6 address as [ADDRESS]:PORT");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:80"; the colon still in it
        // then gets the text refused, since such a text could be read in two ways.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            refuse(text, "write unix:PATH or HOST:PORT");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            refuse(text, "write an IPv6 address as [ADDRESS]:PORT");
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars stops at the first character that is no digit, so "80x" is caught only by
    // comparing end. Port 0 is accepted.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535)
        refuse(text, "the port is not a number from 0 to 65535");
    address.m_nPort = static_cast<unsigned short>(number);
    if (host == "localhost") {
        // The name is never looked up: it always becomes the IPv4 loopback address.
        address.m_host = "127.0.0.1";
        return address;
    }
    boost::system::error_code failure;
    const auto ip = boost::asio::ip::make_address(std::string(host), failure);
    if (failure)
        refuse(text, "the host is not an IP address (or localhost)");
    address.m_host = ip.to_string();
    return address;
}

bool isZelLoopbackHost(const std::string& host) {
    boost::system::error_code failure;
    const auto ip = boost::asio::ip::make_address(host, failure);
    if (failure)
        return false;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6())
            .is_loopback();
    return ip.is_loopback();
}

std::string zelDefaultSocketPath() {
    if (::geteuid() == 0)
        return "/run/zel/zelhost.sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        throw CZelHostError(
            "no default socket: $XDG_RUNTIME_DIR is not set to an absolute path; give "
            "--listen unix:PATH");
    std::string folder(runtime);
    // "/run/user/7/" loses its last slash before the suffix is added; the size test keeps a bare
    // "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/zel/zelhost.sock";
}

}  // namespace nxzel::host
