// What the server's connections share: settings, routes, tokens, TLS, metrics, log and workers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CZelAccessLog.h"
#include "CZelWorkerPool.h"
#include "host/server/CZelBearerTokens.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelUnixListenSocket.h"

namespace nxzel::host {

// A connection as the server's stop sees it. Both calls post their work to
// the connection's own strand; any thread may call.
class IZelConnection {
  public:
    virtual ~IZelConnection() = default;
    // The stop began: an idle connection closes, a busy one closes after its
    // answer.
    virtual void drain() = 0;
    // The drain time is over: the request in flight is interrupted (its
    // handler stops at its next look, undoes what it began and answers what
    // is kept), a body still arriving is answered 503 and never handled, and
    // an idle connection is closed.
    virtual void giveUp() = 0;
    // The handler interrupted by giveUp() has still not answered: the
    // request is answered 503 (whether it was carried out is not known) when
    // its answer has not begun, and the connection is closed.
    virtual void abandon() = 0;
};

// The metrics the server keeps about itself.
struct CZelServerMetrics {
    explicit CZelServerMetrics(CZelMetricsRegistry& registry);
    CZelMetricFamily<CZelMetricCounter>& m_requests;
    CZelMetricFamily<CZelMetricHistogram>& m_duration;
    CZelMetricGauge& m_openConnections;
    CZelMetricGauge& m_inFlight;
    CZelMetricCounter& m_connections;
    CZelMetricCounter& m_refused;
    CZelMetricFamily<CZelMetricCounter>& m_reloads;
};

// A descriptor held in reserve for the moment the process has no other:
// given up to accept one connection and refuse it, then taken again. Only
// the control strand touches it.
class CZelSpareDescriptor {
  public:
    CZelSpareDescriptor() { take(); }
    ~CZelSpareDescriptor() { release(); }
    CZelSpareDescriptor(const CZelSpareDescriptor&) = delete;
    CZelSpareDescriptor& operator=(const CZelSpareDescriptor&) = delete;
    bool held() const { return m_fd >= 0; }
    void release() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void take() {
        if (m_fd < 0)
            m_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

  private:
    int m_fd = -1;
};

// One open door: a TCP or a Unix acceptor, on the server's control strand.
struct CZelListener {
    explicit CZelListener(const boost::asio::strand<boost::asio::io_context::executor_type>& strand)
        : m_retry(strand) {}
    std::optional<boost::asio::ip::tcp::acceptor> m_tcp;
    std::optional<boost::asio::local::stream_protocol::acceptor> m_unix;
    std::unique_ptr<CZelUnixListenSocket> m_pSocketFile;  // a socket made here, removed at the end
    bool m_bTls = false;
    bool m_bNeedsToken = false;
    boost::asio::steady_timer m_retry;  // after a failed accept (out of descriptors)
    CZelSpareDescriptor m_spare;        // to refuse a connection when out of descriptors
};

struct CZelHttpServer::CZelServerCore {
    CZelServerCore(CZelServerSettings settings, CZelServerHooks hooks, std::ostream& log)
        : m_settings(std::move(settings)),
          m_hooks(std::move(hooks)),
          m_log(log, m_settings.m_logFormat),
          m_serverMetrics(m_metrics) {}

    CZelServerSettings m_settings;
    CZelServerHooks m_hooks;
    CZelRouteTable m_routes;
    CZelMetricsRegistry m_metrics;
    CZelAccessLog m_log;
    CZelServerMetrics m_serverMetrics;
    CZelBearerTokens m_tokens;
    std::optional<boost::asio::ssl::context> m_tls;
    // The open connections, for the stop. Declared before the I/O context:
    // connections still queued in it when it goes unregister themselves.
    std::mutex m_connectionsMutex;
    std::map<std::uint64_t, std::weak_ptr<IZelConnection>> m_connections;
    std::uint64_t m_nNextConnection = 0;
    std::atomic<std::size_t> m_nOpen{0};
    boost::asio::io_context m_io;
    // The signals, the doors and the stop's timer.
    boost::asio::strand<boost::asio::io_context::executor_type> m_control{m_io.get_executor()};
    std::vector<std::unique_ptr<CZelListener>> m_listeners;
    bool m_bOpened = false;
    std::unique_ptr<CZelWorkerPool> m_pWorkers;
    std::atomic<bool> m_bDraining{false};
    std::mutex m_reloadMutex;

    std::atomic<std::uint64_t> m_nNextRequest{0};
    std::string m_requestPrefix;  // random per process, so ids differ across restarts

    std::uint64_t addConnection(const std::shared_ptr<IZelConnection>& connection) {
        const std::lock_guard lock(m_connectionsMutex);
        const std::uint64_t id = ++m_nNextConnection;
        m_connections.emplace(id, connection);
        return id;
    }
    void removeConnection(std::uint64_t id) {
        const std::lock_guard lock(m_connectionsMutex);
        m_connections.erase(id);
    }
    template <class TCall>
    void forEachConnection(TCall call) {
        std::vector<std::shared_ptr<IZelConnection>> alive;
        {
            const std::lock_guard lock(m_connectionsMutex);
            for (const auto& [id, weak] : m_connections) {
                if (auto connection = weak.lock())
                    alive.push_back(std::move(connection));
            }
        }
        for (const auto& connection : alive)
            call(*connection);
    }
    std::string nextRequestId() {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s-%06llu", m_requestPrefix.c_str(),
                      static_cast<unsigned long long>(++m_nNextRequest));
        return buffer;
    }
    // Runs the reload hook, one at a time, telling the service manager: the
    // failure's text, or "" when it reloaded.
    std::string reload(const std::string& why);
};

}  // namespace nxzel::host
