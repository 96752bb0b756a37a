// zelhost serve: reads the server's options, makes the one object service of the process and runs
// the HTTP server with its object routes until it is stopped.
#include <csignal>
#include <cstdlib>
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
#include "host/CZelRegistryRows.h"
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

// Where each load of the module finds its file: the file named by --module
// or ZEL_MODULE when one is; else the file the registry records for the
// module's classes, read anew at every load; else the default next to the
// program. A registry that is not there, or that records neither class,
// leaves the default; one that cannot be read, or that records the two
// classes under two files, fails the load with the reason.
CZelModuleLocator serveModuleLocator(const CZelHostInvocation& invocation) {
    const char* named = std::getenv("ZEL_MODULE");
    if (invocation.option("--module") || (named != nullptr && *named != '\0'))
        return [path = zelModulePath(invocation)] { return path; };
    return [registry = zelRegistrySettings(invocation)] {
        std::optional<CZelRegistryContents> contents;
        try {
            contents = readZelRegistry(registry);
        } catch (const CZelServiceError& e) {
            if (e.kind() != EZelServiceFailure::eNotFound)
                throw;
        }
        std::optional<std::string> recorded;
        if (contents) {
            for (const srvClassRecord& record : contents->m_records.m_classes) {
                if (zelKnownClassName(record.clsidText).empty())
                    continue;
                if (recorded && *recorded != record.modulePath) {
                    throw CZelServiceError(
                        EZelServiceFailure::eModuleFailure,
                        "the registry " + zelSafeEcho(contents->m_location) +
                            " records the module's classes under two files, " +
                            zelSafeEcho(*recorded) + " and " + zelSafeEcho(record.modulePath) +
                            "; register the module again or name it with --module");
                }
                recorded = record.modulePath;
            }
        }
        return recorded ? *recorded : zelDefaultModulePath();
    };
}

// The module's loads, unloads and generations in the server's metrics.
CZelModuleEvents moduleMetrics(CZelMetricsRegistry& metrics) {
    auto& loads =
        metrics.counter("zelhost_module_loads_total",
                        "loads of the module, at start and by reloads, by result", {"result"});
    auto& unloads =
        metrics.counter("zelhost_module_unloads_total", "module generations unloaded").series();
    auto& alive = metrics
                      .gauge("zelhost_module_generations",
                             "module generations loaded: the current one and retired ones that "
                             "calls or the module still hold")
                      .series();
    auto& current =
        metrics.gauge("zelhost_module_generation", "the number of the current module generation")
            .series();
    // Both series of the loads show from the start.
    loads.series({"ok"});
    loads.series({"failed"});
    return [&loads, &unloads, &alive, &current](EZelModuleEvent event, std::uint64_t generation,
                                                const std::string&) {
        switch (event) {
            case EZelModuleEvent::eLoaded:
                loads.series({"ok"}).add();
                alive.add(1);
                current.set(static_cast<double>(generation));
                break;
            case EZelModuleEvent::eLoadFailed:
                loads.series({"failed"}).add();
                break;
            case EZelModuleEvent::eUnloaded:
                unloads.add();
                alive.add(-1);
                break;
            case EZelModuleEvent::eKeptLoaded:
                break;
        }
    };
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

    // One service for every worker: the module is loaded once, before the
    // server says it is ready, loaded again by each reload, and unloaded when
    // the server has stopped.
    CZelObjectService service(serveModuleLocator(invocation), zelCommandNotice(invocation));
    auto setup = std::make_shared<CZelObjectRoutesSetup>();
    setup->m_pService = &service;
    setup->m_settings = zelObjectServiceSettings(invocation);

    const std::string pageRoot = webRoot(settings);

    CZelServerHooks hooks;
    // Ready while a module is loaded and the database answers: a database
    // not made yet counts, since the first put makes it.
    hooks.m_ready = [setup] {
        if (!setup->m_pService->isModuleLoaded())
            return false;
        try {
            setup->m_pService->describe(setup->m_settings);
            return true;
        } catch (const CZelServiceError& e) {
            return e.kind() == EZelServiceFailure::eNotFound;
        }
    };
    // New requests go to the new generation; those in flight finish on
    // theirs. A load that fails throws, and the server answers with why.
    hooks.m_reload = [setup] { setup->m_pService->reloadModule(); };
    hooks.m_workerContext = [setup](unsigned) -> std::unique_ptr<IZelWorkerContext> {
        return std::make_unique<CZelObjectWorkerContext>(setup->m_settings,
                                                         setup->m_pDatabaseObserver.get());
    };
    {
        CZelHttpServer server(std::move(settings), std::move(hooks), std::cerr);
        setup->m_pMetrics = &server.metrics();
        setup->m_pDatabaseObserver = std::make_shared<CZelDatabaseMetrics>(server.metrics());
        service.setModuleEvents(moduleMetrics(server.metrics()));
        // The metrics go with the server: the service stops telling them first.
        const std::unique_ptr<CZelObjectService, void (*)(CZelObjectService*)> quiet(
            &service, [](CZelObjectService* owner) { owner->setModuleEvents({}); });
        // A module that cannot be loaded refuses the start, with the reason.
        service.loadModule();
        addZelObjectRoutes(server.routes(), setup);
        server.routes().add(classesRoute(zelRegistrySettings(invocation)));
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
