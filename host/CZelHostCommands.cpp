// zelhost's command and option tables and the front door that dispatches one command line.
#include "host/CZelHostCommands.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "host/CZelHostCommandLine.h"
#include "host/CZelHostError.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

// Looks up the first word of a command line in a static table and runs the matching entry's
// handler on the remaining words. runZelHost settles a missing or unknown command itself;
// runGuarded parses and runs the rest inside one try block, so an exception from either step
// becomes a message on err and an exit code. The lookups return pointers into the constant tables,
// or null for an unknown name.
const CZelHostOption kOptions[] = {
    {"--module", "PATH", "module file (default: $ZEL_MODULE, else the one built beside zelhost)"},
    {"--trace", "N",
     "trace level 0..9 on standard error (default: $ZEL_TRACE_LEVEL, else 4 for demo, 0 "
     "for create)"},
    {"--registry", "PATH",
     "registry file (default: $ZEL_REGISTRY, else zel/registry.db in $XDG_STATE_HOME or "
     "~/.local/state)"},
};

// The vector is built on the first call and not changed afterwards, so spans and pointers into it
// stay valid while a command runs. The number before each handler does not promise a word: help
// has 1 although its COMMAND is optional, and zelModuleArgument still checks for a missing MODULE.
const std::vector<CZelHostCommand>& commandTable() {
    static const std::vector<CZelHostCommand> table = {
        {"demo",
         "[--module PATH] [--trace N]",
         "load the module, drive both plugins through it, unload it",
         {"--module", "--trace"},
         0,
         &runZelDemoCommand},
        {"register",
         "MODULE [--registry PATH]",
         "record the module's classes in the registry with MODULE's absolute path",
         {"--registry"},
         1,
         &runZelRegisterCommand},
        {"unregister",
         "MODULE [--registry PATH]",
         "remove the module's classes and interface names from the registry",
         {"--registry"},
         1,
         &runZelUnregisterCommand},
        {"classes",
         "[--registry PATH]",
         "list the registered classes with their module files, and the interface names",
         {"--registry"},
         0,
         &runZelClassesCommand},
        {"create",
         "CLSID [--registry PATH] [--trace N]",
         "create a plugin of the class from its registered module; write, read, delete one "
         "object",
         {"--registry", "--trace"},
         1,
         &runZelCreateCommand},
        {"version",
         "MODULE",
         "show the module's version record and its version text block",
         {},
         1,
         &runZelVersionCommand},
        {"help",
         "[COMMAND]",
         "show this text, or the usage of one command",
         {},
         1,
         &runZelHelpCommand},
    };
    return table;
}

// Runs a command, turning what it throws into a message on err and an exit code.
int runGuarded(const CZelHostCommand& command, std::span<const std::string> words,
               std::ostream& out, std::ostream& err) {
    const std::string prefix = "zelhost " + std::string(command.m_szName) + ": ";
    try {
        const CZelHostInvocation invocation = parseZelCommandLine(command, words);
        return command.m_pfnRun(invocation, out);
    } catch (const CZelHostUsageError& e) {
        // This handler has to stand before the one for CZelHostError, its base class, which would
        // otherwise take usage mistakes and end with 1 instead of 2. Flushing out first puts the
        // lines already written ahead of the message when both streams reach one terminal.
        out.flush();
        err << e.what() << '\n';
        return kZelHostExitUsage;
    } catch (const CZelHostError& e) {
        out.flush();
        err << prefix << "error: " << e.what() << '\n';
    } catch (const CZelException& e) {
        out.flush();
        err << prefix << "error: " << e.getFullDataAsString() << '\n';
    } catch (const veskx::CVeskxException& e) {
        out.flush();
        err << prefix << "error: " << e.ToString().str() << '\n';
    } catch (const std::exception& e) {
        out.flush();
        err << prefix << "error: " << e.what() << '\n';
    } catch (...) {
        out.flush();
        err << prefix << "error: an exception of unknown type\n";
    }
    // Reached from every handler except the usage one, which has already returned.
    return kZelHostExitFailure;
}

}  // namespace

std::span<const CZelHostCommand> zelHostCommands() {
    return commandTable();
}

std::span<const CZelHostOption> zelHostOptions() {
    return kOptions;
}

const CZelHostCommand* findZelHostCommand(std::string_view name) {
    for (const CZelHostCommand& command : zelHostCommands()) {
        if (name == command.m_szName)
            return &command;
    }
    return nullptr;
}

const CZelHostOption* findZelHostOption(std::string_view name) {
    for (const CZelHostOption& option : zelHostOptions()) {
        if (name == option.m_szName)
            return &option;
    }
    return nullptr;
}

int runZelHost(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "zelhost: no command given\n";
        writeZelHostUsage(err);
        return kZelHostExitUsage;
    }
    // A copy, so that --help and -h can be turned into help before the lookup. Only the first word
    // is treated this way; the same flag after a command goes to the parser.
    std::string name = args.front();
    if (name == "--help" || name == "-h")
        name = "help";
    const CZelHostCommand* command = findZelHostCommand(name);
    if (!command) {
        err << "zelhost: unknown command '" << name << "' (see 'zelhost help')\n";
        return kZelHostExitUsage;
    }
    // Drops the command name: for "register m.so" the parser sees just "m.so", and for a lone
    // "demo" an empty span.
    return runGuarded(*command, args.subspan(1), out, err);
}

}  // namespace nxzel::host
