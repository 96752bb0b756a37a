// zelhost's command and option tables and the front door that dispatches one command line.
#include "CZelHostCommands.h"

#include <sys/stat.h>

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
#include "host/CZelPostgresLocation.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/CZelServiceError.h"
#include "nxzelclient/CZelException.h"
#include "tavo/TdTrace.h"
#include "veskx/CVeskxException.h"

#ifndef ZEL_PROJECT_VERSION
#error "ZEL_PROJECT_VERSION must give the project's version"
#endif

namespace nxzel::host {

// Holds the command and option tables and runs one command line against them. runZelHost redirects
// the trace to err, lets runGuarded parse the line, check the settings and call the command's run
// function, and finally has checkOutputStreams flush both streams and correct the exit code.
// Exceptions derived from no particular base are caught too, so a failing command ends as a
// message and an exit code. The tables are also what the parser and the help texts read, through
// the span and find functions at the end.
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
     "only results and errors: no step, progress or per-object lines (not with --verbose)", true,
     "-q"},
    {"--verbose", nullptr,
     "more detail: below each error, the framework's exception code, its text, source file "
     "and line, or the plugin's result and reporting; put names each object on standard "
     "error once it is stored for good (with --keep-going as each is written, else after the "
     "file's commit)",
     true, "-v"},
    {"--format", "FORMAT",
     "the form of the output: one of those the usage line names, the first the default", false},
    {"--plugin", "NAME", "storage plugin: fastpass (the default) or subset", false},
    {"--class", "CLASS", "only objects of this class", false},
    {"--where", "NAME=VALUE",
     "only objects whose attribute NAME holds exactly VALUE (split at the first '='); given "
     "again, each condition must hold, and NAME given twice takes either value",
     false, nullptr, true},
    {"--field", "NAME",
     "print only the value of the object's attribute NAME and a line feed: its bytes as "
     "stored, made safe to show when standard output is a terminal",
     false},
    {"--keep-going", nullptr,
     "store each object that succeeds and report the rest (default: the whole file or nothing)",
     false},
    {"--no-replace", nullptr,
     "refuse an object whose identifier is stored already: the whole file, or with "
     "--keep-going that object alone",
     false},
    {"--dry-run", nullptr,
     "do everything a put does, through the plugin, then roll it back: store nothing, tell "
     "what would be stored",
     false},
    {"--objects", "FILE",
     "the objects the demo stores (default: the installed examples/objects.xml)", false},
    {"--force", nullptr,
     "unregister the module's classes even when the registry records them under another file",
     false},
    {"--listen", "ADDRESS",
     "where the server takes connections: unix:PATH or HOST:PORT (an IP address or localhost; "
     "[V6]:PORT; port 0 takes a free one); repeatable (default: zelhost.sock in "
     "$XDG_RUNTIME_DIR/zel/, or /run/zel/ as root, unless systemd hands sockets over)",
     false, nullptr, true},
    {"--token-file", "FILE",
     "file holding a bearer token (mode 0600 or stricter): serve's that reads and writes over "
     "TCP; with --server, the one sent to the server (default: $ZEL_TOKEN)",
     false},
    {"--server", "URL",
     "run on a zelhost serve at unix:PATH, http://HOST:PORT or https://HOST:PORT: its database, "
     "registry, schema and module (then no --db, --registry, --schema or --module)",
     false},
    {"--ca-file", "FILE",
     "PEM certificate authorities that an https --server's certificate must chain to (default: "
     "$ZEL_CA_FILE, else the system's)",
     false},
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
    {"--web-root", "DIR",
     "folder of the object browser's files, served at / without a token (default: "
     "share/zelStoragePlugin/web beside the program's bin folder)",
     false},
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
         "MODULE [--registry PATH] [--force]",
         "remove the module's classes and interface names from the registry",
         {"--force"},
         1,
         1,
         "the module file MODULE",
         &runZelUnregisterCommand},
        {"classes",
         "[--registry PATH] [--format text|tsv|json]",
         "list the registered classes, their modules and interface names",
         {"--format", "--server", "--token-file", "--ca-file"},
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
         "FILE.xml|- [--keep-going] [--no-replace] [--dry-run]",
         "store the objects of an XML document (- for standard input)",
         {"--plugin", "--keep-going", "--no-replace", "--dry-run", "--server", "--token-file",
          "--ca-file"},
         1,
         1,
         "the document FILE.xml, or - for standard input",
         &runZelPutCommand,
         "Each object is written through the plugin's updateObject. The whole file is "
         "one transaction: when one object fails, none is stored; with --keep-going "
         "each object that succeeds is kept, the rest reported (exit 1). The summary "
         "\"stored N objects\" adds \"(M replaced)\" when M of them replaced an object "
         "stored under the same identifier. With --no-replace, a file with such an object "
         "stores nothing and names it (exit 1); with --keep-going too, each such object "
         "fails alone and the rest are stored. --dry-run checks everything as a real put "
         "does, in a transaction that is rolled back, and prints \"would store N objects "
         "(M would replace stored ones)\"; it makes no database that is not there. The "
         "document is "
         "the one get prints: <objects> holding <object class=\"CLASS\"><meta "
         "name=\"id\">ID</meta><field name=\"NAME\">VALUE</field>...</object> elements "
         "(README, \"The object document\")."},
        {"get",
         "[ID...|-] [--class CLASS] [--format xml|json|tsv] [--field NAME] [--plugin NAME] "
         "[--db PATH]",
         "print stored objects read through a plugin, as XML, JSON or TSV",
         {"--plugin", "--class", "--format", "--field", "--server", "--token-file", "--ca-file"},
         0,
         static_cast<std::size_t>(-1),
         nullptr,
         &runZelGetCommand,
         "Without ID every object (of --class) is printed, in class order. - alone reads the "
         "identifiers from standard input, one per line (a last line without line feed "
         "counts; an empty line is refused; a carriage return is part of the identifier, "
         "so an identifier holding a line feed cannot be given this way). An identifier not "
         "stored prints nothing and exits 1. xml is the document put takes back; json an "
         "array of {\"class\", \"id\", \"attributes\"} objects, one per line; tsv a "
         "header line and a line ID, CLASS, NAME, VALUE per attribute. --field takes one ID "
         "and prints that attribute of the object the plugin read; an object without it "
         "exits 1."},
        {"delete",
         "ID...|- [--class CLASS] [--plugin NAME] [--db PATH]",
         "delete objects through a plugin; if one cannot be, none is",
         {"--plugin", "--class", "--server", "--token-file", "--ca-file"},
         1,
         static_cast<std::size_t>(-1),
         "the identifiers ID of the objects, or - to read them from standard input",
         &runZelDeleteCommand,
         "- alone reads the identifiers from standard input, one per line, as get does; "
         "input that names none deletes nothing."},
        {"list",
         "[--class CLASS] [--where NAME=VALUE]... [--format text|tsv|json] [--db PATH]",
         "list the stored objects: identifier, class and attribute count",
         {"--class", "--where", "--format", "--server", "--token-file", "--ca-file"},
         0,
         0,
         nullptr,
         &runZelListCommand,
         "Standard output holds the listing only; the text form's closing line \"N objects "
         "in LOCATION\" goes to standard error."},
        {"count",
         "[--class CLASS] [--where NAME=VALUE]... [--db PATH]",
         "count the stored objects, of a class or matching conditions",
         {"--class", "--where", "--server", "--token-file", "--ca-file"},
         0,
         0,
         nullptr,
         &runZelCountCommand,
         "The database counts them without reading them; the number is printed alone on "
         "its line."},
        {"info",
         "[--format text|json] [--db PATH] [--registry PATH]",
         "show what the management database and the registry hold",
         {"--format"},
         0,
         0,
         nullptr,
         &runZelInfoCommand,
         "Only reads: a database or registry that is not there is shown as missing and is "
         "not made. Exit 1 when neither is there, or when one is there but cannot be read "
         "(its error is shown in its place)."},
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
          "--drain-timeout", "--log-format", "--web-root"},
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
    // No command and the help command share one hint, which avoids "zelhost help help". A mistake
    // in a put line gives " (see 'zelhost help put')".
    const std::string_view name = command ? command->m_szName : "help";
    return name == "help" ? " (see 'zelhost help')"
                          : " (see 'zelhost help " + std::string(name) + "')";
}

// Under --verbose, the lines below a failure's message: the framework
// exception's code, code text, source file and line, or the plugin's result
// and reporting arguments.
std::vector<std::string> frameworkLines(const CZelFrameworkCause& cause) {
    return {"  exception code: " + std::to_string(static_cast<int>(cause.m_code)) + " (" +
                cause.m_codeText + ")",
            "  thrown at: " + cause.m_sourceFile + ":" + std::to_string(cause.m_line)};
}

// The message of a failure that a framework exception caused, without that
// exception's code and place ("ZEL exception N (TEXT): " before its message
// and " [FILE:LINE]" after it), which --verbose shows on lines of their own.
std::string plainMessage(std::string message, const CZelFrameworkCause& cause) {
    const std::string decorated = "ZEL exception " +
                                  std::to_string(static_cast<int>(cause.m_code)) + " (" +
                                  cause.m_codeText + "): " + cause.m_message + " [" +
                                  cause.m_sourceFile + ":" + std::to_string(cause.m_line) + "]";
    if (const std::size_t at = message.find(decorated); at != std::string::npos)
        message.replace(at, decorated.size(), cause.m_message);
    return message;
}

std::vector<std::string> causeLines(const CZelServiceError& e) {
    if (e.cause())
        return frameworkLines(*e.cause());
    if (const std::optional<CZelPluginCause>& plugin = e.pluginCause()) {
        return {"  plugin result: " + zelResultText(plugin->m_result),
                "  error code: " + std::to_string(plugin->m_nErrorCode),
                "  error parameters: " + plugin->m_errorParams, "  details: " + plugin->m_details,
                "  error text: " + plugin->m_errorText};
    }
    return {};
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
    bool verbose = false;
    std::string database;  // the management database, for a next step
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
        CZelHostInvocation invocation(line.m_pCommand->m_szName, std::move(line.m_options),
                                      std::move(line.m_arguments));
        invocation.setErr(err);
        // Every setting is checked before the command does anything, and
        // kept for it.
        invocation.setSettings(readZelHostSettings(invocation));
        verbose = invocation.settings().m_bVerbose;
        // A server's failure names its own database: no step here fits it.
        if (!invocation.has("--server"))
            database = invocation.settings().m_database;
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
    } catch (const CZelServiceError& e) {
        message = e.cause() ? plainMessage(e.what(), *e.cause()) : std::string(e.what());
        if (const std::string step = zelNextStep(e, database); !step.empty())
            message += "; " + step;
        if (verbose)
            lines = causeLines(e);
    } catch (const CZelHostError& e) {
        message = e.what();
    } catch (const CZelException& e) {
        const CZelFrameworkCause cause{e.getCode(), e.getCodeText(), e.getMessage(),
                                       e.getSourceFile(), e.getLine()};
        message = plainMessage(e.getFullDataAsString(), cause);
        if (verbose)
            lines = frameworkLines(cause);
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
    // Installs the new sink and keeps the one it replaced in a single step. The lambda holds err
    // by reference, so the stream must outlive this object.
    explicit CZelTraceToStream(std::ostream& err)
        : m_previous(TdSetTraceSink([&err](const char* topic, int level, const char* text) {
              err << '[' << zelSafeMessage(topic) << ':' << level << "] " << zelSafeMessage(text)
                  << '\n';
              // Flushed line by line, so a trace line appears when it is written and a failure
              // marks the stream at once.
              err.flush();
          })) {}
    ~CZelTraceToStream() { TdSetTraceSink(std::move(m_previous)); }
    // A copy would put the previous sink back a second time, perhaps after another sink had been
    // installed.
    CZelTraceToStream(const CZelTraceToStream&) = delete;
    CZelTraceToStream& operator=(const CZelTraceToStream&) = delete;

  private:
    TdTraceSink m_previous;
};

}  // namespace

// For example "zelhost put: " for the name "put".
std::string zelMessagePrefix(std::string_view command) {
    return command.empty() ? std::string("zelhost: ") : "zelhost " + std::string(command) + ": ";
}

std::string zelNextStep(const CZelServiceError& e, const std::string& database) {
    const std::string_view message = e.what();
    if (e.kind() == EZelServiceFailure::eConflict && e.cause()) {
        if (message.find("deadlock") != std::string_view::npos ||
            message.find("could not serialize") != std::string_view::npos)
            return "the database gave the work up for another connection's: run the command "
                   "again";
        return "another process holds the database; wait for it to finish, then run the "
               "command again";
    }
    // A registry that is not there is no database to store in.
    if (e.kind() != EZelServiceFailure::eNotFound || database.empty() ||
        message.starts_with("the registry "))
        return {};
    // No file, or a server's database that the service found without its
    // tables; a missing object is not found in a database that is there.
    struct stat info {};
    const bool nothingStored =
        isZelPostgresLocation(database)
            ? message.find("holds no management tables") != std::string_view::npos
            : ::stat(database.c_str(), &info) != 0 && errno == ENOENT;
    if (nothingStored)
        return "store objects there with zelhost put FILE, or name another database with --db";
    return {};
}

std::span<const CZelHostCommand> zelHostCommands() {
    return commandTable();
}

std::span<const CZelHostOption> zelHostOptions() {
    return kOptions;
}

// Compares the whole name and its case: neither "PUT" nor "pu" finds "put". The pointer refers to
// the static table, so the caller must not free it.
const CZelHostCommand* findZelHostCommand(std::string_view name) {
    for (const CZelHostCommand& command : zelHostCommands()) {
        if (name == command.m_szName)
            return &command;
    }
    return nullptr;
}

// The name includes its dashes: "--db" is found, "db" is not. For "--name=VALUE" the caller must
// cut off the value first.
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
        // Lives in its own block so that the previous sink is back before the streams are checked.
        // By then the trace lines of the command have gone through err, and a lost one counts in
        // the exit code.
        const CZelTraceToStream trace(err);
        exitCode = runGuarded(args, out, err, name);
    }
    // Runs for every result of runGuarded, including the help and version texts, so that "zelhost
    // --version" on a full disk does not report success.
    return checkOutputStreams(name, exitCode, out, err);
}

}  // namespace nxzel::host
