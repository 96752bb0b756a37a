// The object routes of zelhost serve (/v1/objects, /v1/export, /v1/import) on the host core's
// object service, and the HTTP answer of a service failure.
#pragma once

#include <memory>

#include "host/CZelObjectService.h"
#include "host/server/CZelHttpError.h"
#include "host/server/CZelMetricsRegistry.h"
#include "host/server/CZelRouteTable.h"
#include "host/server/IZelWorkerContext.h"

namespace nxzel::host {

// What one worker thread keeps for the object routes: its own copy of the
// service settings (database, schema, notices) and its own database
// connection, kept open from its first request to its last and given to
// every request through the settings (CZelServiceSettings::m_pConnection);
// used by that thread only. The plugin objects of a request are made by the
// service for that request, on the worker's thread. observer (not owned; may
// be null) hears the connection's work and must outlive the context.
class CZelObjectWorkerContext : public IZelWorkerContext {
  public:
    explicit CZelObjectWorkerContext(CZelServiceSettings settings,
                                     IZelDatabaseObserver* observer = nullptr)
        : m_pConnection(std::make_unique<CZelDatabaseConnection>(observer)),
          m_settings(std::move(settings)) {
        m_settings.m_pConnection = m_pConnection.get();
    }
    const CZelServiceSettings& settings() const noexcept { return m_settings; }
    CZelDatabaseConnection& connection() noexcept { return *m_pConnection; }

  private:
    std::unique_ptr<CZelDatabaseConnection> m_pConnection;
    CZelServiceSettings m_settings;
};

// What the object routes share: the one service of the process (its module
// loaded once, for every worker) and the settings a request without a
// worker context uses. Both must outlive the server.
struct CZelObjectRoutesSetup {
    CZelObjectService* m_pService = nullptr;
    CZelServiceSettings m_settings;
    // Where plugin failures are counted (zelhost_plugin_failures_total); may be null.
    CZelMetricsRegistry* m_pMetrics = nullptr;
    // What the workers' database connections tell (the database metrics); may be null.
    std::shared_ptr<IZelDatabaseObserver> m_pDatabaseObserver;
};

// The most objects one page of GET /v1/objects holds, and the page's size
// when the request names none.
inline constexpr std::size_t kZelMaxPageLimit = 10000;
inline constexpr std::size_t kZelDefaultPageLimit = 100;

// Adds GET, PUT and DELETE /v1/objects/{id}, GET /v1/objects, GET /v1/export
// and POST /v1/import. setup is shared by the handlers, on every worker.
void addZelObjectRoutes(CZelRouteTable& routes,
                        const std::shared_ptr<const CZelObjectRoutesSetup>& setup);

// The HTTP answer of a service failure: bad input 400, not found 404,
// conflict 409 (Retry-After: 1), refused 422, a full store 507, module failure and
// interruption 503 (Retry-After: 1), a store that cannot be reached 503
// (Retry-After: 1), a class the schema does not know 422, anything else
// 500. code and result are the plugin's
// error code and result when it refused, else 2306 for an unknown class,
// else the framework exception's code, else 2303 for an object not stored
// (the plugins' codes of the same failures), else the status; text is the service's message;
// details the plugin's details, or the line and column of a document's fault.
CZelHttpError zelHttpErrorOf(const CZelServiceError& failure);

}  // namespace nxzel::host
