// zelhost serve: reads the server's options, makes the one object service of the process and runs
// the HTTP server with its object routes until it is stopped.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostSchema.h"
#include "host/CZelObjectService.h"
#include "host/CZelRegistryService.h"
#include "host/CZelSafeText.h"
#include "host/server/CZelDatabaseMetrics.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelObjectRoutes.h"
#include "host/server/CZelServerSettings.h"
#include "host/server/CZelStaticRoutes.h"

#ifndef ZEL_INSTALLED_WEB_DIR
#error "ZEL_INSTALLED_WEB_DIR must name the installed page's folder relative to the program"
#endif
#ifndef ZEL_SOURCE_WEB_DIR
#error "ZEL_SOURCE_WEB_DIR must name the source tree's web folder"
#endif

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

// GET /v1/schema: the classes the object routes know and their fields, in
// order, as schema --format json gives them (the file read on each request,
// so a changed schema is shown as the next put will read it).
CZelRoute schemaRoute(std::optional<std::string> file) {
    CZelRoute route;
    route.m_method = boost::beast::http::verb::get;
    route.m_pattern = "/v1/schema";
    route.m_access = EZelAccess::read;
    route.m_handler = [file = std::move(file)](const CZelHttpRequest&, CZelHttpResponse& response) {
        nlohmann::ordered_json classes = nlohmann::ordered_json::array();
        try {
            const CZelHostSchema schema = file ? loadZelSchema(*file) : zelDefaultSchema();
            for (const CZelSchemaClass& each : schema.classes()) {
                nlohmann::ordered_json fields = nlohmann::ordered_json::array();
                for (const std::string& field : each.m_attributes)
                    fields.push_back(field);
                classes.push_back({{"name", each.m_name}, {"fields", std::move(fields)}});
            }
        } catch (const CZelHostError& e) {
            throw CZelHttpError(boost::beast::http::status::internal_server_error,
                                "the schema cannot be read", zelSafeMessage(e.what()));
        }
        const nlohmann::ordered_json document = {{"source", file ? *file : std::string("built in")},
                                                 {"classes", std::move(classes)}};
        response.sendJson(boost::beast::http::status::ok, zelJsonDocument(document) + "\n");
    };
    return route;
}

// The page's folder: --web-root, else the installed one beside the
// program's folder (share/zelStoragePlugin/web), else the source tree's.
std::string webRoot(const CZelServerSettings& settings) {
    if (!settings.m_webRoot.empty())
        return settings.m_webRoot;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = self.parent_path() / ZEL_INSTALLED_WEB_DIR;
        if (std::filesystem::is_regular_file(installed / "index.html", error))
            return installed.lexically_normal().string();
    }
    return ZEL_SOURCE_WEB_DIR;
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

    const std::string pageRoot = webRoot(settings);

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
        server.routes().add(schemaRoute(zelSchemaOption(invocation)));
        addZelStaticRoutes(server.routes(), pageRoot);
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
