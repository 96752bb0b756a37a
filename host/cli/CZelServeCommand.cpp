// zelhost serve: reads the server's options and runs the HTTP server until it is stopped.
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "CZelHostCommands.h"
#include "CZelHostUsageError.h"
#include "host/server/CZelHttpServer.h"
#include "host/server/CZelServerSettings.h"

namespace nxzel::host {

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
    // A client that goes away while its answer is written is the connection's
    // failure, never the process's end.
    std::signal(SIGPIPE, SIG_IGN);
    CZelServerHooks hooks;
    hooks.m_ready = [] { return true; };
    CZelHttpServer server(std::move(settings), std::move(hooks), std::cerr);
    server.open(out);
    server.run();
    return kZelHostExitOk;
}

}  // namespace nxzel::host
