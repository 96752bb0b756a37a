// The floor of the server's object routes: the same HTTP server (doors, tokens, workers, access
// log) with GET and PUT of /v1/objects/{id} answered straight from the store, without the object
// service, the framework, the module or its plugin.
//
//   ZelBenchFloorServer --db FILE [any option of zelhost serve: --listen, --token-file, --workers]
//
// Each worker keeps its own connections to the database, each opened on its thread at the first
// request that needs it, as zelhost serve's workers do: GET reads through one opened for reading
// only (the store's findObject and the object's JSON form, the same bytes zelhost serve answers),
// PUT writes through one that may write (the JSON form parsed and the store's putObject). The
// first line on standard output names the door, as zelhost serve does.
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectJson.h"
#include "host/IZelObjectDatabase.h"
#include "host/server/CZelHttpError.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelServerSettings.h"
#include "nxzelclient/CZelException.h"

namespace {

using namespace nxzel;
using namespace nxzel::host;
namespace http = boost::beast::http;

// One worker's own connections to the database: one for reading only, one
// that may write, each opened at its first use. A read-only connection
// reads a file at rest without switching it to write-ahead logging, as the
// path's reads do; used by the worker's thread only.
class CZelFloorWorker : public IZelWorkerContext {
  public:
    explicit CZelFloorWorker(std::string path) : m_path(std::move(path)) {}
    IZelObjectDatabase& reader() { return opened(m_pReader, EZelDatabaseOpen::eReadOnly); }
    IZelObjectDatabase& writer() { return opened(m_pWriter, EZelDatabaseOpen::eExisting); }

  private:
    IZelObjectDatabase& opened(std::unique_ptr<IZelObjectDatabase>& database,
                               EZelDatabaseOpen open) {
        if (!database) {
            CZelObjectDatabaseOptions options;
            options.m_open = open;
            database = openZelObjectDatabase(m_path, options);
        }
        return *database;
    }

    std::string m_path;
    std::unique_ptr<IZelObjectDatabase> m_pReader;
    std::unique_ptr<IZelObjectDatabase> m_pWriter;
};

CZelFloorWorker& workerOf(const CZelHttpRequest& request) {
    return dynamic_cast<CZelFloorWorker&>(*request.worker());
}

void getObject(const CZelHttpRequest& request, CZelHttpResponse& response) {
    std::optional<veskx::CObj> object;
    try {
        object = workerOf(request).reader().findObject(request.pathParam("id"));
    } catch (const CZelException& e) {
        throw CZelHttpError(http::status::internal_server_error, e.getFullDataAsString());
    }
    if (!object)
        throw CZelHttpError(http::status::not_found, "not stored");
    response.sendJson(http::status::ok, zelObjectJsonText(*object));
}

void putObject(const CZelHttpRequest& request, CZelHttpResponse& response) {
    veskx::CObj object;
    try {
        object = zelParseObjectJson(request.body(), "request body");
    } catch (const CZelObjectJsonError& e) {
        throw CZelHttpError(http::status::bad_request, e.what());
    }
    if (object.getId() != request.pathParam("id"))
        throw CZelHttpError(http::status::bad_request, "the identifier is not the path's");
    IZelObjectDatabase* database = nullptr;
    std::uint64_t replacedBefore = 0;
    try {
        database = &workerOf(request).writer();
        replacedBefore = database->writeCounts().m_nReplaced;
        database->putObject(object);
    } catch (const CZelException& e) {
        throw CZelHttpError(http::status::conflict, e.getFullDataAsString());
    }
    const bool replaced = database->writeCounts().m_nReplaced != replacedBefore;
    response.sendJson(replaced ? http::status::ok : http::status::created,
                      std::string("{\"replaced\":") + (replaced ? "true" : "false") + "}");
}

}  // namespace

int main(int argc, char** argv) {
    std::string db;
    CZelServerSettings settings;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg.substr(0, 2) != "--" || i + 1 == argc)
                throw std::invalid_argument("expected --NAME VALUE, not '" + std::string(arg) +
                                            "'");
            const std::string value = argv[++i];
            if (arg == "--db")
                db = value;
            else
                applyZelServerOption(settings, arg, value);
        }
        if (db.empty())
            throw std::invalid_argument("--db FILE is needed");
    } catch (const std::invalid_argument& e) {
        std::cerr << "ZelBenchFloorServer: " << e.what() << '\n';
        return 2;
    } catch (const std::out_of_range& e) {
        std::cerr << "ZelBenchFloorServer: " << e.what() << '\n';
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        CZelServerHooks hooks;
        hooks.m_ready = [] { return true; };
        hooks.m_workerContext = [db](unsigned) -> std::unique_ptr<IZelWorkerContext> {
            return std::make_unique<CZelFloorWorker>(db);
        };
        CZelHttpServer server(std::move(settings), std::move(hooks), std::cerr);
        CZelRoute get;
        get.m_method = http::verb::get;
        get.m_pattern = "/v1/objects/{id}";
        get.m_access = EZelAccess::read;
        get.m_bRefuseDotsAndNul = true;
        get.m_handler = &getObject;
        server.routes().add(get);
        CZelRoute put = get;
        put.m_method = http::verb::put;
        put.m_access = EZelAccess::write;
        put.m_bodyTypes = {"application/json"};
        put.m_handler = &putObject;
        server.routes().add(put);
        server.open(std::cout);
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "ZelBenchFloorServer: " << e.what() << '\n';
        return 1;
    } catch (const CZelException& e) {
        std::cerr << "ZelBenchFloorServer: " << e.getFullDataAsString() << '\n';
        return 1;
    }
    return 0;
}
