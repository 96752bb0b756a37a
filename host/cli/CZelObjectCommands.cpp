// zelhost put, get, delete, list and count: the command line of the object service's calls.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigaction, not in <csignal>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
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
#include "CZelServerClient.h"
#include "host/CZelCountText.h"
#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectJson.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelSafeText.h"
#include "host/client/CZelJsonText.h"

namespace nxzel::host {

namespace {

// The plugin of --plugin (fastpass when it is not given). Throws
// CZelHostUsageError for another name.
EZelStoragePlugin commandPlugin(const CZelHostInvocation& invocation) {
    const std::string name = invocation.option("--plugin").value_or("fastpass");
    const std::optional<EZelStoragePlugin> plugin = zelStoragePluginNamed(name);
    if (!plugin)
        throw CZelHostUsageError("--plugin takes fastpass or subset, not '" + zelSafeEcho(name) +
                                 "'");
    return *plugin;
}

// "&plugin=NAME" for a server request: the plugin of --plugin, checked.
std::string pluginPart(const CZelHostInvocation& invocation) {
    return commandPlugin(invocation) == EZelStoragePlugin::eSubset ? "&plugin=subset"
                                                                   : "&plugin=fastpass";
}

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
    settings.m_plugin = commandPlugin(invocation);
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

namespace {

// A document to put that cannot be opened, told as the local put tells it.
[[noreturn]] void refuseDocument(const std::string& path, const std::string& why) {
    try {
        throw CZelObjectXmlError(path, 0, 0, why);
    } catch (...) {
        throw zelServiceErrorOf(std::current_exception(), EZelServiceFailure::eBadInput);
    }
}

// The body of a form that names each identifier: "id=A&id=B".
std::string identifierForm(const std::vector<std::string>& ids) {
    std::string form;
    for (const std::string& id : ids)
        form += (form.empty() ? "id=" : "&id=") + zelQueryValue(id);
    return form;
}

// "&where=NAME%3DVALUE" for each condition of query.
std::string whereParts(const CZelObjectQuery& query) {
    std::string parts;
    for (const auto& [name, value] : query.m_where) {
        std::string condition = name;
        condition += '=';
        condition += value;
        parts += zelQueryPart("where", condition);
    }
    return parts;
}

int tellImport(const CZelHostInvocation& invocation, std::ostream& out,
               const nlohmann::json& answer, bool dryRun);

// put --server: the document streamed to POST /v1/import, its answer told as
// a local put tells its result.
int putOnServer(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string plugin = pluginPart(invocation);
    const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
    const std::string& path = invocation.arguments().front();
    const bool dryRun = invocation.has("--dry-run");
    std::ifstream file;
    std::istream* body = &std::cin;
    if (path != "-") {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            refuseDocument(path, std::string("cannot open: ") + std::strerror(errno));
        if (S_ISDIR(info.st_mode))
            refuseDocument(path, "is a directory, not a document of objects");
        file.open(path, std::ios::binary);
        if (!file)
            refuseDocument(path, std::string("cannot open: ") + std::strerror(errno));
        body = &file;
    }
    const auto flag = [&](const char* option) { return invocation.has(option) ? "1" : "0"; };
    CZelClientRequest request;
    request.m_method = "POST";
    request.m_target = std::string("/v1/import?keep_going=") + flag("--keep-going") +
                       "&no_replace=" + flag("--no-replace") + "&dry_run=" + flag("--dry-run") +
                       "&acknowledge=" + (zelVerbose(invocation) ? "1" : "0") + plugin +
                       zelQueryPart("name", path == "-" ? std::string("standard input") : path);
    request.m_contentType = "application/xml";
    request.m_pBody = body;
    const nlohmann::json answer = zelServerJson(*client, zelServerCall(*client, request));
    try {
        return tellImport(invocation, out, answer, dryRun);
    } catch (const nlohmann::json::exception&) {
        throw CZelHostError("the server at " + zelSafeEcho(client->address().m_text) +
                            " answered an import that is not in the form of POST /v1/import");
    }
}

// What put prints of the server's answer to its import.
int tellImport(const CZelHostInvocation& invocation, std::ostream& out,
               const nlohmann::json& answer, bool dryRun) {
    const std::string prefix = zelMessagePrefix(invocation.command());
    for (const auto& label : answer.value("stored_objects", nlohmann::json::array()))
        invocation.err() << prefix + "stored " + label.get<std::string>() + "\n" << std::flush;
    for (const auto& failure : answer.value("failures", nlohmann::json::array()))
        invocation.err() << prefix << "error: " << zelSafeMessage(failure.get<std::string>())
                         << '\n';
    CZelPutResult result;
    result.m_nStored = answer.value("stored", std::size_t{0});
    result.m_nReplaced = answer.value("replaced", std::size_t{0});
    result.m_nFailed = answer.value("failed", std::size_t{0});
    result.m_bDatabaseRemoved = answer.value("database_removed", false);
    out << putSummary(result, dryRun) << '\n';
    return result.m_nFailed == 0 ? kZelHostExitOk : kZelHostExitFailure;
}

// The media type a get's format is asked with.
const char* formatMediaType(EZelObjectFormat format) {
    switch (format) {
        case EZelObjectFormat::eJson:
            return "application/json";
        case EZelObjectFormat::eTsv:
            return "text/tab-separated-values";
        case EZelObjectFormat::eXml:
            break;
    }
    return "application/xml";
}

// get --server: one object's field from GET /v1/objects/ID, else the document
// of /v1/export streamed to out.
int getOnServer(const CZelHostInvocation& invocation, std::ostream& out,
                const CZelGetRequest& request, const std::optional<std::string>& field) {
    const std::string common = pluginPart(invocation) + zelQueryPart("class", request.m_className);
    const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
    if (field) {
        // The object's JSON form from the export, which takes any identifier
        // (a path would refuse "." and "..").
        CZelClientRequest one;
        one.m_method = "POST";
        one.m_target = "/v1/export?" + common.substr(1);
        one.m_headers = {{"Accept", "application/json"}};
        one.m_contentType = "application/x-www-form-urlencoded";
        one.m_body = identifierForm(request.m_ids);
        const CZelClientAnswer answer = zelServerCall(*client, one);
        const nlohmann::json objects = zelServerJson(*client, answer);
        if (!objects.is_array() || objects.size() != 1)
            throw CZelHostError("the server at " + zelSafeEcho(client->address().m_text) +
                                " answered an export that does not hold the one object asked for");
        veskx::CObj object;
        try {
            object = zelParseObjectJson(objects.front().dump(), "the server's answer");
        } catch (const CZelObjectJsonError& e) {
            throw CZelHostError(e.what());
        }
        const std::string& value = zelObjectField(object, *field);
        out << (isatty(STDOUT_FILENO) != 0 ? zelSafeText(value) : value) << '\n';
        return kZelHostExitOk;
    }
    CZelClientRequest document;
    document.m_headers = {{"Accept", formatMediaType(request.m_eFormat)}};
    if (request.m_ids.empty()) {
        document.m_target =
            "/v1/export?named_only=" + std::string(request.m_bNamedOnly ? "1" : "0") + common;
    } else {
        document.m_method = "POST";
        document.m_target = "/v1/export?" + common.substr(1);
        document.m_contentType = "application/x-www-form-urlencoded";
        document.m_body = identifierForm(request.m_ids);
    }
    zelServerCall(*client, document, &out);
    // Output that did not reach standard output is told by the front door.
    return out ? kZelHostExitOk : kZelHostExitFailure;
}

// The summaries of query on the server, page by page (GET /v1/objects in
// class order), one at a time.
class CZelServerListing {
  public:
    CZelServerListing(CZelHttpClient& client, const CZelObjectQuery& query)
        : m_client(client), m_query(query) {}

    std::optional<CZelObjectSummary> next() {
        while (m_nAt == m_page.size()) {
            if (!m_bMore)
                return std::nullopt;
            fetch();
        }
        return std::move(m_page[m_nAt++]);
    }

  private:
    void fetch() {
        try {
            fetchPage();
        } catch (const nlohmann::json::exception&) {
            throw CZelHostError("the server at " + zelSafeEcho(m_client.address().m_text) +
                                " answered a page that is not in the form of GET /v1/objects");
        }
    }
    void fetchPage() {
        CZelClientRequest request;
        request.m_target = "/v1/objects?order=class&limit=10000" +
                           zelQueryPart("class", m_query.m_className) + whereParts(m_query) +
                           zelQueryPart("after", m_after) +
                           zelQueryPart("after_class", m_afterClass);
        const nlohmann::json page = zelServerJson(m_client, zelServerCall(m_client, request));
        m_page.clear();
        m_nAt = 0;
        for (const auto& each : page.value("objects", nlohmann::json::array())) {
            CZelObjectSummary summary;
            summary.m_id = zelJsonTextOf(each.at("id"));
            summary.m_className = zelJsonTextOf(each.at("class"));
            summary.m_nAttributes = each.at("attributes").get<std::size_t>();
            m_page.push_back(std::move(summary));
        }
        const nlohmann::json next = page.value("next", nlohmann::json());
        m_bMore = !next.is_null() && !m_page.empty();
        if (m_bMore) {
            m_after = zelJsonTextOf(next);
            m_afterClass = zelJsonTextOf(page.at("next_class"));
        }
    }

    CZelHttpClient& m_client;
    const CZelObjectQuery& m_query;
    std::vector<CZelObjectSummary> m_page;
    std::size_t m_nAt = 0;
    bool m_bMore = true;
    std::optional<std::string> m_after;
    std::optional<std::string> m_afterClass;
};

// Writes a listing in format, each line as soon as it is read; a stream that
// failed ends the listing, and the front door tells it. The text form's count
// line names location() on err.
void writeListing(const CZelHostInvocation& invocation, std::ostream& out,
                  const std::string& format,
                  const std::function<std::optional<CZelObjectSummary>()>& next,
                  const std::function<std::string()>& location) {
    std::size_t count = 0;
    if (format == "json") {
        out << "[";
        const char* separator = "\n";
        while (out) {
            const std::optional<CZelObjectSummary> object = next();
            if (!object)
                break;
            ++count;
            nlohmann::ordered_json row;
            row["id"] = object->m_id;
            row["class"] = object->m_className;
            row["attributes"] = object->m_nAttributes;
            out << separator << "  " << zelJsonLine(row);
            separator = ",\n";
        }
        out << (count == 0 ? "]\n" : "\n]\n");
    } else if (format == "tsv") {
        out << "id\tclass\tattributes\n";
        while (out) {
            const std::optional<CZelObjectSummary> object = next();
            if (!object)
                break;
            out << zelTsvField(object->m_id) << '\t' << zelTsvField(object->m_className) << '\t'
                << object->m_nAttributes << '\n';
        }
    } else {
        while (out) {
            const std::optional<CZelObjectSummary> object = next();
            if (!object)
                break;
            ++count;
            out << zelSafeText(object->m_id) << "  " << zelSafeText(object->m_className) << "  "
                << object->m_nAttributes
                << (object->m_nAttributes == 1 ? " attribute" : " attributes") << '\n';
        }
        // Standard output holds the listing alone; the count is for a person,
        // and --quiet leaves it out.
        out.flush();
        if (out && !zelQuiet(invocation)) {
            invocation.err() << zelCountText(count, "object") << " in " << zelSafeText(location())
                             << '\n';
        }
    }
}

}  // namespace

int runZelPutCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    if (zelUsesServer(invocation))
        return putOnServer(invocation, out);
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
    const bool onServer = zelUsesServer(invocation);
    const CZelServiceSettings settings =
        onServer ? CZelServiceSettings{} : serviceSettings(invocation);
    if (onServer)
        (void)commandPlugin(invocation);
    const std::optional<std::string> field = invocation.option("--field");
    const CZelGetRequest request = commandGetRequest(invocation, field.has_value());
    if (field && request.m_ids.size() != 1)
        throw CZelHostUsageError("--field takes exactly one identifier, not " +
                                 std::to_string(request.m_ids.size()));
    if (onServer)
        return getOnServer(invocation, out, request, field);
    CZelObjectService service = objectService(invocation);
    if (field) {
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
    if (zelUsesServer(invocation)) {
        const std::string common =
            pluginPart(invocation) + zelQueryPart("class", invocation.option("--class"));
        const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
        bool fromInput = false;
        const std::vector<std::string> ids = commandIdentifiers(invocation, fromInput);
        std::size_t count = 0;
        if (!ids.empty()) {
            CZelClientRequest request;
            request.m_method = "POST";
            request.m_target = "/v1/delete?" + common.substr(1);
            request.m_contentType = "application/x-www-form-urlencoded";
            request.m_body = identifierForm(ids);
            count = zelServerJson(*client, zelServerCall(*client, request))
                        .value("deleted", std::size_t{0});
        }
        out << "deleted " << count << (count == 1 ? " object" : " objects") << '\n';
        return kZelHostExitOk;
    }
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
    if (zelUsesServer(invocation)) {
        const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
        CZelServerListing listing(*client, query);
        writeListing(
            invocation, out, format, [&] { return listing.next(); },
            [&] { return client->address().m_text; });
        return kZelHostExitOk;
    }
    const CZelServiceSettings settings = serviceSettings(invocation);
    CZelSummaryListing listing = objectService(invocation).list(settings, query);
    writeListing(
        invocation, out, format, [&] { return listing.next(); },
        [&] { return listing.location(); });
    return kZelHostExitOk;
}

int runZelCountCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const CZelObjectQuery query = commandQuery(invocation);
    if (zelUsesServer(invocation)) {
        const std::unique_ptr<CZelHttpClient> client = zelServerClient(invocation);
        CZelClientRequest request;
        request.m_target =
            "/v1/count?" + zelQueryPart("class", query.m_className) + whereParts(query);
        out << zelServerJson(*client, zelServerCall(*client, request))
                   .value("count", std::uint64_t{0})
            << '\n';
        return kZelHostExitOk;
    }
    const CZelServiceSettings settings = serviceSettings(invocation);
    out << objectService(invocation).count(settings, query) << '\n';
    return kZelHostExitOk;
}

}  // namespace nxzel::host
