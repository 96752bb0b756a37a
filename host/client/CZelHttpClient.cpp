// The client's connection, its requests and answers through Boost.Beast, and TLS through OpenSSL by
// Asio's TLS stream; each operation runs asynchronously on the client's own I/O context so that a
// timer bounds it.
#include "host/client/CZelHttpClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

using CUnixStream = beast::basic_stream<asio::local::stream_protocol>;
using CTlsStream = ssl::stream<beast::tcp_stream>;

// Size of the buffer that a streamed request body and an answer's body pass through, so that
// streaming takes 64 KiB of memory whatever the length.
constexpr std::size_t kPiece = std::size_t{64} * 1024;
// Tested after a piece was appended, so a held body can pass this bound by at most one piece
// before the answer is refused.
constexpr std::size_t kMostHeldBody = std::size_t{64} * 1024 * 1024;

// A wait's bound as a person reads it: "10 s", "250 ms".
std::string durationText(std::chrono::milliseconds duration) {
    // Only whole seconds are shortened: 10000 gives "10 s", 1500 stays "1500 ms" and 0 gives "0
    // s".
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// The errors that tell of a connection ended by the other side, stream_truncated being TLS cut off
// without its closing message. A timeout is not among them, so exchange() does not mark it as
// stale and send() does not repeat the request after one.
bool closedByPeer(const beast::error_code& ec) {
    return ec == asio::error::eof || ec == http::error::end_of_stream ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == ssl::error::stream_truncated;
}

}  // namespace

// Holds the one connection and drives it synchronously: each step arms the stream's timer, starts
// an asynchronous operation and runs m_ioc until its handler was called. send() goes through
// connect() when no stream is held, then through exchangeOpen() to exchange(), which calls write()
// and reads the answer. A failed exchange calls close(), so a stream that is still held can take
// the next request.
struct CZelHttpClient::CImpl {
    explicit CImpl(CZelClientSettings settings) : m_settings(std::move(settings)) {}

    CZelClientSettings m_settings;
    // Declared before m_stream so that it is destroyed after it: a stream must not outlive the
    // context it was made on.
    asio::io_context m_ioc;
    std::optional<ssl::context> m_tls;
    // The monostate stands for no connection. connect() stores a stream here only once it is fully
    // connected, TLS handshake included, so connected() needs to look at the index alone.
    std::variant<std::monostate, std::unique_ptr<CUnixStream>, std::unique_ptr<beast::tcp_stream>,
                 std::unique_ptr<CTlsStream>>
        m_stream;
    // Bytes received but not yet parsed. It has to stay the same buffer from one read to the next,
    // because a read may take in more than the header or message it was asked for.
    beast::flat_buffer m_buffer;

    std::string where() const {
        return "the server at " + zelSafeEcho(m_settings.m_address.m_text);
    }

    // Starts one asynchronous operation and runs the context until it ended:
    // its error, or none.
    template <class Start>
    beast::error_code await(Start&& start) {
        // Overwritten by the handler; it would remain only if the context ran out of work without
        // calling it.
        beast::error_code result = asio::error::would_block;
        // The handler writes to a local through a reference. That holds because run() below
        // returns only when the context has no work left, so no handler is pending when this frame
        // ends. Further results, such as a byte count, are dropped.
        std::forward<Start>(start)([&result](beast::error_code ec, auto&&...) { result = ec; });
        // A context that ran out of work counts as stopped, and run() would then return at once
        // without doing the new operation.
        m_ioc.restart();
        m_ioc.run();
        return result;
    }

    bool connected() const { return m_stream.index() != 0; }

    // Returns to the unconnected state and may be called when nothing is open. Callers inside
    // exchange() and write() must not touch their stream reference afterwards, since the stream is
    // destroyed here.
    void close() {
        std::visit(
            [](auto& held) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
                    beast::get_lowest_layer(*held).close();
            },
            m_stream);
        m_stream = std::monostate{};
        // Leftover bytes of the old connection would otherwise be parsed as the start of the next
        // connection's answer.
        m_buffer.clear();
        // Handlers of the closed stream (a timer's) are run off.
        m_ioc.restart();
        // Unlike run(), poll() does only what is ready and does not wait.
        m_ioc.poll();
    }

    // Made at the first https connection and kept for later ones, so the authorities are read
    // once. m_tls is filled only at the end: after a failure it stays empty and the next attempt
    // starts anew.
    ssl::context& tlsContext() {
        if (m_tls)
            return *m_tls;
        ssl::context context(ssl::context::tls_client);
        ::SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        beast::error_code ec;
        if (m_settings.m_caFile) {
            context.load_verify_file(*m_settings.m_caFile, ec);
            if (ec)
                throw CZelClientError("cannot read the certificate authorities of " +
                                      zelSafeEcho(*m_settings.m_caFile) + ": " + ec.message());
        } else {
            context.set_default_verify_paths(ec);
            if (ec)
                throw CZelClientError("cannot read the system's certificate authorities: " +
                                      ec.message());
        }
        // Makes the handshake fail when the server's certificate does not verify against the
        // authorities loaded above.
        context.set_verify_mode(ssl::verify_peer);
        m_tls.emplace(std::move(context));
        return *m_tls;
    }

    // Resolves the host and connects the given stream, for both plain HTTP and the layer below
    // TLS. It throws with the reason, or leaves the stream connected.
    void connectTcp(beast::tcp_stream& stream) {
        const CZelServerAddress& address = m_settings.m_address;
        asio::ip::tcp::resolver resolver(m_ioc);
        asio::ip::tcp::resolver::results_type endpoints;
        beast::error_code ec = asio::error::would_block;
        // Not run through await(), which keeps the error only: here the handler must also hand
        // over the endpoints found.
        resolver.async_resolve(
            address.m_host, std::to_string(address.m_nPort),
            [&](beast::error_code error, asio::ip::tcp::resolver::results_type found) {
                ec = error;
                endpoints = std::move(found);
            });
        m_ioc.restart();
        m_ioc.run();
        if (ec)
            throw CZelClientError("cannot connect to " + where() + ": cannot resolve " +
                                  zelSafeEcho(address.m_host) + ": " + ec.message());
        stream.expires_after(m_settings.m_connectTimeout);
        // Tries the resolved endpoints in turn; the one timer armed above covers all the tries
        // together.
        ec = await([&](auto handler) { stream.async_connect(endpoints, std::move(handler)); });
        if (ec)
            throw CZelClientError("cannot connect to " + where() + ": " + reason(ec, true));
    }

    // Replaces Beast's timeout text by the bound that ran out. The caller passes connecting as
    // true for the connect and the handshake, so that the message names the right one of the two
    // settings.
    std::string reason(const beast::error_code& ec, bool connecting) const {
        if (ec == beast::error::timeout)
            return "no answer within " +
                   durationText(connecting ? m_settings.m_connectTimeout : m_settings.m_ioTimeout);
        return ec.message();
    }

    // Drops what is open, then builds a new stream in a local variable. An exception on the way
    // destroys that local and leaves m_stream empty, so the next send() connects again.
    void connect() {
        close();
        const CZelServerAddress& address = m_settings.m_address;
        switch (address.m_eScheme) {
            case EZelServerScheme::eUnix: {
                auto stream = std::make_unique<CUnixStream>(m_ioc);
                asio::local::stream_protocol::endpoint endpoint;
                // The endpoint's constructor throws when the path does not fit into a socket
                // address; it is turned into the client's own error here.
                try {
                    endpoint = asio::local::stream_protocol::endpoint(address.m_path);
                } catch (const std::exception& e) {
                    throw CZelClientError("cannot connect to " + where() + ": " + e.what());
                }
                stream->expires_after(m_settings.m_connectTimeout);
                const beast::error_code ec = await(
                    [&](auto handler) { stream->async_connect(endpoint, std::move(handler)); });
                if (ec)
                    throw CZelClientError("cannot connect to " + where() + ": " + reason(ec, true));
                m_stream = std::move(stream);
                return;
            }
            case EZelServerScheme::eHttp: {
                auto stream = std::make_unique<beast::tcp_stream>(m_ioc);
                connectTcp(*stream);
                m_stream = std::move(stream);
                return;
            }
            case EZelServerScheme::eHttps: {
                auto stream = std::make_unique<CTlsStream>(m_ioc, tlsContext());
                connectTcp(beast::get_lowest_layer(*stream));
                // The certificate must name the host: its IP address, or its
                // name (also sent as the server name).
                SSL* const handle = stream->native_handle();
                X509_VERIFY_PARAM* const param = ::SSL_get0_param(handle);
                beast::error_code notIp;
                (void)asio::ip::make_address(address.m_host, notIp);
                if (!notIp) {
                    ::X509_VERIFY_PARAM_set1_ip_asc(param, address.m_host.c_str());
                } else {
                    ::SSL_set_tlsext_host_name(handle, address.m_host.c_str());
                    ::X509_VERIFY_PARAM_set1_host(param, address.m_host.c_str(), 0);
                }
                // Armed anew, so the handshake has the full connect timeout to itself and not what
                // the TCP connect left over.
                beast::get_lowest_layer(*stream).expires_after(m_settings.m_connectTimeout);
                const beast::error_code ec = await([&](auto handler) {
                    stream->async_handshake(ssl::stream_base::client, std::move(handler));
                });
                if (ec) {
                    // Asked while the stream still lives, as handle belongs to it. A failed
                    // verification explains more than the handshake's general error; when the
                    // result is X509_V_OK, as after a timeout, the text from reason() stands.
                    const long verified = ::SSL_get_verify_result(handle);
                    std::string why = reason(ec, true);
                    if (verified != X509_V_OK)
                        why = std::string("the server's certificate is not trusted: ") +
                              ::X509_verify_cert_error_string(verified);
                    throw CZelClientError("TLS with " + where() + " failed: " + why);
                }
                m_stream = std::move(stream);
                return;
            }
        }
    }

    template <class Request>
    void addHeaders(Request& message, const CZelClientRequest& request) const {
        const CZelServerAddress& address = m_settings.m_address;
        if (address.m_eScheme == EZelServerScheme::eUnix) {
            message.set(http::field::host, "localhost");
        } else {
            // A colon can only mean an IPv6 address here, because the port is kept apart. The
            // brackets are put back around it: host ::1 with port 8080 gives "[::1]:8080".
            const bool v6 = address.m_host.find(':') != std::string::npos;
            message.set(http::field::host, (v6 ? "[" + address.m_host + "]" : address.m_host) +
                                               ":" + std::to_string(address.m_nPort));
        }
        message.set(http::field::user_agent, "zelhost");
        if (m_settings.m_token)
            message.set(http::field::authorization, "Bearer " + *m_settings.m_token);
        if (!request.m_contentType.empty())
            message.set(http::field::content_type, request.m_contentType);
        // set() replaces a field of the same name, so a request's own header wins over those set
        // above, and of two with one name the last is sent.
        for (const auto& [name, value] : request.m_headers)
            message.set(name, value);
    }

    using CZelParser = std::optional<http::response_parser<http::buffer_body>>;

    // A parser reads a single message, so each answer needs a new one. The limit is lifted because
    // Beast's default would stop a long streamed answer; exchange() bounds the held bodies itself.
    static void freshParser(CZelParser& parser) {
        parser.emplace();
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    // Writes the request: its error, or none (a failure of the body's own
    // stream throws). A streamed body is announced with "Expect:
    // 100-continue" and sent only once the server said to go on: when it
    // answered at once instead (a refusal from the header: a token, a size, a
    // type), answered is set, parser holds that answer's header and the body
    // is not sent.
    template <class Stream>
    beast::error_code write(Stream& stream, const CZelClientRequest& request, CZelParser& parser,
                            bool& answered) {
        const http::verb method = http::string_to_verb(request.m_method);
        if (request.m_pBody == nullptr) {
            http::request<http::string_body> message{method, request.m_target, 11};
            addHeaders(message, request);
            message.body() = request.m_body;
            // States the body's length. An empty PUT or POST thus says that its length is 0, while
            // a GET without a body goes out with no length at all.
            if (method != http::verb::get || !request.m_body.empty())
                message.prepare_payload();
            beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
            return await(
                [&](auto handler) { http::async_write(stream, message, std::move(handler)); });
        }
        http::request<http::buffer_body> message{method, request.m_target, 11};
        addHeaders(message, request);
        message.set(http::field::expect, "100-continue");
        message.chunked(true);
        // Remembers how far the message was sent; the header and all the pieces must go through
        // this same object.
        http::request_serializer<http::buffer_body> serializer{message};
        beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
        beast::error_code ec = await([&](auto handler) {
            http::async_write_header(stream, serializer, std::move(handler));
        });
        if (ec)
            return ec;
        beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
        ec = await([&](auto handler) {
            http::async_read_header(stream, m_buffer, *parser, std::move(handler));
        });
        if (ec)
            return ec;
        // Any other status is the final answer. Its header stays in parser and exchange() goes on
        // with its body without reading a header again.
        if (parser->get().result() != http::status::continue_) {
            answered = true;
            return {};
        }
        // The old parser was used up by the 100 answer; the final answer's header is read into
        // this one.
        freshParser(parser);
        std::vector<char> piece(kPiece);
        while (!ec) {
            request.m_pBody->read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<std::size_t>(request.m_pBody->gcount());
            if (request.m_pBody->bad()) {
                // Copied before close(), whose system calls may change errno. The connection has
                // to go because its chunked body is left unfinished.
                const int error = errno;
                close();
                throw CZelHostError(std::string("cannot read the document to send: ") +
                                    std::strerror(error));
            }
            // A piece is offered with more set. At the end of the stream, null data with more
            // unset makes the serializer write the closing chunk, which is why the loop leaves
            // only after that last write.
            message.body().data = got != 0 ? piece.data() : nullptr;
            message.body().size = got;
            message.body().more = got != 0;
            beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
            ec = await(
                [&](auto handler) { http::async_write(stream, serializer, std::move(handler)); });
            // need_buffer is no failure here: it tells that the piece was sent and the serializer
            // waits for the next.
            if (ec == http::error::need_buffer)
                ec = {};
            if (got == 0)
                break;
        }
        return ec;
    }

    // One request and its answer on the open connection. stale is set when
    // the connection turned out closed by the server before any answer came.
    template <class Stream>
    CZelClientAnswer exchange(Stream& stream, const CZelClientRequest& request, std::ostream* out,
                              bool& stale) {
        CZelParser parser;
        freshParser(parser);
        bool answered = false;
        // A write error is not thrown yet: a server may refuse in the middle of a body and close,
        // and its answer can still be read. Only when that read fails too is the write error
        // reported.
        const beast::error_code writeError = write(stream, request, parser, answered);
        beast::error_code ec;
        if (!answered) {
            beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
            ec = await([&](auto handler) {
                http::async_read_header(stream, m_buffer, *parser, std::move(handler));
            });
        }
        if (ec) {
            close();
            // The write error comes first, as it is the earlier sign of a closed connection.
            // send() reads stale in its catch block, so it must be set before the throws below.
            stale = closedByPeer(writeError ? writeError : ec);
            if (writeError)
                throw CZelClientError("cannot send the request to " + where() + ": " +
                                      reason(writeError, false));
            if (closedByPeer(ec))
                throw CZelClientError(where() + " closed the connection without an answer");
            throw CZelClientError("cannot read the answer of " + where() + ": " +
                                  reason(ec, false));
        }
        CZelClientAnswer answer;
        answer.m_nStatus = parser->get().result_int();
        answer.m_contentType = std::string(parser->get()[http::field::content_type]);
        // Only a success goes to the caller's output; an error's body is kept in m_body, where it
        // can be turned into a message.
        answer.m_bStreamed = out != nullptr && answer.m_nStatus >= 200 && answer.m_nStatus < 300;
        // A body announced and not sent leaves a stream that only a new
        // connection is sure of.
        const bool keepAlive = parser->get().keep_alive() && !writeError && !answered;
        std::vector<char> piece(kPiece);
        while (!parser->is_done()) {
            // Offers the whole piece again before each read; the parser moves data and size on as
            // it fills it.
            parser->get().body().data = piece.data();
            parser->get().body().size = piece.size();
            beast::get_lowest_layer(stream).expires_after(m_settings.m_ioTimeout);
            ec = await([&](auto handler) { http::async_read(stream, m_buffer, *parser, handler); });
            // Here need_buffer means that the piece is full and the body goes on.
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec) {
                close();
                throw CZelClientError("the answer of " + where() +
                                      " was cut short: " + reason(ec, false));
            }
            // size now holds the room left: with 60000 of 65536 bytes left, 5536 were received.
            const std::size_t got = piece.size() - parser->get().body().size;
            if (answer.m_bStreamed) {
                out->write(piece.data(), static_cast<std::streamsize>(got));
                // The rest of the answer is unread, so the connection cannot serve another
                // request. The caller learns of the failure from the state of out, not from an
                // exception.
                if (!*out) {
                    close();
                    return answer;
                }
            } else {
                answer.m_body.append(piece.data(), got);
                if (answer.m_body.size() > kMostHeldBody) {
                    close();
                    throw CZelClientError("the answer of " + where() + " is larger than 64 MiB");
                }
            }
        }
        if (!keepAlive)
            close();
        return answer;
    }

    // Picks the exchange() for the stream type held. The reference goes into m_stream itself, so
    // the variant must not be changed while it is in use, except by a close() that ends the
    // exchange.
    CZelClientAnswer exchangeOpen(const CZelClientRequest& request, std::ostream* out,
                                  bool& stale) {
        return std::visit(
            [&](auto& held) -> CZelClientAnswer {
                if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
                    throw CZelClientError("no connection to " + where());
                else
                    return exchange(*held, request, out, stale);
            },
            m_stream);
    }
};

CZelHttpClient::CZelHttpClient(CZelClientSettings settings)
    : m_pImpl(std::make_unique<CImpl>(std::move(settings))) {}

// Closes while the context still exists. Nothing may leave a destructor, hence the catch of
// everything.
CZelHttpClient::~CZelHttpClient() {
    try {
        m_pImpl->close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a close that fails leaves nothing to undo
    }
}

const CZelServerAddress& CZelHttpClient::address() const noexcept {
    return m_pImpl->m_settings.m_address;
}

CZelClientAnswer CZelHttpClient::send(const CZelClientRequest& request, std::ostream* out) {
    // Noted before connecting: only a connection left from an earlier request can have been closed
    // by the server in the meantime.
    const bool reused = m_pImpl->connected();
    if (!reused)
        m_pImpl->connect();
    bool stale = false;
    try {
        return m_pImpl->exchangeOpen(request, out, stale);
    } catch (const CZelClientError&) {
        // A kept-alive connection that the server closed meanwhile: a read is
        // asked once more on a new one (a write is not: it may have been done).
        if (!(reused && stale && request.m_method == "GET"))
            throw;
    }
    // The second attempt is the last: its errors go to the caller. A failure to read the request's
    // own body is a plain CZelHostError, which the catch above lets through.
    m_pImpl->connect();
    stale = false;
    return m_pImpl->exchangeOpen(request, out, stale);
}

}  // namespace nxzel::host
