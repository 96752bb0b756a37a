// One client connection of the server, over TCP, TLS or a Unix socket: reads requests, hands each
// to a worker, writes its answer, keeps the limits.
#pragma once

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CZelServerCore.h"
#include "host/CZelSafeText.h"
#include "host/server/CZelHttpError.h"

namespace nxzel::host {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;

using CZelTcpStream = beast::tcp_stream;
using CZelTlsStream = beast::ssl_stream<beast::tcp_stream>;
using CZelUnixStream = beast::basic_stream<asio::local::stream_protocol, asio::any_io_executor,
                                           beast::unlimited_rate_policy>;

template <class TStream>
inline constexpr bool kZelIsTls = std::is_same_v<TStream, CZelTlsStream>;

// Owned by shared pointers: the operations in progress, the job on a worker
// and the server's list (weakly) hold it. Its state is touched only on its
// strand; the worker running its handler reaches it only through the
// response sink, which posts to the strand and waits.
template <class TStream>
class CZelHttpConnection : public IZelConnection,
                           public IZelResponseSink,
                           public std::enable_shared_from_this<CZelHttpConnection<TStream>> {
  public:
    using CZelParser = http::request_parser<http::string_body>;

    // needsToken: a TCP door, where a bearer token grants access; a Unix
    // socket's clients may read and write. refused: over the connection limit.
    CZelHttpConnection(CZelHttpServer::CZelServerCore& core, TStream stream, bool needsToken,
                       bool refused)
        : m_core(core),
          m_stream(std::move(stream)),
          m_bNeedsToken(needsToken),
          m_bRefused(refused) {
        ++m_core.m_nOpen;
        m_core.m_serverMetrics.m_openConnections.add(1);
        m_core.m_serverMetrics.m_connections.add(1);
    }
    ~CZelHttpConnection() override {
        m_core.removeConnection(m_nId);
        m_core.m_serverMetrics.m_openConnections.add(-1);
        --m_core.m_nOpen;
    }

    void start() {
        m_nId = m_core.addConnection(this->shared_from_this());
        asio::dispatch(m_stream.get_executor(), [self = this->shared_from_this()] {
            if (self->m_bRefused) {
                self->m_core.m_serverMetrics.m_refused.add(1);
                self->refuseOverLimit();
            } else if (self->m_core.m_bDraining) {
                self->closeNow();
            } else {
                self->handshake();
            }
        });
    }

    void drain() override {
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            self->m_bKeepAlive = false;
            // A request whose bytes came before the stop is read and answered
            // (then the connection closes); an idle connection without one closes.
            beast::error_code ignored;
            const bool pending =
                self->m_eState == EZelState::idle && self->lowest().socket().available(ignored) > 0;
            if ((self->m_eState == EZelState::idle && !pending) ||
                self->m_eState == EZelState::handshake)
                self->closeNow();
        });
    }

    void giveUp() override {
        m_interrupted.store(true, std::memory_order_release);
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            self->m_bKeepAlive = false;
            if (self->m_eState == EZelState::handling) {
                // Its handler stops at its next look and answers for itself,
                // after it undid what it began: the answer tells what is kept.
                return;
            }
            if (self->m_eState == EZelState::reading && self->m_bReadingBody &&
                !self->m_bAnswered) {
                // A body still coming: answered, and never handled.
                self->m_bAnswered = true;
                self->m_bGaveUp = true;
                self->writeError(CZelHttpError(http::status::service_unavailable,
                                               "the server stopped before this request's body "
                                               "had come whole; nothing of it was stored")
                                     .withHeader("Retry-After", "1"),
                                 true);
            } else {
                self->closeNow();
            }
        });
    }

    void abandon() override {
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            self->m_bKeepAlive = false;
            if (self->m_eState == EZelState::handling && !self->m_bAnswered) {
                self->m_bAnswered = true;
                self->m_bGaveUp = true;
                self->writeError(CZelHttpError(http::status::service_unavailable,
                                               "the server stopped before this request was "
                                               "answered; whether it was carried out is not known")
                                     .withHeader("Retry-After", "1"),
                                 true);
            } else if (self->m_eState != EZelState::closing) {
                self->closeNow();
            }
        });
    }

    // IZelResponseSink, called on the worker thread.
    bool sendWhole(http::status status, std::vector<std::pair<std::string, std::string>> headers,
                   std::string body) override {
        return onStrand([&](std::promise<bool>& done) {
            if (m_bAnswered || m_eState == EZelState::closing) {
                done.set_value(false);
                return;
            }
            m_bAnswered = true;
            auto response = std::make_shared<http::response<http::string_body>>(status, 11);
            for (auto& [name, value] : headers)
                response->set(name, value);
            response->body() = std::move(body);
            prepare(*response);
            response->prepare_payload();
            m_nBytes = response->body().size();
            m_nStatus = static_cast<unsigned>(status);
            // The worker goes on once the answer is queued; the write's end is
            // the connection's business. Set last: the worker's frame, this
            // call's captures included, may be gone right after.
            writeMessage(response);
            done.set_value(true);
        });
    }

    bool beginChunks(http::status status,
                     std::vector<std::pair<std::string, std::string>> headers) override {
        return onStrand([&](std::promise<bool>& done) {
            if (m_bAnswered || m_eState == EZelState::closing) {
                done.set_value(false);
                return;
            }
            m_bAnswered = true;
            m_bChunked = true;
            m_nStatus = static_cast<unsigned>(status);
            m_chunkHead.emplace(status, 11);
            for (auto& [name, value] : headers)
                m_chunkHead->set(name, value);
            prepare(*m_chunkHead);
            m_chunkHead->chunked(true);
            m_chunkSerializer.emplace(*m_chunkHead);
            expire(m_core.m_settings.m_requestTimeout);
            http::async_write_header(
                m_stream, *m_chunkSerializer,
                [self = this->shared_from_this(), &done](beast::error_code ec, std::size_t) {
                    done.set_value(!ec && !self->m_bGaveUp);
                    if (ec)
                        self->closeNow();
                });
        });
    }

    bool sendChunk(std::string_view bytes) override {
        return onStrand([&](std::promise<bool>& done) {
            if (m_bGaveUp || m_eState == EZelState::closing) {
                done.set_value(false);
                return;
            }
            expire(m_core.m_settings.m_requestTimeout);
            asio::async_write(m_stream,
                              http::make_chunk(asio::const_buffer(bytes.data(), bytes.size())),
                              [self = this->shared_from_this(), &done, size = bytes.size()](
                                  beast::error_code ec, std::size_t) {
                                  if (!ec)
                                      self->m_nBytes += size;
                                  done.set_value(!ec && !self->m_bGaveUp);
                                  if (ec)
                                      self->closeNow();
                              });
        });
    }

    bool endChunks() override {
        return onStrand([&](std::promise<bool>& done) {
            if (m_bGaveUp || m_eState == EZelState::closing) {
                done.set_value(false);
                return;
            }
            expire(m_core.m_settings.m_requestTimeout);
            asio::async_write(
                m_stream, http::make_chunk_last(),
                [self = this->shared_from_this(), &done](beast::error_code ec, std::size_t) {
                    done.set_value(!ec);
                    self->answered(!ec);
                });
        });
    }

  private:
    enum class EZelState { handshake, idle, reading, handling, closing };

    auto& lowest() { return beast::get_lowest_layer(m_stream); }
    void expire(std::chrono::milliseconds after) { lowest().expires_after(after); }

    // Runs start(done) on the strand and waits for done: the worker thread
    // blocks, the strand never does. A connection closed meanwhile answers
    // false.
    template <class TStart>
    bool onStrand(TStart start) {
        std::promise<bool> done;
        std::future<bool> result = done.get_future();
        asio::post(m_stream.get_executor(),
                   [self = this->shared_from_this(), &start, &done] { start(done); });
        return result.get();
    }

    void handshake() {
        if constexpr (kZelIsTls<TStream>) {
            m_eState = EZelState::handshake;
            expire(m_core.m_settings.m_requestTimeout);
            m_stream.async_handshake(asio::ssl::stream_base::server,
                                     [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec)
                                             return self->closeNow();
                                         self->waitForRequest();
                                     });
        } else {
            waitForRequest();
        }
    }

    // A kept-alive connection waits for the first byte of its next request
    // for the idle time, the request's bytes then come within the request
    // time.
    void waitForRequest() {
        if (!m_bKeepAlive || m_core.m_bDraining)
            return closeGracefully();
        m_eState = EZelState::idle;
        if (m_buffer.size() > 0)
            return readHeader();
        expire(m_core.m_settings.m_idleTimeout);
        m_stream.async_read_some(
            m_buffer.prepare(4096),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t got) {
                if (ec)
                    return self->closeNow();
                self->m_buffer.commit(got);
                self->readHeader();
            });
    }

    void readHeader() {
        m_eState = EZelState::reading;
        m_start = std::chrono::steady_clock::now();
        m_wallStart = std::chrono::system_clock::now();
        m_requestId = m_core.nextRequestId();
        m_method = "-";
        m_target = "-";
        m_routeLabel = "none";
        m_nStatus = 0;
        m_nBytes = 0;
        m_bAnswered = false;
        m_bChunked = false;
        m_bGaveUp = false;
        m_interrupted.store(false, std::memory_order_release);
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_core.m_settings.m_nMaxHeader));
        m_parser->body_limit(m_core.m_settings.m_nMaxBody);
        expire(m_core.m_settings.m_requestTimeout);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec)
            return failRead(ec);
        const auto& request = m_parser->get();
        m_method = std::string(request.method_string());
        m_target = std::string(request.target());
        m_core.m_serverMetrics.m_inFlight.add(1);
        m_bCounted = true;
        // A body whose end cannot be told leaves the stream unframed: the
        // next request would begin somewhere in it.
        if (auto refusal = framingRefusal(request)) {
            m_bKeepAlive = false;
            return writeError(*refusal, true);
        }
        // What can be refused from the header alone is refused before the
        // body is read: a client without the token does not get to upload.
        if (auto refusal = admit(request)) {
            // A request without a body was read whole, so the connection can
            // go on; one whose body is still coming is closed after the answer.
            m_bKeepAlive = m_bKeepAlive && request.keep_alive() && !m_core.m_bDraining;
            return writeError(*refusal, !m_parser->is_done());
        }
        const auto expect = request.find(http::field::expect);
        if (expect != request.end()) {
            if (!beast::iequals(expect->value(), "100-continue")) {
                m_bKeepAlive = false;
                return writeError(CZelHttpError(http::status::expectation_failed,
                                                "only Expect: 100-continue is understood"),
                                  true);
            }
            auto proceed =
                std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(
                m_stream, *proceed,
                [self = this->shared_from_this(), proceed](beast::error_code failed, std::size_t) {
                    if (failed)
                        return self->closeNow();
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody() {
        m_bReadingBody = true;
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->m_bReadingBody = false;
                             // Answered 503 by the stop meanwhile: the end of
                             // that answer closes the connection.
                             if (self->m_bGaveUp)
                                 return;
                             if (ec)
                                 return self->failRead(ec);
                             self->dispatch();
                         });
    }

    // A request that could not be read: a timeout or a client gone closes
    // quietly (there is nobody to answer, or the stream is closed already);
    // a request over a limit or malformed is answered and the connection
    // closed, since the stream can no longer be trusted.
    void failRead(beast::error_code ec) {
        m_bKeepAlive = false;
        if (ec == http::error::header_limit)
            return writeError(
                CZelHttpError(http::status::request_header_fields_too_large,
                              "the request's header is larger than " +
                                  std::to_string(m_core.m_settings.m_nMaxHeader) + " bytes"),
                true);
        if (ec == http::error::body_limit)
            return writeError(CZelHttpError(http::status::payload_too_large,
                                            "the request's body is larger than " +
                                                std::to_string(m_core.m_settings.m_nMaxBody) +
                                                " bytes (--max-body)"),
                              true);
        if (ec.category() == beast::error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message &&
            ec != http::error::need_more)
            return writeError(CZelHttpError(http::status::bad_request, "malformed request",
                                            zelSafeMessage(ec.message())),
                              true);
        closeNow();
    }

    // The refusal of a Transfer-Encoding other than chunked alone: the
    // parser takes a request's body as chunked only when chunked is the last
    // coding, and no other coding is understood here.
    std::optional<CZelHttpError> framingRefusal(const CZelParser::value_type& request) const {
        const auto coding = request.find(http::field::transfer_encoding);
        if (coding == request.end())
            return std::nullopt;
        const std::string shown = "Transfer-Encoding '" + zelSafeEcho(coding->value()) + "'";
        if (!m_parser->chunked())
            return CZelHttpError(http::status::bad_request,
                                 "the request's body has no length that can be told: its "
                                 "transfer coding must end in chunked",
                                 shown);
        for (const auto& each : http::token_list{coding->value()}) {
            if (!beast::iequals(each, "chunked"))
                return CZelHttpError(http::status::not_implemented,
                                     "only the chunked transfer coding is understood", shown);
        }
        return std::nullopt;
    }

    // The refusal of a request from its header, or nothing when it may go on.
    std::optional<CZelHttpError> admit(const CZelParser::value_type& request) {
        boost::system::result<boost::urls::url_view> url =
            boost::urls::parse_origin_form(request.target());
        if (!url)
            return CZelHttpError(http::status::bad_request,
                                 "the request target is not a path with an optional query",
                                 "target '" + zelSafeEcho(request.target()) + "'");
        // The Host header names the resource's authority: an HTTP/1.1
        // request gives it once.
        if (request.version() >= 11 && request.count(http::field::host) != 1)
            return CZelHttpError(
                http::status::bad_request,
                "an HTTP/1.1 request names its host in exactly one Host header",
                std::to_string(request.count(http::field::host)) + " Host headers");
        std::vector<std::string> segments;
        for (const auto& segment : url->segments())
            segments.push_back(segment);
        m_match = m_core.m_routes.match(request.method(), segments);
        const std::string path = zelSafeEcho(url->encoded_path());
        switch (m_match.m_eKind) {
            case CZelRouteMatch::EZelKind::noPath:
                return CZelHttpError(http::status::not_found, "no such resource: " + path);
            case CZelRouteMatch::EZelKind::wrongMethod:
                m_routeLabel = "none";
                return CZelHttpError(http::status::method_not_allowed,
                                     "the method " + zelSafeEcho(request.method_string()) +
                                         " is not allowed on " + path)
                    .withHeader("Allow", m_match.m_allow);
            case CZelRouteMatch::EZelKind::badParam:
                m_routeLabel = m_match.m_pRoute->m_pattern;
                return CZelHttpError(http::status::bad_request,
                                     "the path parameter '" + m_match.m_badParam +
                                         "' may not be '.', '..' or hold a NUL byte",
                                     "path " + path);
            case CZelRouteMatch::EZelKind::found:
                break;
        }
        const CZelRoute& route = *m_match.m_pRoute;
        m_routeLabel = route.m_pattern;
        m_access = EZelAccess::write;
        if (m_bNeedsToken && route.m_access == EZelAccess::none) {
            // A public route (the page's own files): no token asked, and the
            // handler is granted nothing.
            m_access = EZelAccess::none;
        } else if (m_bNeedsToken) {
            const auto authorization = request.find(http::field::authorization);
            m_access = authorization == request.end()
                           ? EZelAccess::none
                           : m_core.m_tokens.check(authorization->value());
            if (m_access == EZelAccess::none)
                return CZelHttpError(http::status::unauthorized, 401, kZelResultAccessDenied,
                                     authorization == request.end()
                                         ? "this door needs a bearer token"
                                         : "the bearer token is not valid")
                    .withHeader("WWW-Authenticate", authorization == request.end()
                                                        ? "Bearer realm=\"zelhost\""
                                                        : "Bearer realm=\"zelhost\", "
                                                          "error=\"invalid_token\"");
            if (static_cast<int>(m_access) < static_cast<int>(route.m_access))
                return CZelHttpError(http::status::forbidden, 403, kZelResultAccessDenied,
                                     "this token may only read");
        }
        // The body is not read yet: what the header announces tells.
        const auto length = m_parser->content_length();
        const bool hasBody = m_parser->chunked() || (length && *length > 0);
        if (hasBody) {
            const std::string type = zelMediaType(request[http::field::content_type]);
            bool accepted = false;
            for (const std::string& each : route.m_bodyTypes)
                accepted = accepted || each == type;
            if (!accepted) {
                std::string takes;
                for (const std::string& each : route.m_bodyTypes)
                    takes += (takes.empty() ? "" : ", ") + each;
                return CZelHttpError(
                    http::status::unsupported_media_type,
                    route.m_bodyTypes.empty()
                        ? "this resource takes no request body"
                        : "a body of type '" + zelSafeEcho(type) + "' is not taken here",
                    takes.empty() ? std::string() : "it takes " + takes);
            }
        }
        // Parameters of the query, decoded, '+' as a space.
        m_query.clear();
        for (const auto& param : url->params(boost::urls::encoding_opts(true, false, false)))
            m_query.emplace_back(param.key, param.has_value ? param.value : std::string());
        return std::nullopt;
    }

    void dispatch() {
        auto message = m_parser->release();
        m_bKeepAlive = m_bKeepAlive && message.keep_alive() && !m_core.m_bDraining;
        if (const auto id = message.find("X-Request-Id");
            id != message.end() && validId(id->value()))
            m_requestId = std::string(id->value());
        m_eState = EZelState::handling;
        // The request is made on the worker, which alone knows its context.
        auto pending = std::make_shared<CZelPendingRequest>(
            CZelPendingRequest{std::move(message), std::move(m_match.m_params), std::move(m_query),
                               m_access, m_requestId});
        const CZelRoute* route = m_match.m_pRoute;
        const bool posted = m_core.m_pWorkers->post(
            [self = this->shared_from_this(), pending, route](IZelWorkerContext* worker) {
                const CZelHttpRequest request(std::move(pending->m_message),
                                              std::move(pending->m_params),
                                              std::move(pending->m_query), pending->m_access,
                                              pending->m_requestId, worker, &self->m_interrupted);
                self->runHandler(request, *route);
            });
        if (!posted) {
            m_bAnswered = true;
            writeError(CZelHttpError(http::status::service_unavailable, "the server is stopping")
                           .withHeader("Retry-After", "1"),
                       true);
        }
    }

    static bool validId(std::string_view id) {
        if (id.empty() || id.size() > 64)
            return false;
        for (const char c : id) {
            const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!fine)
                return false;
        }
        return true;
    }

    struct CZelPendingRequest {
        CZelHttpRequest::CZelMessage m_message;
        CZelHttpParams m_params;
        CZelHttpParams m_query;
        EZelAccess m_access;
        std::string m_requestId;
    };

    // On the worker thread.
    void runHandler(const CZelHttpRequest& request, const CZelRoute& route) {
        CZelHttpResponse response(*this);
        std::optional<CZelHttpError> failure;
        try {
            route.m_handler(request, response);
        } catch (const CZelHttpError& e) {
            failure = e;
        } catch (const std::bad_alloc&) {
            failure = CZelHttpError(http::status::internal_server_error, 500, kZelResultFail,
                                    "out of memory");
        } catch (const std::exception& e) {
            failure = CZelHttpError(http::status::internal_server_error, 500, kZelResultFail,
                                    zelSafeMessage(e.what()));
        } catch (...) {
            failure = CZelHttpError(http::status::internal_server_error, 500, kZelResultFail,
                                    "an exception of unknown type");
        }
        if (!response.started()) {
            if (!failure)
                failure = CZelHttpError(http::status::internal_server_error, 500,
                                        kZelResultUnexpected, "the handler gave no answer");
            std::vector<std::pair<std::string, std::string>> headers = failure->headers();
            headers.emplace_back("Content-Type", "application/json");
            sendWhole(failure->status(), std::move(headers), failure->body() + "\n");
            return;
        }
        if (!failure && !response.finished() && response.finish())
            return;
        if (!failure && response.whole())
            return;
        // A body begun but not ended: the client must see it cut, not whole.
        asio::post(m_stream.get_executor(),
                   [self = this->shared_from_this()] { self->answered(false); });
    }

    template <class TBody>
    void prepare(http::response<TBody>& response) {
        response.set(http::field::server, "zelhost");
        response.set("X-Request-Id", m_requestId);
        // A handler may allow caching (the page's files); every other answer
        // is never stored.
        if (response.find(http::field::cache_control) == response.end())
            response.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : kZelSecurityHeaders)
            response.set(name, value);
        response.keep_alive(m_bKeepAlive && !m_core.m_bDraining);
    }

    void writeError(const CZelHttpError& error, bool close) {
        if (close)
            m_bKeepAlive = false;
        m_bAnswered = true;
        auto response = std::make_shared<http::response<http::string_body>>(error.status(), 11);
        for (const auto& [name, value] : error.headers())
            response->set(name, value);
        response->set(http::field::content_type, "application/json");
        response->body() = error.body();
        response->body() += '\n';
        prepare(*response);
        response->prepare_payload();
        m_nStatus = static_cast<unsigned>(error.status());
        m_nBytes = response->body().size();
        writeMessage(response);
    }

    void writeMessage(const std::shared_ptr<http::response<http::string_body>>& response) {
        expire(m_core.m_settings.m_requestTimeout);
        http::async_write(m_stream, *response,
                          [self = this->shared_from_this(), response](
                              beast::error_code ec, std::size_t) { self->answered(!ec); });
    }

    // The answer is written (whole, or given up): logs it, counts it, and
    // waits for the next request or closes.
    void answered(bool whole) {
        if (m_eState == EZelState::closing)
            return;
        if (m_nStatus != 0) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            m_core.m_serverMetrics.m_requests
                .series({m_routeLabel, m_method.size() <= 16 ? m_method : "other",
                         std::to_string(m_nStatus)})
                .add();
            m_core.m_serverMetrics.m_duration.series({m_routeLabel}).observe(seconds);
            m_core.m_log.write(
                {m_wallStart, m_requestId, m_method, m_target, m_nStatus, m_nBytes, seconds});
        }
        if (m_bCounted) {
            m_core.m_serverMetrics.m_inFlight.add(-1);
            m_bCounted = false;
        }
        if (!whole || m_bGaveUp)
            return closeNow();
        if (!m_bKeepAlive)
            return closeGracefully();
        waitForRequest();
    }

    // Over the connection limit: a short 503 where no handshake is needed,
    // then closed.
    void refuseOverLimit() {
        if constexpr (kZelIsTls<TStream>) {
            closeNow();
        } else {
            m_bKeepAlive = false;
            m_requestId = m_core.nextRequestId();
            m_start = std::chrono::steady_clock::now();
            m_wallStart = std::chrono::system_clock::now();
            m_method = "-";
            m_target = "-";
            writeError(CZelHttpError(http::status::service_unavailable,
                                     "too many connections (--max-connections)")
                           .withHeader("Retry-After", "1"),
                       true);
        }
    }

    // Ends the sending side and reads what the client still sends for a
    // short while, so that a refusal sent before the whole request was read
    // reaches it instead of being lost to a reset; then closes.
    void closeGracefully() {
        if (m_eState == EZelState::closing)
            return;
        m_eState = EZelState::closing;
        beast::error_code ignored;
        lowest().socket().shutdown(asio::socket_base::shutdown_send, ignored);
        lowest().expires_after(std::chrono::seconds(2));
        discard();
    }

    void discard() {
        m_discard.resize(std::size_t{16} * 1024);
        // Through the stream, so that the deadline above applies.
        lowest().async_read_some(asio::buffer(m_discard), [self = this->shared_from_this()](
                                                              beast::error_code ec, std::size_t) {
            if (ec)
                return self->closeSocket();
            self->discard();
        });
    }

    void closeNow() {
        if (m_eState == EZelState::closing && !m_bCounted)
            return closeSocket();
        m_eState = EZelState::closing;
        if (m_bCounted) {
            m_core.m_serverMetrics.m_inFlight.add(-1);
            m_bCounted = false;
        }
        closeSocket();
    }

    void closeSocket() {
        m_eState = EZelState::closing;
        beast::error_code ignored;
        lowest().socket().shutdown(asio::socket_base::shutdown_both, ignored);
        lowest().close();
    }

    CZelHttpServer::CZelServerCore& m_core;
    TStream m_stream;
    bool m_bNeedsToken;
    bool m_bRefused;
    std::uint64_t m_nId = 0;
    beast::flat_buffer m_buffer;
    std::optional<CZelParser> m_parser;
    EZelState m_eState = EZelState::handshake;
    bool m_bKeepAlive = true;

    // The request in progress.
    std::chrono::steady_clock::time_point m_start;
    std::chrono::system_clock::time_point m_wallStart;
    std::string m_requestId;
    std::string m_method;
    std::string m_target;
    std::string m_routeLabel = "none";
    CZelRouteMatch m_match;
    CZelHttpParams m_query;
    EZelAccess m_access = EZelAccess::none;
    unsigned m_nStatus = 0;
    std::uint64_t m_nBytes = 0;
    bool m_bAnswered = false;
    bool m_bChunked = false;
    bool m_bGaveUp = false;
    bool m_bReadingBody = false;  // a body read is under way, and no write
    bool m_bCounted = false;
    std::atomic<bool> m_interrupted{false};
    std::optional<http::response<http::empty_body>> m_chunkHead;
    std::optional<http::response_serializer<http::empty_body>> m_chunkSerializer;
    std::vector<char> m_discard;
};

}  // namespace nxzel::host
