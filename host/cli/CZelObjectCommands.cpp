// zelhost put, get, delete, list and count: the command line of the object service's calls.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigaction, not in <csignal>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelCountText.h"
#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectService.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// What one call of the service works on, from the invocation's checked
// settings: the database (the default file's folders are made; a path a
// person gave, --db or ZEL_DB, is used as it stands), its notices on the
// invocation's err, the schema and --plugin.
CZelServiceSettings serviceSettings(const CZelHostInvocation& invocation) {
    CZelServiceSettings settings;
    settings.m_database = invocation.settings().m_database;
    if (settings.m_database.empty())
        settings.m_database = zelDatabasePath(invocation);  // throws: no place for it
    settings.m_databaseOptions.m_notice = zelCommandNotice(invocation);
    settings.m_databaseOptions.m_makeFolders = !zelDatabaseGiven(invocation);
    settings.m_schemaFile = invocation.settings().m_schema;
    const std::string name = invocation.option("--plugin").value_or("fastpass");
    const std::optional<EZelStoragePlugin> plugin = zelStoragePluginNamed(name);
    if (!plugin)
        throw CZelHostUsageError("--plugin takes fastpass or subset, not '" + zelSafeEcho(name) +
                                 "'");
    settings.m_plugin = *plugin;
    return settings;
}

volatile std::sig_atomic_t g_nInterrupt = 0;

extern "C" void noteZelInterrupt(int signal) {
    if (g_nInterrupt != 0) {
        // A second one ends the process at once; what was not committed is
        // not stored.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_nInterrupt = signal;
}

// While it lives, SIGINT and SIGTERM are noted instead of ending the process,
// so that a long put can stop between two objects, roll back and say what
// it stored; a second signal ends the process as usual. The actions in force
// before are put back on destruction. Main thread only.
class CZelInterruptWatch {
  public:
    CZelInterruptWatch() {
        g_nInterrupt = 0;
        struct sigaction action {};
        action.sa_handler = &noteZelInterrupt;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
    }
    ~CZelInterruptWatch() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    CZelInterruptWatch(const CZelInterruptWatch&) = delete;
    CZelInterruptWatch& operator=(const CZelInterruptWatch&) = delete;

    // The signal noted, or 0.
    int noted() const noexcept { return g_nInterrupt; }

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    struct sigaction m_previous[std::size(kSignals)]{};
};

// What a person sees of a put or a get on the invocation's err: a progress
// line that updates in place, only when standard error is a terminal and past
// the first thousand objects and without --quiet, cleared when the objects
// are done; with
// --verbose, each object once it is stored for good; and, for a keep-going
// put, the objects that failed, told by tellFailures(). A signal noted by the
// watch, when there is one, stops the call.
class CZelCommandObserver : public IZelObjectObserver {
  public:
    CZelCommandObserver(const CZelHostInvocation& invocation, const char* verb,
                        const CZelInterruptWatch* pInterrupt = nullptr)
        : m_err(invocation.err()),
          m_prefix(zelMessagePrefix(invocation.command())),
          m_szVerb(verb),
          m_bTerminal(isatty(STDERR_FILENO) != 0 && !zelQuiet(invocation)),
          m_pInterrupt(pInterrupt) {}

    std::optional<std::string> stopReason() override {
        if (!m_pInterrupt || m_pInterrupt->noted() == 0)
            return std::nullopt;
        return std::string(strsignal(m_pInterrupt->noted()));
    }
    void progress(std::size_t done) override {
        if (m_bTerminal && done > 1000 && done % 500 == 0) {
            m_err << "\r" << m_szVerb << ' ' << done << " objects" << std::flush;
            m_bShown = true;
        }
    }
    void ended() override {
        // The line is cleared, so that the result line stands alone.
        if (m_bShown)
            m_err << "\r\x1b[K" << std::flush;
        m_bShown = false;
    }
    void stored(const std::string& label) override {
        // One write, so that a process killed part-way leaves whole lines.
        m_err << m_prefix + "stored " + label + "\n" << std::flush;
    }
    void failed(const std::string& message) override { m_failures.push_back(message); }

    std::size_t failures() const noexcept { return m_failures.size(); }
    void tellFailures() {
        for (const std::string& failure : m_failures)
            m_err << m_prefix << "error: " << zelSafeMessage(failure) << '\n';
        m_failures.clear();
    }

  private:
    std::ostream& m_err;
    const std::string m_prefix;
    const char* m_szVerb;
    const bool m_bTerminal;
    const CZelInterruptWatch* m_pInterrupt;
    bool m_bShown = false;
    std::vector<std::string> m_failures;
};

CZelObjectService objectService(const CZelHostInvocation& invocation) {
    return CZelObjectService(zelModulePath(invocation), zelCommandNotice(invocation));
}

// The identifiers the command's words name: the words, or, for "-" alone,
// the lines of standard input (fromInput is then true). A line ends at a line
// feed; a last line without one counts; every other byte, a carriage return
// too, is part of the identifier. Throws CZelHostUsageError for "-" beside
// other words, CZelHostError for an empty line or input that cannot be read.
std::vector<std::string> commandIdentifiers(const CZelHostInvocation& invocation, bool& fromInput) {
    const std::vector<std::string>& words = invocation.arguments();
    fromInput = std::find(words.begin(), words.end(), "-") != words.end();
    if (!fromInput)
        return words;
    if (words.size() != 1)
        throw CZelHostUsageError(
            "- reads the identifiers from standard input: it stands alone, without other "
            "identifiers");
    std::vector<std::string> ids;
    std::string line;
    std::size_t number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.empty())
            throw CZelHostError("line " + std::to_string(number) +
                                " of standard input is empty: give one identifier per line");
        ids.push_back(std::move(line));
    }
    if (std::cin.bad())
        throw CZelHostError("cannot read the identifiers from standard input after line " +
                            std::to_string(number));
    return ids;
}

// The query of --class and each --where NAME=VALUE (split at the first '='),
// in class order. Throws CZelHostUsageError for a condition without '=' or
// with an empty name.
CZelObjectQuery commandQuery(const CZelHostInvocation& invocation) {
    CZelObjectQuery query;
    query.m_className = invocation.option("--class");
    query.m_order = EZelObjectOrder::eByClass;
    for (const std::string& condition : invocation.values("--where")) {
        const std::size_t equals = condition.find('=');
        if (equals == std::string::npos || equals == 0)
            throw CZelHostUsageError("--where takes NAME=VALUE, not '" + zelSafeEcho(condition) +
                                     "'");
        query.m_where.emplace_back(condition.substr(0, equals), condition.substr(equals + 1));
    }
    return query;
}

// The get of --class, --format and the identifiers the command's words name
// (only those when they are read from standard input). Throws
// CZelHostUsageError for a format it does not know, or any --format beside
// --field.
CZelGetRequest commandGetRequest(const CZelHostInvocation& invocation, bool withField) {
    CZelGetRequest request;
    request.m_className = invocation.option("--class");
    if (const std::optional<std::string> format = invocation.option("--format")) {
        if (withField)
            throw CZelHostUsageError("--field prints one value: it takes no --format");
        const std::optional<EZelObjectFormat> chosen = zelObjectFormatNamed(*format);
        if (!chosen)
            throw CZelHostUsageError("--format takes xml, json or tsv, not '" +
                                     zelSafeEcho(*format) + "'");
        request.m_eFormat = *chosen;
    }
    bool fromInput = false;
    request.m_ids = commandIdentifiers(invocation, fromInput);
    request.m_bNamedOnly = fromInput;
    return request;
}

// Hands each summary of the listing to write as soon as it is read, while out
// has not failed (the front door tells a stream that failed); how many it
// handed.
template <class FWrite>
std::size_t forEachSummary(CZelSummaryListing& listing, const std::ostream& out, FWrite&& write) {
    std::size_t count = 0;
    while (out) {
        const std::optional<CZelObjectSummary> object = listing.next();
        if (!object)
            break;
        write(*object);
        ++count;
    }
    return count;
}

// The summary of a put: "stored 5 objects", with " (2 replaced)" when some
// replaced a stored object and ", 1 failed" after a keep-going put's
// failures; a dry run's "would store 5 objects (2 would replace stored
// ones), 1 would fail"; "stored 0 objects; no database was made" when the
// database the put made was removed again.
std::string putSummary(const CZelPutResult& result, bool dryRun) {
    std::string summary =
        (dryRun ? "would store " : "stored ") + zelCountText(result.m_nStored, "object");
    if (result.m_nReplaced != 0) {
        summary += " (" + std::to_string(result.m_nReplaced) +
                   (dryRun ? " would replace stored ones)" : " replaced)");
    }
    if (result.m_nFailed != 0)
        summary += ", " + std::to_string(result.m_nFailed) + (dryRun ? " would fail" : " failed");
    if (result.m_bDatabaseRemoved)
        summary += "; no database was made";
    return summary;
}

}  // namespace

CZelServiceSettings zelObjectServiceSettings(const CZelHostInvocation& invocation) {
    return serviceSettings(invocation);
}

int runZelPutCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const CZelServiceSettings settings = serviceSettings(invocation);
    CZelPutOptions options;
    options.m_bKeepGoing = invocation.has("--keep-going");
    options.m_bAcknowledge = zelVerbose(invocation);
    options.m_bNoReplace = invocation.has("--no-replace");
    options.m_bDryRun = invocation.has("--dry-run");
    const CZelInterruptWatch interrupt;
    CZelCommandObserver observer(invocation, options.m_bDryRun ? "checked" : "stored", &interrupt);
    CZelObjectService service = objectService(invocation);
    CZelPutResult result;
    try {
        result = service.put(settings, CZelPutSource::file(invocation.arguments().front()), options,
                             observer);
    } catch (const CZelServiceError& e) {
        // A keep-going put stopped part-way by a failure tells the objects
        // that failed before it; an interrupted one only what it kept.
        if (e.kind() != EZelServiceFailure::eInterrupted)
            observer.tellFailures();
        throw;
    }
    service.unload();
    observer.tellFailures();
    out << putSummary(result, options.m_bDryRun) << '\n';
    return result.m_nFailed == 0 ? kZelHostExitOk : kZelHostExitFailure;
}

int runZelGetCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const CZelServiceSettings settings = serviceSettings(invocation);
    const std::optional<std::string> field = invocation.option("--field");
    const CZelGetRequest request = commandGetRequest(invocation, field.has_value());
    CZelObjectService service = objectService(invocation);
    if (field) {
        if (request.m_ids.size() != 1)
            throw CZelHostUsageError("--field takes exactly one identifier, not " +
                                     std::to_string(request.m_ids.size()));
        const veskx::CObj object =
            service.getObject(settings, request.m_ids.front(), request.m_className);
        const std::string& value = zelObjectField(object, *field);
        service.unload();
        // The bytes as stored for a pipe or a file; a terminal is shown no
        // byte that it would act on.
        out << (isatty(STDOUT_FILENO) != 0 ? zelSafeText(value) : value) << '\n';
        return kZelHostExitOk;
    }
    CZelCommandObserver observer(invocation, "read");
    try {
        service.get(settings, request, out, "standard output", observer);
    } catch (const CZelServiceError& e) {
        // Output that did not reach standard output is told by the front
        // door, as for every command.
        if (e.kind() == EZelServiceFailure::eOutputFailure && !out)
            return kZelHostExitFailure;
        throw;
    }
    service.unload();
    return kZelHostExitOk;
}

int runZelDeleteCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const CZelServiceSettings settings = serviceSettings(invocation);
    bool fromInput = false;
    const std::vector<std::string> ids = commandIdentifiers(invocation, fromInput);
    std::size_t count = 0;
    if (!ids.empty()) {
        CZelObjectService service = objectService(invocation);
        count = service.remove(settings, ids, invocation.option("--class"));
        service.unload();
    }
    out << "deleted " << zelCountText(count, "object") << '\n';
    return kZelHostExitOk;
}

int runZelListCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string format = invocation.option("--format").value_or("text");
    if (format != "text" && format != "tsv" && format != "json")
        throw CZelHostUsageError("--format takes text, tsv or json, not '" + zelSafeEcho(format) +
                                 "'");
    const CZelObjectQuery query = commandQuery(invocation);
    const CZelServiceSettings settings = serviceSettings(invocation);
    CZelSummaryListing listing = objectService(invocation).list(settings, query);
    if (format == "json") {
        out << "[";
        const char* separator = "\n";
        const std::size_t count =
            forEachSummary(listing, out, [&](const CZelObjectSummary& object) {
                nlohmann::ordered_json row;
                row["id"] = object.m_id;
                row["class"] = object.m_className;
                row["attributes"] = object.m_nAttributes;
                out << separator << "  " << zelJsonLine(row);
                separator = ",\n";
            });
        out << (count == 0 ? "]\n" : "\n]\n");
    } else if (format == "tsv") {
        out << "id\tclass\tattributes\n";
        forEachSummary(listing, out, [&](const CZelObjectSummary& object) {
            out << zelTsvField(object.m_id) << '\t' << zelTsvField(object.m_className) << '\t'
                << object.m_nAttributes << '\n';
        });
    } else {
        const std::size_t count =
            forEachSummary(listing, out, [&](const CZelObjectSummary& object) {
                out << zelSafeText(object.m_id) << "  " << zelSafeText(object.m_className) << "  "
                    << object.m_nAttributes
                    << (object.m_nAttributes == 1 ? " attribute" : " attributes") << '\n';
            });
        // Standard output holds the listing alone; the count is for a person,
        // and --quiet leaves it out.
        out.flush();
        if (out && !zelQuiet(invocation))
            invocation.err() << zelCountText(count, "object") << " in "
                             << zelSafeText(listing.location()) << '\n';
    }
    return kZelHostExitOk;
}

int runZelCountCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const CZelObjectQuery query = commandQuery(invocation);
    const CZelServiceSettings settings = serviceSettings(invocation);
    out << objectService(invocation).count(settings, query) << '\n';
    return kZelHostExitOk;
}

}  // namespace nxzel::host
