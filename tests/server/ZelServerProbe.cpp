// A server program for the tests: the server library with test routes (slow, streamed, echoing,
// failing answers) and options to make its readiness and reload fail.
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/server/CZelHttpError.h"
#include "host/server/CZelHttpServer.h"

namespace {

using namespace nxzel::host;
namespace http = boost::beast::http;

// Remembers the thread it was made on, so a route can tell whether its
// handler runs on its worker's thread.
class CZelProbeWorker : public IZelWorkerContext {
  public:
    explicit CZelProbeWorker(unsigned index) : m_nIndex(index) {}
    unsigned m_nIndex;
    // Initialised during construction, so it names the thread that calls the m_workerContext hook.
    // The route /test/worker compares it with the thread its handler runs on.
    std::thread::id m_thread = std::this_thread::get_id();
};

// The indent of -1 gives a single line, and false keeps non-ASCII characters as UTF-8. With the
// replace handler, bytes that are not UTF-8, as a decoded path may hold, become the replacement
// character; the default handler would throw.
std::string json(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void addRoutes(CZelRouteTable& routes) {
    routes.add({http::verb::get,
                "/test/slow",
                EZelAccess::read,
                {},
                false,
                [](const CZelHttpRequest& request, CZelHttpResponse& response) {
                    // Without ms the handler answers at once. A value that is no number makes
                    // std::stoi throw, and the exception leaves the handler.
                    const int ms = std::stoi(request.query("ms").value_or("0"));
                    // deaf=1: a handler that never looks whether it was interrupted.
                    const bool deaf = request.query("deaf") == "1";
                    int slept = 0;
                    // Sleeps in steps of 10 ms and looks for an interruption before each, so it
                    // reacts within about one step. The sum counts steps, not measured time: ms=25
                    // gives slept 30.
                    while (slept < ms && (deaf || !request.interrupted())) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        slept += 10;
                    }
                    response.sendJson(
                        http::status::ok,
                        json({{"slept", slept}, {"interrupted", request.interrupted()}}));
                }});
    routes.add({http::verb::get,
                "/test/stream",
                EZelAccess::read,
                {},
                false,
                [](const CZelHttpRequest& request, CZelHttpResponse& response) {
                    const long long bytes = std::stoll(request.query("bytes").value_or("0"));
                    std::ostream& out = response.beginStream(http::status::ok, "text/plain");
                    const std::string piece(1000, 'z');
                    // The last piece is shortened to what remains: bytes=2500 writes 1000, 1000
                    // and 500. The loop also ends when the stream fails, so a client that has gone
                    // does not keep it busy.
                    for (long long sent = 0; sent < bytes && out; sent += 1000)
                        out.write(piece.data(), static_cast<std::streamsize>(
                                                    std::min<long long>(1000, bytes - sent)));
                    // Only the presence of cut counts, so cut=0 cuts too. The exception comes
                    // after the stream was begun with status 200 and before finish().
                    if (request.query("cut"))
                        throw std::runtime_error("the stream was cut on purpose");
                    response.finish();
                }});
    routes.add({http::verb::post,
                "/test/echo",
                EZelAccess::write,
                {"application/json", "application/xml"},
                false,
                [](const CZelHttpRequest& request, CZelHttpResponse& response) {
                    // Returns the request's Content-Type header as it was sent, together with the
                    // unchanged body.
                    response.send(http::status::ok, request.header("Content-Type"), request.body());
                }});
    routes.add({http::verb::get,
                "/test/items/{id}",
                EZelAccess::read,
                {},
                true,
                [](const CZelHttpRequest& request, CZelHttpResponse& response) {
                    nlohmann::json query = nlohmann::json::object();
                    // A key that occurs more than once keeps the value that queryParams() gives
                    // last.
                    for (const auto& [key, value] : request.queryParams())
                        query[key] = value;
                    response.sendJson(http::status::ok,
                                      json({{"id", request.pathParam("id")}, {"query", query}}));
                }});
    routes.add({http::verb::get,
                "/test/fail",
                EZelAccess::read,
                {},
                false,
                [](const CZelHttpRequest&, CZelHttpResponse&) {
                    // An error that carries its own status, codes and texts, in contrast to
                    // /test/throw, whose plain exception has no status and leaves the answer to
                    // the server.
                    throw CZelHttpError(http::status::unprocessable_entity, 2303, 0x80004005,
                                        "the object is not stored", "id 'x'");
                }});
    routes.add({http::verb::get,
                "/test/throw",
                EZelAccess::read,
                {},
                false,
                [](const CZelHttpRequest&, CZelHttpResponse&) {
                    throw std::runtime_error("a handler's own failure");
                }});
    routes.add(
        {http::verb::get,
         "/test/worker",
         EZelAccess::read,
         {},
         false,
         [](const CZelHttpRequest& request, CZelHttpResponse& response) {
             // Null when the request has no worker context or one of another type; the answer is
             // then worker -1 and same_thread false.
             const auto* worker = dynamic_cast<const CZelProbeWorker*>(request.worker());
             response.sendJson(
                 http::status::ok,
                 json({{"worker", worker ? static_cast<int>(worker->m_nIndex) : -1},
                       {"same_thread",
                        worker != nullptr && worker->m_thread == std::this_thread::get_id()}}));
         }});
}

}  // namespace

// Options: those of zelhost serve, and --not-ready (readiness answers no),
// --reload-fails (the reload hook throws).
int main(int argc, char** argv) {
    // Writing to a connection or pipe closed at the other end would otherwise kill the process;
    // ignored, the write returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    CZelServerSettings settings;
    bool ready = true;
    bool reloadFails = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string name = argv[i];
            if (name == "--not-ready") {
                ready = false;
            } else if (name == "--reload-fails") {
                reloadFails = true;
            } else if (i + 1 < argc) {
                // Takes the next argument as the value and steps over it, so --workers 2 uses two
                // places. A name in the last place has no value and is refused. The exceptions end
                // in the catch below, with exit code 1.
                applyZelServerOption(settings, name, argv[++i]);
            } else {
                throw std::invalid_argument("option " + name + " needs a value");
            }
        }
        CZelServerHooks hooks;
        hooks.m_ready = [ready] { return ready; };
        hooks.m_reload = [reloadFails] {
            if (reloadFails)
                throw std::runtime_error("the module could not be loaded again");
        };
        // Called with a worker's index, and the context remembers the thread of this call.
        hooks.m_workerContext = [](unsigned index) {
            return std::make_unique<CZelProbeWorker>(index);
        };
        CZelHttpServer server(std::move(settings), std::move(hooks), std::cerr);
        // The routes are added before open(), so no request can meet a server that lacks them.
        addRoutes(server.routes());
        server.open(std::cout);
        server.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zelServerProbe: error: " << e.what() << '\n';
        return 1;
    }
}
