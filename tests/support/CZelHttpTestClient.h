// HTTP for the server tests: raw bytes to a door and what came back, and well-formed requests
// through Boost.Beast, over TCP on 127.0.0.1 or a Unix socket, every wait bounded.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeltest {

// Where a test connects: a TCP port on 127.0.0.1, or a Unix socket's path.
struct CZelDoor {
    // In host byte order, and read only when m_unixPath is empty.
    unsigned short m_nPort = 0;
    // A path that is not empty selects the Unix socket, and m_nPort is then ignored.
    std::string m_unixPath;
};

// A connected socket (-1 when the connection failed), closed on destruction.
class CZelRawConnection {
  public:
    // Nothing is thrown on failure: a refused connect closes the socket and leaves m_fd at -1, so
    // a test has to ask connected().
    explicit CZelRawConnection(const CZelDoor& door) {
        if (door.m_unixPath.empty()) {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(door.m_nPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                closeNow();
        } else {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copying at most one byte less than the array into a zeroed struct leaves a
            // terminating null, whatever the path's length.
            std::strncpy(address.sun_path, door.m_unixPath.c_str(), sizeof address.sun_path - 1);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                closeNow();
        }
    }
    ~CZelRawConnection() { closeNow(); }
    // The object owns its descriptor; a copy would close the same number a second time.
    CZelRawConnection(const CZelRawConnection&) = delete;
    CZelRawConnection& operator=(const CZelRawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // True once the kernel has taken all the bytes, which does not mean that the server has read
    // them. The loop is needed because one call may take only a part. Without a connection the
    // answer is false, even for an empty text.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the test program; with it the call just returns -1.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return m_fd >= 0;
    }
    // Reads until the server closes or until seconds pass without a byte;
    // closed tells which.
    std::string receiveAll(int seconds, bool& closed) {
        std::string got;
        closed = false;
        char buffer[65536];
        for (;;) {
            // The wait starts afresh for each read, so seconds limits the silence and not the
            // total: with 5, a server that sends a byte every 4 seconds keeps the loop going.
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, seconds * 1000) <= 0)
                return got;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // 0 is the orderly end of the stream, a negative result an error such as a reset; both
            // count as closed.
            if (n <= 0) {
                closed = true;
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until the text holds needle, the server closes, or seconds pass.
    std::string receiveUntil(const std::string& needle, int seconds) {
        std::string got;
        char buffer[65536];
        // Here seconds limits the whole call, unlike in receiveAll, so the deadline is fixed once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The search covers the whole text because the needle may arrive split over two reads. The
        // result can hold bytes after the needle, or lack it when time ran out.
        while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd ready{m_fd, POLLIN, 0};
            // Short waits of 100 ms bring the loop back to its deadline check even when nothing
            // arrives.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The descriptor is only lent: the destructor still closes it.
    int fd() const { return m_fd; }

  private:
    void closeNow() {
        if (m_fd >= 0)
            ::close(m_fd);
        // Makes a second call harmless, as when the destructor follows a failed connect.
        m_fd = -1;
    }
    int m_fd = -1;
};

// The status of an answer's first line ("HTTP/1.1 404 ..."), or 0.
inline int zelStatusOf(const std::string& answer) {
    // "HTTP/1.1 404" is exactly 12 characters, with the status at positions 9 to 11.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12)
        return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

// What a well-formed exchange gave.
struct CZelHttpAnswer {
    int m_nStatus = 0;  // 0: no answer (the failure is in m_error)
    std::string m_body;
    std::vector<std::pair<std::string, std::string>> m_headers;
    bool m_bChunked = false;
    std::string m_error;
    // Names match without regard to case and the first match wins. An absent header and one with
    // an empty value both give "".
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : m_headers) {
            if (boost::beast::iequals(key, name))
                return value;
        }
        return {};
    }
};

// One request through Beast, on a connection of its own; waits at most
// seconds for the whole answer.
inline CZelHttpAnswer zelHttpRequest(const CZelDoor& door, boost::beast::http::verb method,
                                     const std::string& target,
                                     std::vector<std::pair<std::string, std::string>> headers = {},
                                     const std::string& body = {}, int seconds = 60) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace asio = boost::asio;
    CZelHttpAnswer answer;
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "localhost");
    // set() replaces a field of the same name, so a caller can override Host, and of two equal
    // names the last stays.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    // Measures the body for Content-Length, so it must follow the assignment above. An empty POST
    // or PUT still announces a length of 0.
    if (!body.empty() || method == http::verb::post || method == http::verb::put)
        request.prepare_payload();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the limit to 4 GiB, since Beast's default would fail a large answer.
    parser.body_limit(std::uint64_t{1} << 32);
    // Ends the exchange from either handler. On an error the status stays 0, even if part of an
    // answer had arrived.
    const auto finish = [&](beast::error_code ec) {
        if (ec) {
            answer.m_error = ec.message();
            return;
        }
        const auto& response = parser.get();
        answer.m_nStatus = static_cast<int>(response.result_int());
        answer.m_body = response.body();
        answer.m_bChunked = response.chunked();
        for (const auto& field : response)
            answer.m_headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
    };
    // Only starts the write; the handlers run inside run_for, and they refer to the stream,
    // request, buffer and parser, which must outlive that call. The one expiry covers both the
    // write and the read that follows it.
    const auto exchange = [&](auto& stream) {
        stream.expires_after(std::chrono::seconds(seconds));
        http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec)
                return finish(ec);
            http::async_read(stream, buffer, parser,
                             [&](beast::error_code failed, std::size_t) { finish(failed); });
        });
    };
    asio::io_context io;
    beast::error_code ec;
    if (door.m_unixPath.empty()) {
        beast::tcp_stream stream(io);
        stream.socket().connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), door.m_nPort), ec);
        if (ec) {
            answer.m_error = ec.message();
            return answer;
        }
        exchange(stream);
        // The 5 extra seconds let the stream's own expiry come first, so that finish records its
        // error. The call returns early once no work is left.
        io.run_for(std::chrono::seconds(seconds + 5));
    } else {
        beast::basic_stream<asio::local::stream_protocol, asio::any_io_executor,
                            beast::unlimited_rate_policy>
            stream(io);
        stream.socket().connect(asio::local::stream_protocol::endpoint(door.m_unixPath), ec);
        if (ec) {
            answer.m_error = ec.message();
            return answer;
        }
        exchange(stream);
        io.run_for(std::chrono::seconds(seconds + 5));
    }
    // Both still unset means that the loop stopped before finish ran.
    if (answer.m_nStatus == 0 && answer.m_error.empty())
        answer.m_error = "no answer in time";
    return answer;
}

}  // namespace zeltest
