// zelhost's command and option tables and the front door that dispatches one command line.
#include "CZelHostCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "CZelHostCommandLine.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "tavo/TdTrace.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

const CZelHostOption kOptions[] = {
    {"--module", "PATH",
     "module file (default: $ZEL_MODULE, else the one in the library folder beside zelhost's "
     "folder)"},
    {"--trace", "N",
     "trace level 0..9 on standard error (default: $ZEL_TRACE_LEVEL, else 4 for demo, 0 "
     "for create)"},
    {"--registry", "PATH",
     "registry file (default: $ZEL_REGISTRY, else zel/registry.db in $XDG_STATE_HOME or "
     "~/.local/state)"},
};

const std::vector<CZelHostCommand>& commandTable() {
    static const std::vector<CZelHostCommand> table = {
        {"demo",
         "[--module PATH] [--trace N]",
         "load the module, drive both plugins through it, unload it",
         {"--module", "--trace"},
         0,
         0,
         nullptr,
         &runZelDemoCommand},
        {"register",
         "MODULE [--registry PATH]",
         "record the module's classes in the registry with MODULE's absolute path",
         {"--registry"},
         1,
         1,
         "the module file MODULE",
         &runZelRegisterCommand},
        {"unregister",
         "MODULE [--registry PATH]",
         "remove the module's classes and interface names from the registry",
         {"--registry"},
         1,
         1,
         "the module file MODULE",
         &runZelUnregisterCommand},
        {"classes",
         "[--registry PATH]",
         "list the registered classes with their module files, and the interface names",
         {"--registry"},
         0,
         0,
         nullptr,
         &runZelClassesCommand},
        {"create",
         "CLSID [--registry PATH] [--trace N]",
         "create a plugin of the class from its registered module; write, read, delete one "
         "object",
         {"--registry", "--trace"},
         1,
         1,
         "the class identifier CLSID",
         &runZelCreateCommand},
        {"version",
         "MODULE",
         "show the module's version record and its version text block",
         {},
         1,
         1,
         "the module file MODULE",
         &runZelVersionCommand},
        {"help",
         "[COMMAND]",
         "show this text, or the usage of one command",
         {},
         0,
         1,
         nullptr,
         &runZelHelpCommand},
    };
    return table;
}

// Where a mistake on a command's line is explained.
std::string helpHint(const CZelHostCommand& command) {
    const std::string_view name = command.m_szName;
    return name == "help" ? " (see 'zelhost help')"
                          : " (see 'zelhost help " + std::string(name) + "')";
}

// Runs a command, turning what it throws into a message on err and an exit
// code. This is the one place that puts "zelhost COMMAND: " before a message,
// "error: " before a failure and the hint to the help after a mistake on the
// command line. Every message passes zelSafeMessage on its way out: it may
// carry texts from the module, the loader or the registry that no command has
// escaped.
int runGuarded(const CZelHostCommand& command, std::span<const std::string> words,
               std::ostream& out, std::ostream& err) {
    const std::string prefix = zelMessagePrefix(command.m_szName);
    std::string message;
    try {
        const CZelHostInvocation invocation = parseZelCommandLine(command, words);
        return command.m_pfnRun(invocation, out);
    } catch (const CZelHostUsageError& e) {
        out.flush();
        err << prefix << zelSafeMessage(e.what()) << helpHint(command) << '\n';
        return kZelHostExitUsage;
    } catch (const CZelHostError& e) {
        message = e.what();
    } catch (const CZelException& e) {
        message = e.getFullDataAsString();
    } catch (const veskx::CVeskxException& e) {
        message = e.ToString().str();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "an exception of unknown type";
    }
    out.flush();
    err << prefix << "error: " << zelSafeMessage(message) << '\n';
    return kZelHostExitFailure;
}

// A command whose output did not reach its stream has failed, whatever it
// returned: flushes both streams and turns a lost write into exit code 1,
// told on err while err can still be written.
int checkOutputStreams(std::string_view name, int exitCode, std::ostream& out, std::ostream& err) {
    errno = 0;
    out.flush();
    const int outError = errno;
    if (!out) {
        err << zelMessagePrefix(name) << "error: the output could not be written to standard output"
            << (outError != 0 ? std::string(": ") + std::strerror(outError) : std::string())
            << '\n';
    }
    err.flush();
    if ((!out || !err) && exitCode == kZelHostExitOk)
        return kZelHostExitFailure;
    return exitCode;
}

// The module's trace goes to err while a command runs, in the default sink's
// form, so that a trace line that cannot be written is a lost write that
// checkOutputStreams sees. The previous sink is put back on destruction.
class CZelTraceToStream {
  public:
    explicit CZelTraceToStream(std::ostream& err)
        : m_previous(TdSetTraceSink([&err](const char* topic, int level, const char* text) {
              err << '[' << zelSafeMessage(topic) << ':' << level << "] " << zelSafeMessage(text)
                  << '\n';
              err.flush();
          })) {}
    ~CZelTraceToStream() { TdSetTraceSink(std::move(m_previous)); }
    CZelTraceToStream(const CZelTraceToStream&) = delete;
    CZelTraceToStream& operator=(const CZelTraceToStream&) = delete;

  private:
    TdTraceSink m_previous;
};

int runCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                   std::string& name) {
    if (args.empty()) {
        err << zelMessagePrefix({}) << "no command given\n";
        writeZelHostUsage(err);
        return kZelHostExitUsage;
    }
    name = args.front();
    if (name == "--help" || name == "-h")
        name = "help";
    const CZelHostCommand* command = findZelHostCommand(name);
    if (!command) {
        err << zelMessagePrefix({}) << "unknown command '" << zelSafeEcho(name)
            << "' (see 'zelhost help')\n";
        name.clear();
        return kZelHostExitUsage;
    }
    return runGuarded(*command, args.subspan(1), out, err);
}

}  // namespace

std::string zelMessagePrefix(std::string_view command) {
    return command.empty() ? std::string("zelhost: ") : "zelhost " + std::string(command) + ": ";
}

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
    std::string name;
    int exitCode = kZelHostExitFailure;
    {
        const CZelTraceToStream trace(err);
        exitCode = runCommandLine(args, out, err, name);
    }
    return checkOutputStreams(name, exitCode, out, err);
}

}  // namespace nxzel::host
