// zelhost serve: reads the server's options, makes the one object service of the process and runs
// the HTTP server with its object routes until it is stopped.
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelObjectService.h"
#include "host/CZelRegistryService.h"
#include "host/server/CZelDatabaseMetrics.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelObjectRoutes.h"
#include "host/server/CZelServerSettings.h"

namespace nxzel::host {

namespace {

// GET /v1/classes: the registry's classes as classes --format json gives
// them. The registry's calls of one process run one at a time.
CZelRoute classesRoute(CZelRegistrySettings settings) {
    auto lock = std::make_shared<std::mutex>();
    CZelRoute route;
    route.m_method = boost::beast::http::verb::get;
    route.m_pattern = "/v1/classes";
    route.m_access = EZelAccess::read;
    route.m_handler = [settings = std::move(settings), lock](const CZelHttpRequest&,
                                                             CZelHttpResponse& response) {
        std::ostringstream out;
        try {
            const std::lock_guard held(*lock);
            writeZelClassesJson(readZelRegistry(settings), out);
        } catch (const CZelHostError& e) {
            throw CZelHttpError(boost::beast::http::status::internal_server_error, e.what());
        }
        response.sendJson(boost::beast::http::status::ok, out.str());
    };
    return route;
}

}  // namespace

int runZelServeCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    CZelServerSettings settings;
    for (const std::string_view name : zelServerOptionNames()) {
        for (const std::string& value : invocation.values(name)) {
            try {
                applyZelServerOption(settings, name, value);
            } catch (const std::invalid_argument& e) {
                throw CZelHostUsageError(e.what());
            }
        }
    }
    applyZelTraceLevel(invocation, 0);
    // A client that goes away while its answer is written is the connection's
    // failure, never the process's end.
    std::signal(SIGPIPE, SIG_IGN);

    // One service for every worker: the module is loaded once, at the first
    // request that needs a plugin, and unloaded when the server has stopped.
    CZelObjectService service(zelModulePath(invocation), zelCommandNotice(invocation));
    auto setup = std::make_shared<CZelObjectRoutesSetup>();
    setup->m_pService = &service;
    setup->m_settings = zelObjectServiceSettings(invocation);

    CZelServerHooks hooks;
    // Ready when the database answers: a database not made yet counts, since
    // the first put makes it.
    hooks.m_ready = [setup] {
        try {
            setup->m_pService->describe(setup->m_settings);
            return true;
        } catch (const CZelServiceError& e) {
            return e.kind() == EZelServiceFailure::eNotFound;
        }
    };
    hooks.m_workerContext = [setup](unsigned) -> std::unique_ptr<IZelWorkerContext> {
        return std::make_unique<CZelObjectWorkerContext>(setup->m_settings,
                                                         setup->m_pDatabaseObserver.get());
    };
    {
        CZelHttpServer server(std::move(settings), std::move(hooks), std::cerr);
        setup->m_pMetrics = &server.metrics();
        setup->m_pDatabaseObserver = std::make_shared<CZelDatabaseMetrics>(server.metrics());
        addZelObjectRoutes(server.routes(), setup);
        CZelRegistrySettings registry;
        registry.m_registry = zelRegistryOption(invocation);
        registry.m_waitNotice = zelCommandNotice(invocation);
        server.routes().add(classesRoute(std::move(registry)));
        server.open(out);
        server.run();
    }
    try {
        service.unload();
    } catch (const CZelServiceError& e) {
        // Kept loaded: the process ends all the same.
        std::cerr << "zelhost serve: " << e.what() << '\n';
    }
    return kZelHostExitOk;
}

}  // namespace nxzel::host
