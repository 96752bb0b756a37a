// The server: its doors, its own routes, the accept loops, signals, the drain and the reload.
#include "host/server/CZelHttpServer.h"

#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "CZelHttpConnection.h"
#include "CZelServiceNotifier.h"
#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"
#include "host/server/CZelListenAddress.h"

namespace nxzel::host {

namespace {

using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

// How long, after the drain time, a handler that was interrupted has to undo
// what it began and answer for itself before the server answers for it.
constexpr std::chrono::seconds kZelAnswerGrace{1};

std::string openSslError() {
    // Takes the oldest entry of OpenSSL's error queue, which is the first cause, and then clears
    // the rest so that a later failure does not report a stale one.
    const unsigned long code = ::ERR_get_error();
    if (code == 0)
        return "unknown TLS error";
    char text[256];
    ::ERR_error_string_n(code, text, sizeof text);
    ::ERR_clear_error();
    return text;
}

void makeTls(std::optional<asio::ssl::context>& tls, const CZelServerSettings& settings) {
    // The two emptiness tests differ exactly when one path is given without the other. With both
    // empty, tls stays unset, and that is how open() knows there is no TLS.
    if (settings.m_tlsCert.empty() != settings.m_tlsKey.empty())
        throw CZelHostError("give both --tls-cert and --tls-key, or neither");
    if (settings.m_tlsCert.empty())
        return;
    struct stat key {};
    // Only the bits for others are tested: mode 0644 is refused because 0644 & 0006 is 0004, while
    // 0640 passes. When stat fails, the load of the key below reports the problem.
    if (::stat(settings.m_tlsKey.c_str(), &key) == 0 && (key.st_mode & (S_IROTH | S_IWOTH)) != 0)
        throw CZelHostError("TLS key " + zelSafeEcho(settings.m_tlsKey) +
                            ": others may read or write it; refused: chmod 600 it");
    tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX* context = tls->native_handle();
    ::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    ::SSL_CTX_set_options(
        context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (::SSL_CTX_use_certificate_chain_file(context, settings.m_tlsCert.c_str()) != 1) {
        // The reason is read before the reset, and the reset leaves no half-configured context
        // behind, since open() takes a set m_tls to mean that TLS works.
        const std::string why = openSslError();
        tls.reset();
        throw CZelHostError("TLS certificate " + zelSafeEcho(settings.m_tlsCert) + ": " + why);
    }
    // The certificate has to be loaded first, because the key is checked against it; a key that
    // belongs to another certificate fails here at startup and not at the first handshake.
    if (::SSL_CTX_use_PrivateKey_file(context, settings.m_tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        ::SSL_CTX_check_private_key(context) != 1) {
        const std::string why = openSslError();
        tls.reset();
        throw CZelHostError("TLS key " + zelSafeEcho(settings.m_tlsKey) + ": " + why);
    }
}

std::string randomPrefix() {
    unsigned char bytes[4] = {};
    // Falls back to std::random_device when OpenSSL has no random bytes to give. The four bytes
    // become eight hex digits, so 0a 1b 2c 3d gives "0a1b2c3d".
    if (::RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string tcpUrl(bool tls, const tcp::endpoint& endpoint) {
    const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string();
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(endpoint.port());
}

template <class TStream, class... TArgs>
void startConnection(CZelHttpServer::CZelServerCore& core, bool needsToken, TArgs&&... args) {
    // The limit is reached when the count equals it: with a maximum of 100, a count of 99 admits
    // the connection and 100 marks it refused. A refused connection is still built and started,
    // with the flag passed to it.
    const bool refused = core.m_nOpen.load() >= core.m_settings.m_nMaxConnections;
    std::make_shared<CZelHttpConnection<TStream>>(core, TStream(std::forward<TArgs>(args)...),
                                                  needsToken, refused)
        ->start();
}

void acceptNext(CZelHttpServer::CZelServerCore& core, CZelListener& listener);

// The answer to a connection refused for want of descriptors; made once,
// before the doors open, so that nothing is made while descriptors are out.
const std::string& outOfDescriptorsAnswer() {
    static const std::string answer = [] {
        // The newline is part of the body before its size is taken, so Content-Length counts it
        // too.
        const std::string body =
            CZelHttpError(http::status::service_unavailable,
                          "the server is out of file descriptors; try again shortly")
                .body() +
            "\n";
        return "HTTP/1.1 503 Service Unavailable\r\nServer: zelhost\r\nContent-Type: "
               "application/json\r\nRetry-After: 1\r\nCache-Control: no-store\r\n"
               "Connection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    return answer;
}

// Out of descriptors: gives up the spare one to accept the connection that
// waits longest, answers it 503 and closes it, and takes the spare again.
// False when no connection could be taken (none waits, or no spare): the
// caller waits before it tries again.
bool refuseOutOfDescriptors(CZelHttpServer::CZelServerCore& core, CZelListener& listener) {
    listener.m_spare.take();  // lost to another thread at the last refusal, it may be had again
    if (!listener.m_spare.held())
        return false;
    // A listener holds either a TCP or a Unix acceptor, and this picks the descriptor of the one
    // that is set.
    const int door =
        listener.m_tcp ? listener.m_tcp->native_handle() : listener.m_unix->native_handle();
    // Releasing the spare frees one descriptor for accept4. Another thread may grab it first;
    // accept4 then fails and the function returns false. The spare is taken back only after the
    // accepted descriptor is closed.
    listener.m_spare.release();
    const int fd = ::accept4(door, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        const std::string& answer = outOfDescriptorsAnswer();
        // A TLS door's client cannot read a plain answer: it is only closed.
        if (!listener.m_bTls)
            (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        core.m_serverMetrics.m_refused.add(1);
    }
    listener.m_spare.take();
    return fd >= 0;
}

// The common end of each accept on both kinds of door. It decides whether the next accept starts
// now, after a pause or not at all, and by then a connection that was accepted has already been
// started.
void afterAccept(CZelHttpServer::CZelServerCore& core, CZelListener& listener,
                 const boost::system::error_code& ec) {
    if (core.m_bDraining)
        return;
    // The acceptor was closed or its accept cancelled, so this door's loop ends here.
    if (ec == asio::error::operation_aborted)
        return;
    // no_descriptors means this process has reached its own limit, ENFILE that the whole system
    // has. If no connection could be refused, control falls through to the timed retry below.
    if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) &&
        refuseOutOfDescriptors(core, listener)) {
        // One waiting connection was refused: the next may be served.
        acceptNext(core, listener);
        return;
    }
    if (ec) {
        // Out of descriptors or memory: try again shortly rather than spin.
        listener.m_retry.expires_after(std::chrono::milliseconds(100));
        // beginDrain() cancels this timer, and the wait then ends with an error, so a door in its
        // pause does not accept again during the drain.
        listener.m_retry.async_wait([&core, &listener](const boost::system::error_code& failed) {
            if (!failed)
                acceptNext(core, listener);
        });
        return;
    }
    acceptNext(core, listener);
}

// Starts one accept on the door; its handler leads back here through afterAccept(), so a door has
// one accept pending at a time. The handlers hold plain references, so core and listener must
// outlive them, which is why run() clears the listeners last.
void acceptNext(CZelHttpServer::CZelServerCore& core, CZelListener& listener) {
    if (core.m_bDraining)
        return;
    if (listener.m_tcp) {
        // Each accepted socket gets a strand of its own, so handlers run through that socket's
        // executor do not overlap although two threads run the I/O context.
        listener.m_tcp->async_accept(
            asio::make_strand(core.m_io),
            [&core, &listener](const boost::system::error_code& ec, tcp::socket socket) {
                if (!ec) {
                    boost::system::error_code ignored;
                    // Turns off Nagle's algorithm so that small writes are not held back. A
                    // failure costs only latency and is ignored.
                    socket.set_option(tcp::no_delay(true), ignored);
                    if (listener.m_bTls)
                        startConnection<CZelTlsStream>(core, listener.m_bNeedsToken,
                                                       beast::tcp_stream(std::move(socket)),
                                                       *core.m_tls);
                    else
                        startConnection<CZelTcpStream>(core, listener.m_bNeedsToken,
                                                       std::move(socket));
                }
                afterAccept(core, listener, ec);
            });
    } else {
        listener.m_unix->async_accept(
            asio::make_strand(core.m_io),
            [&core, &listener](const boost::system::error_code& ec, local::socket socket) {
                // A Unix door passes false for needsToken, whatever the listener says; the token
                // rule applies to TCP doors alone.
                if (!ec)
                    startConnection<CZelUnixStream>(core, false, std::move(socket));
                afterAccept(core, listener, ec);
            });
    }
}

}  // namespace

// Metrics without labels are resolved to their single series here, once. Requests, durations and
// reloads keep the family, because their series depends on label values known only when the event
// happens.
CZelServerMetrics::CZelServerMetrics(CZelMetricsRegistry& registry)
    : m_requests(registry.counter("zelhost_http_requests_total",
                                  "HTTP requests answered, by route, method and status",
                                  {"route", "method", "status"})),
      m_duration(
          registry.histogram("zelhost_http_request_duration_seconds",
                             "time from a request's first byte to its answer's last, by route",
                             {"route"}, CZelMetricsRegistry::latencyBounds())),
      m_openConnections(
          registry.gauge("zelhost_http_open_connections", "client connections open now").series()),
      m_inFlight(
          registry.gauge("zelhost_http_requests_in_flight", "requests being handled now").series()),
      m_connections(
          registry.counter("zelhost_http_connections_total", "client connections accepted")
              .series()),
      m_refused(registry
                    .counter("zelhost_http_connections_refused_total",
                             "connections refused over the connection limit or out of descriptors")
                    .series()),
      m_reloads(registry.counter("zelhost_reloads_total", "reloads, by result", {"result"})) {}

std::string CZelHttpServer::CZelServerCore::reload(const std::string& why) {
    // Reloads can come from SIGHUP and from the admin route at once, on different threads. The
    // lock runs them one after the other, so the hook is not entered twice and the service manager
    // sees each RELOADING=1 paired with its READY=1.
    const std::lock_guard lock(m_reloadMutex);
    notifyZelServiceManager("RELOADING=1");
    m_log.note("reloading (" + why + ")");
    std::string failure;
    // Whatever the hook throws is turned into text, so a failed reload does not end the thread it
    // runs on. The caller gets that text, or an empty string on success.
    try {
        if (m_hooks.m_reload)
            m_hooks.m_reload();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "an exception of unknown type";
    }
    m_serverMetrics.m_reloads.series({failure.empty() ? "ok" : "failed"}).add();
    m_log.note(failure.empty() ? "reloaded" : "reload failed: " + failure);
    // Sent after a failed reload too: the server goes on serving, and the service manager would
    // otherwise still take it to be reloading.
    notifyZelServiceManager("READY=1");
    return failure;
}

CZelHttpServer::CZelHttpServer(CZelServerSettings settings, CZelServerHooks hooks,
                               std::ostream& log)
    : m_pCore(std::make_unique<CZelServerCore>(std::move(settings), std::move(hooks), log)) {
    // The route handlers below capture this reference. It stays valid because the core lives on
    // the heap behind m_pCore and the handlers are kept in the core itself.
    CZelServerCore& core = *m_pCore;
    core.m_requestPrefix = randomPrefix();
    const auto json = [](const nlohmann::json& body) { return body.dump() + "\n"; };
    core.m_routes.add({http::verb::get,
                       "/healthz",
                       EZelAccess::read,
                       {},
                       false,
                       [json](const CZelHttpRequest&, CZelHttpResponse& response) {
                           response.sendJson(http::status::ok, json({{"status", "ok"}}));
                       }});
    core.m_routes.add(
        {http::verb::get,
         "/readyz",
         EZelAccess::read,
         {},
         false,
         [&core, json](const CZelHttpRequest&, CZelHttpResponse& response) {
             // A draining server reports 503 before the hook is asked, so that a load balancer
             // stops sending it new work.
             if (core.m_bDraining)
                 throw CZelHttpError(http::status::service_unavailable, "the server is stopping")
                     .withHeader("Retry-After", "1");
             // Without a readiness hook the server counts as ready as soon as it answers.
             if (core.m_hooks.m_ready && !core.m_hooks.m_ready())
                 throw CZelHttpError(http::status::service_unavailable, "the server is not ready")
                     .withHeader("Retry-After", "1");
             response.sendJson(http::status::ok, json({{"status", "ready"}}));
         }});
    core.m_routes.add({http::verb::get,
                       "/metrics",
                       EZelAccess::read,
                       {},
                       false,
                       [&core](const CZelHttpRequest&, CZelHttpResponse& response) {
                           response.send(http::status::ok,
                                         "text/plain; version=0.0.4; charset=utf-8",
                                         core.m_metrics.exposition());
                       }});
    core.m_routes.add({http::verb::post,
                       "/v1/admin/reload",
                       EZelAccess::write,
                       {},
                       false,
                       [&core, json](const CZelHttpRequest& request, CZelHttpResponse& response) {
                           // The reload runs inside the request, so the answer carries its real
                           // outcome: 200 once it is done, or 500 with the hook's message in the
                           // details.
                           const std::string failure =
                               core.reload("POST /v1/admin/reload, request " + request.requestId());
                           if (!failure.empty())
                               throw CZelHttpError(http::status::internal_server_error, 500,
                                                   kZelResultFail, "the reload failed",
                                                   zelSafeMessage(failure));
                           response.sendJson(http::status::ok, json({{"status", "reloaded"}}));
                       }});
}

CZelHttpServer::~CZelHttpServer() {
    // The workers are stopped before the core is torn down, since their jobs refer to it. The pool
    // is null when open() was not called or did not get that far.
    if (m_pCore->m_pWorkers)
        m_pCore->m_pWorkers->stop();
}

CZelRouteTable& CZelHttpServer::routes() {
    return m_pCore->m_routes;
}

CZelMetricsRegistry& CZelHttpServer::metrics() {
    return m_pCore->m_metrics;
}

// Opens all doors or none. Settings, tokens, TLS and the configured TCP addresses are checked
// before a socket is touched; the workers come last, and the addresses are announced only when
// everything has succeeded.
void CZelHttpServer::open(std::ostream& announce) {
    CZelServerCore& core = *m_pCore;
    const CZelServerSettings& settings = core.m_settings;
    if (core.m_bOpened)
        throw CZelHostError("the server is open already");

    std::vector<CZelListenAddress> addresses;
    for (const std::string& text : settings.m_listen)
        addresses.push_back(parseZelListenAddress(text));
    core.m_tokens = CZelBearerTokens(settings.m_tokenFile, settings.m_readTokenFile);
    makeTls(core.m_tls, settings);
    // The rule for TCP doors: a token is needed even on loopback, and any other address needs TLS
    // as well. It reads m_tokens and m_tls, so both must be set up before the first call.
    const auto checkTcp = [&](const std::string& shown, const std::string& host) {
        if (core.m_tokens.empty())
            throw CZelHostError("TCP door " + shown +
                                " needs a token: give --token-file (read and write) or "
                                "--read-token-file (read only)");
        if (!isZelLoopbackHost(host) && !core.m_tls)
            throw CZelHostError("TCP door " + shown +
                                " is not a loopback address: it needs TLS (--tls-cert and "
                                "--tls-key)");
    };
    for (const CZelListenAddress& address : addresses) {
        if (!address.m_bUnix)
            checkTcp(zelSafeEcho(address.m_host + ":" + std::to_string(address.m_nPort)),
                     address.m_host);
    }
    // Sockets handed over by the service manager are taken only after the configured addresses
    // have passed, and they are served in addition to those addresses.
    const std::vector<CZelHandedSocket> handed = takeZelHandedSockets();

    std::vector<std::string> lines;
    try {
        for (const CZelHandedSocket& socket : handed) {
            auto listener = std::make_unique<CZelListener>(core.m_control);
            if (socket.m_bUnix) {
                listener->m_unix.emplace(core.m_control, local(), socket.m_nFd);
                lines.push_back("listening on unix:" +
                                zelSafeEcho(listener->m_unix->local_endpoint().path()));
            } else {
                sockaddr_storage bound{};
                socklen_t size = sizeof bound;
                ::getsockname(socket.m_nFd, reinterpret_cast<sockaddr*>(&bound), &size);
                // The acceptor must be told the protocol of a socket it takes over, so the address
                // family is read from the socket itself.
                const tcp protocol = bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
                listener->m_tcp.emplace(core.m_control, protocol, socket.m_nFd);
                const tcp::endpoint endpoint = listener->m_tcp->local_endpoint();
                // The address of a handed socket is known only now, so the TCP rule is applied
                // here; a refusal goes to the catch below, which closes the doors opened so far.
                checkTcp("fd " + std::to_string(socket.m_nFd), endpoint.address().to_string());
                listener->m_bTls = core.m_tls.has_value();
                listener->m_bNeedsToken = true;
                lines.push_back("listening on " + tcpUrl(listener->m_bTls, endpoint));
            }
            core.m_listeners.push_back(std::move(listener));
        }
        // The default Unix socket is used only when nothing was configured and nothing was handed
        // over.
        if (addresses.empty() && handed.empty()) {
            CZelListenAddress fallback;
            fallback.m_bUnix = true;
            fallback.m_path = zelDefaultSocketPath();
            addresses.push_back(fallback);
        }
        std::vector<std::unique_ptr<CZelListener>> opened;
        for (const CZelListenAddress& address : addresses) {
            auto listener = std::make_unique<CZelListener>(core.m_control);
            if (address.m_bUnix) {
                // True only for the default path: with an empty m_listen, the fallback above is
                // the one address that can be in this list.
                const bool own = settings.m_listen.empty();
                listener->m_pSocketFile =
                    std::make_unique<CZelUnixListenSocket>(address.m_path, own);
                // The acceptor takes over the descriptor, while the socket file object stays in
                // the listener and lives as long as the door does.
                listener->m_unix.emplace(core.m_control, local(),
                                         listener->m_pSocketFile->release());
                lines.push_back("listening on unix:" + zelSafeEcho(address.m_path));
            } else {
                const tcp::endpoint endpoint(asio::ip::make_address(address.m_host),
                                             address.m_nPort);
                // Each step runs only if the one before it succeeded, so ec still holds the first
                // error when it is reported below.
                boost::system::error_code ec;
                tcp::acceptor acceptor(core.m_control);
                acceptor.open(endpoint.protocol(), ec);
                // Lets a restarted server bind its port while old connections on it are still in
                // TIME_WAIT.
                if (!ec)
                    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
                if (!ec && endpoint.address().is_v6())
                    acceptor.set_option(asio::ip::v6_only(true), ec);
                if (!ec)
                    acceptor.bind(endpoint, ec);
                if (!ec)
                    acceptor.listen(asio::socket_base::max_listen_connections, ec);
                if (ec)
                    throw CZelHostError(
                        "cannot listen on " +
                        zelSafeEcho(address.m_host + ":" + std::to_string(address.m_nPort)) + ": " +
                        ec.message());
                listener->m_bTls = core.m_tls.has_value();
                listener->m_bNeedsToken = true;
                // The address is read back from the acceptor, so a configured port 0 is announced
                // as the port the system chose. This has to come before the acceptor is moved
                // away.
                lines.push_back("listening on " +
                                tcpUrl(listener->m_bTls, acceptor.local_endpoint()));
                listener->m_tcp.emplace(std::move(acceptor));
            }
            core.m_listeners.push_back(std::move(listener));
        }
        // Zero means one worker for each hardware thread; hardware_concurrency() may itself return
        // 0 when it cannot tell, hence the minimum of 1.
        const unsigned workers = settings.m_nWorkers != 0
                                     ? settings.m_nWorkers
                                     : std::max(1u, std::thread::hardware_concurrency());
        core.m_pWorkers = std::make_unique<CZelWorkerPool>(workers, core.m_hooks.m_workerContext);
    } catch (...) {
        // Closes every door opened so far. m_bOpened is still false, so run() will refuse to
        // start.
        core.m_listeners.clear();
        throw;
    }
    core.m_bOpened = true;
    for (const std::string& line : lines)
        announce << line << '\n';
    // Flushed at once, so that a parent process waiting on these lines learns the addresses
    // without delay.
    announce.flush();
}

// Serves until a signal or stop() begins the drain, and returns when the drain is over and
// everything is wound down. The handlers below capture locals of this call by reference, so the
// shutdown at the end must finish them before it returns.
void CZelHttpServer::run() {
    CZelServerCore& core = *m_pCore;
    if (!core.m_bOpened)
        throw CZelHostError("the server is not open");
    std::promise<void> drained;
    std::future<void> done = drained.get_future();
    bool finished = false;

    asio::signal_set signals(core.m_control, SIGINT, SIGTERM, SIGHUP);
    asio::steady_timer drainTimer(core.m_control);
    std::chrono::steady_clock::time_point deadline;
    bool gaveUp = false;
    bool abandoned = false;

    std::function<void()> poll;
    // More than one path can end the drain, and a promise throws if it is set twice; the flag
    // makes later calls harmless.
    const auto finish = [&] {
        if (!finished) {
            finished = true;
            drained.set_value();
        }
    };
    // One step of the drain, repeated every 20 ms until no connection is open or time runs out.
    // With a drain time of 10 s, connections are given up at 10 s and abandoned at 11 s, and the
    // wait ends at 15 s at the latest.
    poll = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (core.m_nOpen.load() == 0)
            return finish();
        if (!gaveUp && now >= deadline) {
            gaveUp = true;
            core.m_log.note("the drain time is over: the requests still open are given up");
            core.forEachConnection([](IZelConnection& connection) { connection.giveUp(); });
        }
        if (!abandoned && now >= deadline + kZelAnswerGrace) {
            abandoned = true;
            core.forEachConnection([](IZelConnection& connection) { connection.abandon(); });
        }
        if (now >= deadline + std::chrono::seconds(5))
            return finish();
        drainTimer.expires_after(std::chrono::milliseconds(20));
        drainTimer.async_wait([&](const boost::system::error_code& ec) {
            if (!ec)
                poll();
        });
    };
    const auto beginDrain = [&](const std::string& why) {
        // The exchange lets only the first request to stop through: a second signal or a stop()
        // during the drain neither restarts it nor moves the deadline.
        if (core.m_bDraining.exchange(true))
            return;
        notifyZelServiceManager("STOPPING=1");
        core.m_log.note("stopping (" + why + "): draining for up to " +
                        std::to_string(core.m_settings.m_drainTimeout.count()) + " ms");
        boost::system::error_code ignored;
        // The doors close before the connections are told to drain, so no new ones join; pending
        // accepts end as aborted, and cancelling the retry timer ends doors that were in a pause.
        for (const auto& listener : core.m_listeners) {
            if (listener->m_tcp)
                listener->m_tcp->close(ignored);
            if (listener->m_unix)
                listener->m_unix->close(ignored);
            listener->m_retry.cancel();
        }
        core.forEachConnection([](IZelConnection& connection) { connection.drain(); });
        // The deadline must be set before the first poll(), which compares against it.
        deadline = std::chrono::steady_clock::now() + core.m_settings.m_drainTimeout;
        poll();
    };
    std::function<void()> waitSignal = [&] {
        signals.async_wait([&](const boost::system::error_code& ec, int signal) {
            if (ec)
                return;
            if (signal == SIGHUP) {
                // The reload runs on a worker because the hook may take long, and here it would
                // hold up the accepts and the drain timer.
                core.m_pWorkers->post([&core](IZelWorkerContext*) { core.reload("SIGHUP"); });
            } else {
                beginDrain(signal == SIGTERM ? "SIGTERM" : "SIGINT");
            }
            // A wait delivers one signal only, so it is armed again; otherwise a second SIGHUP, or
            // a SIGTERM after a reload, would go unnoticed.
            waitSignal();
        });
    };
    waitSignal();
    {
        const std::lock_guard lock(m_stopMutex);
        // stop() may be called from any thread, so it only posts; beginDrain() then runs on the
        // same executor as the accept loops and the signal handler. A stop() that came before this
        // point was remembered in m_bStopEarly and is carried out now.
        m_stopRequest = [&] { asio::post(core.m_control, [&] { beginDrain("asked to stop"); }); };
        if (m_bStopEarly)
            m_stopRequest();
    }
    (void)outOfDescriptorsAnswer();
    for (const auto& listener : core.m_listeners)
        asio::post(core.m_control, [&core, &listener] { acceptNext(core, *listener); });

    // Keeps io.run() from returning at a moment when no operation is pending.
    auto work = asio::make_work_guard(core.m_io);
    std::vector<std::thread> threads;
    const unsigned ioThreads = 2;
    for (unsigned i = 0; i < ioThreads; ++i)
        threads.emplace_back([&core] { core.m_io.run(); });
    notifyZelServiceManager("READY=1");
    core.m_log.note("serving with " + std::to_string(core.m_pWorkers->size()) + " workers");

    done.wait();
    // The workers end first, while the connections can still take what
    // their last handlers send.
    core.m_pWorkers->stop();
    {
        // The signal set and the timer are cancelled on the executor that uses them, and this
        // thread waits until that has happened, so no handler is working on them at the same time.
        std::promise<void> quiet;
        auto settled = quiet.get_future();
        asio::post(core.m_control, [&] {
            boost::system::error_code ignored;
            signals.cancel(ignored);
            drainTimer.cancel();
            quiet.set_value();
        });
        settled.wait();
    }
    {
        const std::lock_guard lock(m_stopMutex);
        // From here on stop() finds no request to call, which matters because the old one refers
        // to locals of this function.
        m_stopRequest = nullptr;
    }
    work.reset();
    core.m_io.stop();
    for (std::thread& thread : threads)
        thread.join();
    // Connections that outlived the grace are closed, and their operations
    // end (aborted) here, so that none is left in the I/O context.
    core.m_io.restart();
    // The context was stopped and restarted, so this thread can now run the remaining handlers
    // itself, for at most 5 seconds. The listeners are cleared only afterwards, as aborted accepts
    // still refer to them.
    core.forEachConnection([](IZelConnection& connection) { connection.giveUp(); });
    core.m_io.run_for(std::chrono::seconds(5));
    core.m_listeners.clear();
    core.m_log.note("stopped");
}

void CZelHttpServer::stop() {
    // The lock orders this call against run() setting and clearing the request, so a stop before
    // the server is serving is kept as a flag and not lost.
    const std::lock_guard lock(m_stopMutex);
    if (m_stopRequest)
        m_stopRequest();
    else
        m_bStopEarly = true;
}

}  // namespace nxzel::host
