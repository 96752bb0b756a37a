// The HTTP server of zelhost serve: its doors, worker threads, routes, metrics and lifecycle.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

#include "host/server/CZelMetricsRegistry.h"
#include "host/server/CZelRouteTable.h"
#include "host/server/CZelServerSettings.h"
#include "host/server/IZelWorkerContext.h"

namespace nxzel::host {

// What the server asks of the program that runs it. Each may be empty.
struct CZelServerHooks {
    // Whether the server can take requests now (GET /readyz); called on a
    // worker thread, by several at once.
    std::function<bool()> m_ready;
    // Reloads what the program loaded (SIGHUP, POST /v1/admin/reload); called
    // on a worker thread, one call at a time; throws to report a failure.
    std::function<void()> m_reload;
    // Makes each worker thread's context.
    CZelWorkerContextFactory m_workerContext;
};

// One server. Made, given its routes (routes().add) and metrics, then
// open() and run() on one thread. Its own routes are there from the start:
// GET /healthz, GET /readyz, GET /metrics and POST /v1/admin/reload.
//
// Threads: a few I/O threads read requests and write answers; each request
// whose route matched and whose access is granted runs its handler on one
// of the worker threads (settings.m_nWorkers), with that worker's context.
// A handler's streamed answer blocks its worker only while the client takes
// the bytes, bounded by the request timeout per chunk.
class CZelHttpServer {
  public:
    // log receives the access log and the server's notes, one whole line at
    // a time.
    CZelHttpServer(CZelServerSettings settings, CZelServerHooks hooks, std::ostream& log);
    ~CZelHttpServer();
    CZelHttpServer(const CZelHttpServer&) = delete;
    CZelHttpServer& operator=(const CZelHttpServer&) = delete;

    CZelRouteTable& routes();
    CZelMetricsRegistry& metrics();

    // Checks the settings (a TCP door needs a token; one that is not loopback
    // needs TLS), reads the tokens and certificates, opens every door (the
    // --listen ones and those the service manager handed over) and starts
    // the workers. Then writes one line per door to announce and flushes it:
    //   listening on http://127.0.0.1:40123
    //   listening on https://[::1]:8443
    //   listening on unix:/run/user/1000/zel/zelhost.sock
    // (handed-over doors first, then those of --listen in the order given, TCP
    // with the port bound).
    // Throws CZelHostError naming what is wrong; nothing is left open then.
    void open(std::ostream& announce);

    // Serves until SIGTERM or SIGINT (or stop()): then stops taking
    // connections, lets the requests in flight finish for the drain time,
    // answers 503 to those not answering yet, closes the rest, waits for the
    // workers and returns. SIGHUP reloads. Tells the service manager READY,
    // RELOADING and STOPPING.
    void run();
    // As SIGTERM; any thread may call.
    void stop();

  private:
  public:
    struct CZelServerCore;  // what the connections share; defined in the library only

  private:
    std::unique_ptr<CZelServerCore> m_pCore;
    std::mutex m_stopMutex;
    std::function<void()> m_stopRequest;  // while run() serves
    bool m_bStopEarly = false;            // stop() before run() served
};

}  // namespace nxzel::host
