// zelhost's command and option tables and the front door that dispatches one command line.
#include "CZelHostCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "CZelFdOutputBuffer.h"
#include "CZelHostCommandLine.h"
#include "CZelHostListingError.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "tavo/TdTrace.h"
#include "veskx/CVeskxException.h"

#ifndef ZEL_PROJECT_VERSION
#error "ZEL_PROJECT_VERSION must give the project's version"
#endif

namespace nxzel::host {

const char* const kZelHostVersion = ZEL_PROJECT_VERSION;

namespace {

const CZelHostOption kOptions[] = {
    {"--registry", "PATH",
     "registry file (default: $ZEL_REGISTRY, else zel/registry.db in $XDG_STATE_HOME or "
     "~/.local/state)",
     true},
    {"--db", "PATH",
     "management database: a file, or a postgresql:// URI or libpq keyword string "
     "of a shared server (default: $ZEL_DB, else zel/objects.db in $XDG_DATA_HOME or "
     "~/.local/share; create: a store in memory). A password written here can be read by "
     "every local user (ps, /proc) while zelhost runs: keep it in ~/.pgpass ($PGPASSFILE) or a "
     "libpq service file (postgresql:///DB?service=NAME), or give the location in $ZEL_DB",
     true},
    {"--schema", "FILE", "schema of the object classes that the object commands know", true},
    {"--module", "PATH",
     "module file (default: $ZEL_MODULE, else the one in the library folder beside zelhost's "
     "folder; create: the registered one)",
     true},
    {"--trace", "N",
     "trace level 0..9 on standard error (default: $ZEL_TRACE_LEVEL, else 4 for demo, 0 "
     "for create and with --quiet)",
     true},
    {"--quiet", nullptr,
     "no step-by-step lines of demo and create, only results; errors still go to standard "
     "error",
     true},
    {"--format", "FORMAT", "text (the default), tsv or json", false},
    {"--plugin", "NAME", "storage plugin: fastpass (the default) or subset", false},
    {"--class", "CLASS", "only objects of this class", false},
    {"--keep-going", nullptr,
     "store each object that succeeds and report the rest (default: the whole file or nothing)",
     false},
    {"--verbose", nullptr,
     "name each object on standard error once it is stored for good (with --keep-going as "
     "each is written, else after the file's commit)",
     false},
    {"--objects", "FILE",
     "the objects the demo stores (default: the installed examples/objects.xml)", false},
    {"--listen", "ADDRESS",
     "where the server takes connections: unix:PATH or HOST:PORT (an IP address or localhost; "
     "[V6]:PORT; port 0 takes a free one); repeatable (default: zelhost.sock in "
     "$XDG_RUNTIME_DIR/zel/, or /run/zel/ as root, unless systemd hands sockets over)",
     false, true},
    {"--token-file", "FILE",
     "file holding the bearer token that reads and writes over TCP (mode 0600 or stricter)", false},
    {"--read-token-file", "FILE",
     "file holding the bearer token that only reads over TCP (mode 0600 or stricter)", false},
    {"--tls-cert", "FILE", "PEM certificate chain for TLS on the TCP doors", false},
    {"--tls-key", "FILE", "PEM private key of --tls-cert", false},
    {"--workers", "N", "worker threads that run the requests (default: one per core)", false},
    {"--max-body", "SIZE", "largest request body, in bytes or with K, M, G (default: 64M)", false},
    {"--max-header", "SIZE", "largest request header (default: 16K)", false},
    {"--max-connections", "N", "connections open at once; more are refused (default: 1024)", false},
    {"--request-timeout", "SECONDS",
     "time for a whole request to arrive, and for each write of its answer (default: 30)", false},
    {"--idle-timeout", "SECONDS",
     "time a kept-alive connection may wait for its next request (default: 60)", false},
    {"--drain-timeout", "SECONDS",
     "time the requests in flight get to finish when the server is stopped (default: 10)", false},
    {"--log-format", "FORMAT", "access log on standard error: text (the default) or json", false},
};

const std::vector<CZelHostCommand>& commandTable() {
    static const std::vector<CZelHostCommand> table = {
        {"demo",
         "[--db PATH] [--registry PATH] [--objects FILE]",
         "register the module, store and read objects through both plugins",
         {"--objects"},
         0,
         0,
         nullptr,
         &runZelDemoCommand,
         "The demo works in a scratch folder of its own (under $TMPDIR, else /tmp), "
         "removed when it ends: $ZEL_DB and $ZEL_REGISTRY are not used, so it never "
         "touches your database or registry. One given with --db or --registry must "
         "hold nothing yet.",
         {{"--db", "PATH",
           "management database for the demo's objects, new or empty: a file, or a "
           "postgresql:// URI or libpq keyword string (default: objects.db in the scratch "
           "folder; $ZEL_DB is not used)",
           true},
          {"--registry", "PATH",
           "registry file for the demo's registration, new or empty (default: registry.db in "
           "the scratch folder; $ZEL_REGISTRY is not used)",
           true}}},
        {"register",
         "MODULE [--registry PATH]",
         "record the module's classes and its absolute path in the registry",
         {},
         1,
         1,
         "the module file MODULE",
         &runZelRegisterCommand},
        {"unregister",
         "MODULE [--registry PATH]",
         "remove the module's classes and interface names from the registry",
         {},
         1,
         1,
         "the module file MODULE",
         &runZelUnregisterCommand},
        {"classes",
         "[--registry PATH] [--format text|tsv|json]",
         "list the registered classes, their modules and interface names",
         {"--format"},
         0,
         0,
         nullptr,
         &runZelClassesCommand},
        {"create",
         "CLSID [--module PATH] [--db PATH] [--registry PATH]",
         "create a plugin of the class and write, read, delete one object",
         {},
         1,
         1,
         "the class identifier CLSID",
         &runZelCreateCommand,
         "The class's module is the one registered for CLSID (braces and case as you "
         "like), or --module's, with no registry read. The object goes to a store in "
         "memory, unless --db or $ZEL_DB names a management database: then the round "
         "runs on it inside one transaction that is rolled back at the end, so the "
         "database keeps what it held."},
        {"put",
         "FILE.xml|- [--plugin NAME] [--keep-going] [--verbose]",
         "store the objects of an XML document (- for standard input)",
         {"--plugin", "--keep-going", "--verbose"},
         1,
         1,
         "the document FILE.xml, or - for standard input",
         &runZelPutCommand,
         "Each object is written through the plugin's updateObject. The whole file is "
         "one transaction: when one object fails, none is stored; with --keep-going "
         "each object that succeeds is kept, the rest reported (exit 1). The document is "
         "the one get prints: <objects> holding <object class=\"CLASS\"><meta "
         "name=\"id\">ID</meta><field name=\"NAME\">VALUE</field>...</object> elements "
         "(README, \"The object document\")."},
        {"get",
         "[ID...] [--class CLASS] [--plugin NAME] [--db PATH]",
         "read stored objects through a plugin and print them as XML",
         {"--plugin", "--class"},
         0,
         static_cast<std::size_t>(-1),
         nullptr,
         &runZelGetCommand},
        {"delete",
         "ID... [--class CLASS] [--plugin NAME] [--db PATH]",
         "delete objects through a plugin; if one cannot be, none is",
         {"--plugin", "--class"},
         1,
         static_cast<std::size_t>(-1),
         "the identifiers ID of the objects",
         &runZelDeleteCommand},
        {"list",
         "[--class CLASS] [--format text|tsv|json] [--db PATH]",
         "list the stored objects: identifier, class and attribute count",
         {"--class", "--format"},
         0,
         0,
         nullptr,
         &runZelListCommand},
        {"schema",
         "[--schema FILE] [--format text|json]",
         "list the classes of objects and their fields that the host knows",
         {"--format"},
         0,
         0,
         nullptr,
         &runZelSchemaCommand,
         "The classes are the built-in ones (Router, Interface, Link, User), or those of "
         "the --schema file, which the object commands then know. --format takes text or "
         "json."},
        {"serve",
         "[--listen ADDRESS]... [--token-file FILE] [--tls-cert FILE]",
         "run the HTTP server until SIGTERM or SIGINT",
         {"--listen", "--token-file", "--read-token-file", "--tls-cert", "--tls-key", "--workers",
          "--max-body", "--max-header", "--max-connections", "--request-timeout", "--idle-timeout",
          "--drain-timeout", "--log-format"},
         0,
         0,
         nullptr,
         &runZelServeCommand,
         "The first lines on standard output name each door once it is open: \"listening on "
         "http://127.0.0.1:40123\", \"https://...\" with TLS, \"unix:PATH\"; the access log "
         "goes to standard error, one line per request. On a Unix socket (mode 0660, in a folder "
         "of mode 0750) the file's mode is the access control. A TCP door needs a token file; one "
         "that is not a loopback address needs --tls-cert and --tls-key as well. See "
         "docs/server.md for the routes."},
        {"version",
         "[MODULE]",
         "show the module's version record and its version text block",
         {},
         0,
         1,
         nullptr,
         &runZelVersionCommand,
         "Without MODULE, the default module: the one the other commands load (--module, "
         "else $ZEL_MODULE, else the one in the library folder beside zelhost's folder)."},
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
std::string helpHint(const CZelHostCommand* command) {
    const std::string_view name = command ? command->m_szName : "help";
    return name == "help" ? " (see 'zelhost help')"
                          : " (see 'zelhost help " + std::string(name) + "')";
}

// Runs a command line, turning what it throws into a message on err and an
// exit code. This is the one place that puts "zelhost COMMAND: " before a
// message, "error: " before a failure and the hint to the help after a
// mistake on the command line. Every message passes zelSafeMessage on its way
// out: it may carry texts from the module, the loader or the registry that no
// command has escaped. name receives the command's name once it is known.
int runGuarded(std::span<const std::string> words, std::ostream& out, std::ostream& err,
               std::string& name) {
    CZelHostCommandLine line;
    std::string message;
    std::vector<std::string> lines;  // zelhost's own lines below the message
    try {
        parseZelCommandLine(words, line);
        if (line.m_pCommand)
            name = line.m_pCommand->m_szName;
        if (line.m_bVersion) {
            out << "zelhost " << kZelHostVersion << '\n';
            return kZelHostExitOk;
        }
        if (line.m_bHelp) {
            if (line.m_pCommand && std::string_view(line.m_pCommand->m_szName) != "help")
                writeZelCommandUsage(*line.m_pCommand, out);
            else
                writeZelHostUsage(out);
            return kZelHostExitOk;
        }
        if (!line.m_pCommand) {
            err << zelMessagePrefix({}) << "no command given\n";
            writeZelHostUsage(err);
            return kZelHostExitUsage;
        }
        const CZelHostInvocation invocation(line.m_pCommand->m_szName, std::move(line.m_options),
                                            std::move(line.m_arguments));
        // Every setting is checked before the command does anything.
        readZelHostSettings(invocation);
        return line.m_pCommand->m_pfnRun(invocation, out);
    } catch (const CZelHostUsageError& e) {
        // The parser may have found the command before the mistake.
        if (line.m_pCommand)
            name = line.m_pCommand->m_szName;
        out.flush();
        err << zelMessagePrefix(name) << zelSafeMessage(e.what()) << helpHint(line.m_pCommand)
            << '\n';
        return kZelHostExitUsage;
    } catch (const CZelHostListingError& e) {
        message = e.message();
        lines = e.lines();
    } catch (const CZelHostError& e) {
        message = e.what();
    } catch (const CZelException& e) {
        message = e.getFullDataAsString();
    } catch (const veskx::CVeskxException& e) {
        message = e.ToString().str();
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "an exception of unknown type";
    }
    out.flush();
    err << zelMessagePrefix(name) << "error: " << zelSafeMessage(message) << '\n';
    for (const std::string& each : lines)
        err << zelSafeMessage(each) << '\n';
    return kZelHostExitFailure;
}

// A command whose output did not reach its stream has failed, whatever it
// returned: flushes both streams and turns a lost write into exit code 1,
// told on err while err can still be written.
int checkOutputStreams(std::string_view name, int exitCode, std::ostream& out, std::ostream& err) {
    errno = 0;
    out.flush();
    int outError = errno;
    // A buffer that kept the reason of its failed write knows it, whichever
    // write it was.
    if (const auto* buffer = dynamic_cast<const CZelFdOutputBuffer*>(out.rdbuf());
        buffer != nullptr && buffer->error() != 0)
        outError = buffer->error();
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
        exitCode = runGuarded(args, out, err, name);
    }
    return checkOutputStreams(name, exitCode, out, err);
}

}  // namespace nxzel::host
