// The handlers of the object routes: one object read, stored or deleted, pages of summaries, and
// whole documents exported and imported, each through the object service.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "host/CZelObjectJson.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelSafeText.h"
#include "host/CZelTextForms.h"
#include "host/server/CZelObjectRoutes.h"

namespace nxzel::host {

namespace {

namespace http = boost::beast::http;
using CZelSetup = std::shared_ptr<const CZelObjectRoutesSetup>;

// A text as a JSON value in ASCII: a string when it is well-formed UTF-8,
// else {"base64": "..."} of its bytes, as the JSON form of objects has it.
std::string jsonText(std::string_view text) {
    if (!zelIsUtf8(text))
        return "{\"base64\":\"" + zelBase64(text) + "\"}";
    return nlohmann::json(std::string(text)).dump(-1, ' ', true);
}

// The settings of the request: its worker's copy (with its kept connection), else the shared
// one (a connection per call).
CZelServiceSettings settingsOf(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request) {
    // The cast gives null both when there is no worker context and when it is of another type;
    // either way the shared settings are used. The result is returned by value, so a caller may
    // change it for one request.
    const auto* worker = dynamic_cast<const CZelObjectWorkerContext*>(request.worker());
    return worker != nullptr ? worker->settings() : setup.m_settings;
}

// The settings with ?plugin= applied (fastpass when it is not given).
CZelServiceSettings pluginSettings(const CZelObjectRoutesSetup& setup,
                                   const CZelHttpRequest& request) {
    // A copy, so the plugin set below holds for this request only and does not reach the worker's
    // or the shared settings.
    CZelServiceSettings settings = settingsOf(setup, request);
    if (const std::optional<std::string> name = request.query("plugin")) {
        const std::optional<EZelStoragePlugin> plugin = zelStoragePluginNamed(*name);
        // An unknown name is answered with 400 rather than falling back to the default plugin.
        if (!plugin)
            throw CZelHttpError(
                http::status::bad_request,
                "plugin takes fastpass or subset, not '" + zelSafeEcho(*name) + "'");
        settings.m_plugin = *plugin;
    }
    return settings;
}

// Whether the client asks for XML: Accept names application/xml (or
// text/xml) and not JSON before it.
bool wantsXml(const CZelHttpRequest& request) {
    const std::string_view accept = request.header("Accept");
    // find() gives npos, the largest value, when nothing matches, so min picks whichever XML type
    // comes first and the comparison also holds when JSON is not named. "text/xml,
    // application/json" gives 0 < 10, so XML. Only the position counts: q weights are not read.
    const std::size_t xml = std::min(accept.find("application/xml"), accept.find("text/xml"));
    return xml != std::string_view::npos && xml < accept.find("application/json");
}

// The values of a form body (application/x-www-form-urlencoded, as a
// query string) named name, decoded, in their order.
std::vector<std::string> formValues(const CZelHttpRequest& request, std::string_view name) {
    // The "/?" in front makes the body look like a request target, so the URL parser can split and
    // decode it as a query. The parsed view points into target, which must therefore outlive the
    // loop below.
    const std::string target = "/?" + request.body();
    const boost::system::result<boost::urls::url_view> url = boost::urls::parse_origin_form(target);
    if (!url)
        throw CZelHttpError(http::status::bad_request,
                            "the body is not a form of NAME=VALUE pairs joined by '&'");
    std::vector<std::string> values;
    // The first option decodes '+' as a space, as forms need, and the last lets an encoded NUL
    // through. "id=a+b&id=c%2Fd" gives "a b" and "c/d".
    for (const auto& param : url->params(boost::urls::encoding_opts(true, false, false))) {
        if (param.key == name)
            values.push_back(param.value);
    }
    return values;
}

// The identifiers a request names: each id= of the query, then, for a form
// body, each id= of the body.
std::vector<std::string> namedIds(const CZelHttpRequest& request) {
    std::vector<std::string> ids;
    for (const auto& [name, value] : request.queryParams()) {
        if (name == "id")
            ids.push_back(value);
    }
    // The body is read as a form only when its media type says so; with another type, or none, the
    // query's identifiers stand alone. Duplicates are kept.
    if (request.mediaType() == "application/x-www-form-urlencoded") {
        for (std::string& id : formValues(request, "id"))
            ids.push_back(std::move(id));
    }
    return ids;
}

// A switch of the query: 0 (also when it is not given) or 1.
bool querySwitch(const CZelHttpRequest& request, const char* name) {
    // Only the exact texts 0 and 1 are taken, so "true" or an empty value is answered with 400
    // instead of being read as off.
    const std::string value = request.query(name).value_or("0");
    if (value != "0" && value != "1")
        throw CZelHttpError(http::status::bad_request,
                            std::string(name) + " takes 0 or 1, not '" + zelSafeEcho(value) + "'");
    return value == "1";
}

// The most where conditions of one request: far below what either engine
// takes in one statement, far above what a person asks for.
constexpr std::size_t kZelMaxWhereConditions = 100;

// The where=NAME=VALUE conditions of the query; 400 beyond the most.
void addWhere(const CZelHttpRequest& request, CZelObjectQuery& query) {
    for (const auto& [name, value] : request.queryParams()) {
        if (name != "where")
            continue;
        // The split is at the first '=', so "a=b=c" compares a with "b=c", and "a=" compares it
        // with an empty value. A condition without a name is refused.
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0)
            throw CZelHttpError(http::status::bad_request,
                                "where takes NAME=VALUE, not '" + zelSafeEcho(value) + "'");
        query.m_where.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    // Checked after the loop so that the message can give the full number sent.
    if (query.m_where.size() > kZelMaxWhereConditions)
        throw CZelHttpError(http::status::bad_request, "at most " +
                                                           std::to_string(kZelMaxWhereConditions) +
                                                           " where conditions are taken, not " +
                                                           std::to_string(query.m_where.size()));
}

// Stops a service call between two objects once the server gives up on the request.
class CZelRequestObserver : public IZelObjectObserver {
  public:
    explicit CZelRequestObserver(const CZelHttpRequest& request) : m_request(request) {}
    std::optional<std::string> stopReason() override {
        // The service asks for this during its work. Giving a reason tells it to stop; an empty
        // optional lets it go on.
        if (m_request.interrupted())
            return std::string("the request was abandoned");
        return std::nullopt;
    }
    // Messages and labels are gathered in the order they are reported. importObjects reads both
    // lists once put() has returned; the other handlers that pass an observer leave them unread.
    void failed(const std::string& message) override { m_failures.push_back(message); }
    void stored(const std::string& label) override { m_stored.push_back(label); }
    const std::vector<std::string>& failures() const noexcept { return m_failures; }
    const std::vector<std::string>& stored() const noexcept { return m_stored; }

  private:
    // Held by reference, so an observer must not outlive its request; the handlers create it on
    // their own stack.
    const CZelHttpRequest& m_request;
    std::vector<std::string> m_failures;
    std::vector<std::string> m_stored;
};

// Counts a plugin's refusals by error code, then runs work and answers its
// failure as zelHttpErrorOf does.
template <class F>
decltype(auto) serviceCall(const CZelObjectRoutesSetup& setup, F&& work) {
    try {
        // The result passes through unchanged, and work may also return nothing, as the calls to
        // get() do. Only CZelServiceError is translated here; other exceptions go on to the
        // caller.
        return work();
    } catch (const CZelServiceError& failure) {
        // Metrics are optional, and only a failure that carries a plugin cause is counted. Each
        // error code becomes a series of its own through the "code" label.
        if (setup.m_pMetrics != nullptr && failure.pluginCause()) {
            setup.m_pMetrics
                ->counter("zelhost_plugin_failures_total",
                          "objects a storage plugin refused, by its error code", {"code"})
                .series({std::to_string(failure.pluginCause()->m_nErrorCode)})
                .add();
        }
        // Thrown after the counting, so a refusal is recorded even though the request ends here.
        throw zelHttpErrorOf(failure);
    }
}

// The body's one object: the JSON form (its "id" may be left out: then it
// is the path's), or an XML document that holds exactly one object. Its
// identifier must be the path's.
veskx::CObj bodyObject(const CZelHttpRequest& request, const std::string& id) {
    veskx::CObj object;
    if (request.mediaType() == "application/json") {
        // Shared by the three places below that give up, so each reports the parser's message
        // together with the member it concerns.
        const auto refused = [](const CZelObjectJsonError& e) {
            return CZelHttpError(http::status::bad_request, 400, kZelResultInvalidArg, e.what(),
                                 e.member());
        };
        try {
            object = zelParseObjectJson(request.body(), "request body");
        } catch (const CZelObjectJsonError& e) {
            // The strict parse refuses nesting and repeated members before it
            // looks for the identifier: a body that failed only there is
            // small in depth and may take the path's identifier.
            if (e.member() != "id")
                throw refused(e);
            // The parser complained about the identifier, so the body is read again as plain JSON
            // to see whether "id" is missing or wrong. If it is present, the first error stands,
            // because the path must not replace what the client wrote.
            nlohmann::ordered_json withId = nlohmann::ordered_json::parse(request.body());
            if (withId.contains("id"))
                throw refused(e);
            // Passing through jsonText() gives an identifier that is not UTF-8 its base64 form,
            // the same form a client would have to write in the body.
            withId["id"] = nlohmann::ordered_json::parse(jsonText(id));
            try {
                // The completed text goes through the strict parser once more, so leaving out the
                // identifier does not skip any other check.
                object = zelParseObjectJson(withId.dump(), "request body");
            } catch (const CZelObjectJsonError& again) {
                throw refused(again);
            }
        }
    } else {
        // The PUT route lists JSON and XML as its body types, so whatever is not JSON is read as
        // XML here.
        std::vector<CZelObjectXmlEntry> entries;
        try {
            entries = CZelObjectXmlReader().readText(request.body(), "request body");
        } catch (const CZelObjectXmlError& e) {
            throw CZelHttpError(
                http::status::bad_request, 400, kZelResultInvalidArg, e.what(),
                "line " + std::to_string(e.line()) + ", column " + std::to_string(e.column()));
        }
        // Both an empty document and one with several objects are refused; front() below relies on
        // there being one.
        if (entries.size() != 1)
            throw CZelHttpError(
                http::status::bad_request,
                "the document must hold exactly one object, not " + std::to_string(entries.size()));
        object = std::move(entries.front().object);
    }
    // Covers both forms. Without it, a PUT to one path could store an object under another
    // identifier.
    if (object.getId() != id)
        throw CZelHttpError(http::status::bad_request,
                            "the object's identifier '" + zelSafeEcho(object.getId()) +
                                "' is not the path's '" + zelSafeEcho(id) + "'");
    return object;
}

void getObject(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
               CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    const std::string& id = request.pathParam("id");
    const std::optional<std::string> className = request.query("class");
    // XML is written by the service's get() into memory and sent only once that has succeeded, so
    // a failure can still be answered with its own status. JSON, the form used when Accept does
    // not ask for XML, takes the object itself and formats it here.
    if (wantsXml(request)) {
        CZelGetRequest get;
        get.m_ids = {id};
        get.m_className = className;
        get.m_eFormat = EZelObjectFormat::eXml;
        std::ostringstream out;
        CZelRequestObserver observer(request);
        serviceCall(setup,
                    [&] { setup.m_pService->get(settings, get, out, "the answer", observer); });
        response.send(http::status::ok, "application/xml", out.str());
        return;
    }
    const veskx::CObj object =
        serviceCall(setup, [&] { return setup.m_pService->getObject(settings, id, className); });
    response.sendJson(http::status::ok, zelObjectJsonText(object));
}

void putObject(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
               CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    const std::string& id = request.pathParam("id");
    // Comes before any service call, so a malformed body or a mismatched identifier never reaches
    // the store.
    const veskx::CObj object = bodyObject(request, id);
    std::ostringstream document;
    {
        // The service's put() takes a document, so the object is written out again as XML
        // whichever form the client sent. The writer must be finished, and its scope closed,
        // before the text is taken from the stream.
        CZelObjectXmlWriter writer(document, "request body");
        writer.writeObject(object);
        writer.finish();
    }
    const std::string text = document.str();
    CZelRequestObserver observer(request);
    const CZelPutResult result = serviceCall(setup, [&] {
        // Default options: the switches that importObjects reads from the query have no effect on
        // a single PUT.
        return setup.m_pService->put(settings, CZelPutSource::text(text, "request body"),
                                     CZelPutOptions{}, observer);
    });
    nlohmann::ordered_json answer;
    answer["id"] = nlohmann::ordered_json::parse(jsonText(id));
    answer["replaced"] = result.m_nReplaced != 0;
    // 200 when an object was replaced, 201 when a new one was created; the "replaced" member says
    // the same in the body.
    response.sendJson(result.m_nReplaced != 0 ? http::status::ok : http::status::created,
                      answer.dump(-1, ' ', true));
}

void deleteObject(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                  CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    const std::string& id = request.pathParam("id");
    // The count the service returns is sent as it is, with status 200. The optional class is
    // handed on along with the identifier.
    const std::size_t count = serviceCall(
        setup, [&] { return setup.m_pService->remove(settings, {id}, request.query("class")); });
    response.sendJson(http::status::ok, "{\"deleted\":" + std::to_string(count) + "}");
}

// POST /v1/delete: the identifiers of the form body (and of the query), in
// one transaction.
void deleteObjects(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                   CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    const std::vector<std::string> ids = namedIds(request);
    std::size_t count = 0;
    // With no identifier named, the service is not called and the answer is {"deleted":0}.
    if (!ids.empty()) {
        count = serviceCall(
            setup, [&] { return setup.m_pService->remove(settings, ids, request.query("class")); });
    }
    response.sendJson(http::status::ok, "{\"deleted\":" + std::to_string(count) + "}");
}

// GET /v1/count: how many objects the class and where conditions select.
void countObjects(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                  CZelHttpResponse& response) {
    // Takes the settings without pluginSettings(), so a plugin parameter has no effect on a count;
    // listObjects does the same.
    const CZelServiceSettings settings = settingsOf(setup, request);
    CZelObjectQuery query;
    query.m_className = request.query("class");
    addWhere(request, query);
    const std::uint64_t count =
        serviceCall(setup, [&] { return setup.m_pService->count(settings, query); });
    response.sendJson(http::status::ok, "{\"count\":" + std::to_string(count) + "}");
}

// limit=N: a whole number from 1 to kZelMaxPageLimit.
std::size_t pageLimit(const CZelHttpRequest& request) {
    const std::optional<std::string> text = request.query("limit");
    if (!text)
        return kZelDefaultPageLimit;
    std::size_t limit = 0;
    const char* end = text->data() + text->size();
    // The whole text must be digits: "50x" leaves stop before end, "-1" does not parse as
    // unsigned, and a number too large sets error. All of these are answered with 400, as is 0.
    const auto [stop, error] = std::from_chars(text->data(), end, limit);
    if (error != std::errc{} || stop != end || limit == 0 || limit > kZelMaxPageLimit)
        throw CZelHttpError(http::status::bad_request, "limit takes a whole number from 1 to " +
                                                           std::to_string(kZelMaxPageLimit) +
                                                           ", not '" + zelSafeEcho(*text) + "'");
    return limit;
}

void listObjects(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                 CZelHttpResponse& response) {
    const CZelServiceSettings settings = settingsOf(setup, request);
    CZelObjectQuery query;
    // Only two orders exist, and the cursor parameters checked below depend on which one is used.
    const std::string order = request.query("order").value_or("id");
    if (order != "id" && order != "class")
        throw CZelHttpError(http::status::bad_request,
                            "order takes id or class, not '" + zelSafeEcho(order) + "'");
    const bool byClass = order == "class";
    query.m_order = byClass ? EZelObjectOrder::eByClass : EZelObjectOrder::eById;
    query.m_className = request.query("class");
    query.m_afterId = request.query("after");
    query.m_idPrefix = request.query("prefix");
    query.m_afterClassName = request.query("after_class");
    // A class cursor means nothing when the pages are ordered by identifier, so it is refused
    // rather than ignored.
    if (query.m_afterClassName && !byClass)
        throw CZelHttpError(http::status::bad_request, "after_class needs order=class");
    // In class order a position is a class and an identifier together. The identifier alone is
    // enough only when the class filter already fixes the class.
    if (byClass && query.m_afterId && !query.m_afterClassName && !query.m_className)
        throw CZelHttpError(http::status::bad_request,
                            "in class order, after needs after_class (or class)");
    addWhere(request, query);
    const std::size_t limit = pageLimit(request);
    // count=1: the answer also tells how many objects the filters match in
    // all, whatever the page.
    const std::optional<std::string> count = request.query("count");
    if (count && *count != "0" && *count != "1")
        throw CZelHttpError(http::status::bad_request,
                            "count takes 0 or 1, not '" + zelSafeEcho(*count) + "'");
    // One more than the page tells whether another page follows.
    query.m_nLimit = limit + 1;
    // The inner catch has to sit inside the lambda: serviceCall would otherwise have turned the
    // error into an HTTP error before its kind could be looked at. Other kinds are rethrown for
    // serviceCall to translate.
    std::vector<CZelObjectSummary> page = serviceCall(setup, [&] {
        try {
            return setup.m_pService->listPage(settings, query);
        } catch (const CZelServiceError& e) {
            // No database yet: no objects.
            if (e.kind() == EZelServiceFailure::eNotFound)
                return std::vector<CZelObjectSummary>{};
            throw;
        }
    });
    // With limit=2 the query asks for 3. If 3 come back, the third is dropped and "next" is the
    // identifier of the second, which the client sends as after; if 2 or fewer come, "next" is
    // null.
    const bool more = page.size() > limit;
    if (more)
        page.resize(limit);
    std::string body = "{\"objects\":[";
    const char* separator = "";
    for (const CZelObjectSummary& summary : page) {
        body += separator;
        body += "{\"id\":" + jsonText(summary.m_id) +
                ",\"class\":" + jsonText(summary.m_className) +
                ",\"attributes\":" + std::to_string(summary.m_nAttributes) + "}";
        separator = ",";
    }
    body += "],\"next\":";
    body += more ? jsonText(page.back().m_id) : std::string("null");
    if (count == "1") {
        // The cursor is cleared so that the total is the same on each page, while the class,
        // prefix and where filters stay. This is a second service call, so a change made between
        // the two can make the total disagree with the page.
        CZelObjectQuery all = query;
        all.m_afterId.reset();
        all.m_afterClassName.reset();
        all.m_nLimit = 0;
        const std::uint64_t total = serviceCall(setup, [&] {
            try {
                return setup.m_pService->count(settings, all);
            } catch (const CZelServiceError& e) {
                // The same rule as for the page: without a database the total is 0, not an error.
                if (e.kind() == EZelServiceFailure::eNotFound)
                    return std::uint64_t{0};
                throw;
            }
        });
        body += ",\"count\":" + std::to_string(total);
    }
    if (byClass) {
        // Present only in class order. The client sends it as after_class, with "next" as after,
        // to get the following page.
        body += ",\"next_class\":";
        body += more ? jsonText(page.back().m_className) : std::string("null");
    }
    body += "}";
    response.sendJson(http::status::ok, std::move(body));
}

// An output that keeps the first kZelChunkSize bytes and begins the
// response's stream only when more come: a call that fails before then is
// still answered with its error, and a long document is streamed in
// constant memory.
class CZelDeferredStreamBuffer : public std::streambuf {
  public:
    CZelDeferredStreamBuffer(CZelHttpResponse& response, std::string contentType)
        : m_response(response), m_contentType(std::move(contentType)) {}

    // Sends what is held (whole when the stream never began) and ends the answer.
    bool finish() {
        // A short answer goes out whole with send(), a streamed one is flushed and closed. The
        // held bytes are moved away, so this is to be called once. The destructor does not call
        // it: when the service throws, exportObjects never gets here and the held bytes are
        // dropped.
        if (m_pStream == nullptr)
            return m_response.send(http::status::ok, m_contentType, std::move(m_held));
        m_pStream->flush();
        return m_response.finish();
    }

  protected:
    // No put area is ever set, so single characters written to the stream arrive here one by one
    // and are passed to xsputn(). An eof argument carries no character and is reported as success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (m_pStream == nullptr) {
            // The bytes are added before the size is tested, so the write that crosses the limit
            // goes out behind the earlier ones in the right order. Exactly kZelChunkSize bytes are
            // still held; one more begins the stream.
            m_held.append(bytes, static_cast<std::size_t>(count));
            if (m_held.size() <= CZelHttpResponse::kZelChunkSize)
                return count;
            // From here on the 200 status is chosen, so a later failure of the service can no
            // longer be answered with an error status.
            m_pStream = &m_response.beginStream(http::status::ok, m_contentType);
            m_pStream->write(m_held.data(), static_cast<std::streamsize>(m_held.size()));
            // clear() alone would keep the capacity; shrink_to_fit() asks for the memory back,
            // since the buffer is not used again.
            m_held.clear();
            m_held.shrink_to_fit();
        } else {
            m_pStream->write(bytes, count);
        }
        // Returning less than count makes the std::ostream on top set its bad state, which is how
        // a lost connection becomes visible to the code that writes.
        return *m_pStream ? count : 0;
    }
    // A flush before the stream has begun reports success and sends nothing, so a writer that
    // flushes early does not commit the response.
    int sync() override {
        if (m_pStream != nullptr)
            m_pStream->flush();
        return m_pStream == nullptr || *m_pStream ? 0 : -1;
    }

  private:
    CZelHttpResponse& m_response;
    std::string m_contentType;
    std::string m_held;
    // Null until the stream begins, which is the test each method uses to tell held from streamed
    // output. It points at the stream the response hands out and is not owned here.
    std::ostream* m_pStream = nullptr;
};

void exportObjects(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                   CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    CZelGetRequest get;
    get.m_className = request.query("class");
    get.m_ids = namedIds(request);
    get.m_bNamedOnly = querySwitch(request, "named_only");
    const std::string_view accept = request.header("Accept");
    const bool xml = !(accept.find("application/json") != std::string::npos && !wantsXml(request));
    const bool tsv = !wantsXml(request) && accept.find("application/json") == std::string::npos &&
                     accept.find("text/tab-separated-values") != std::string::npos;
    get.m_eFormat =
        tsv ? EZelObjectFormat::eTsv : (xml ? EZelObjectFormat::eXml : EZelObjectFormat::eJson);
    // Takes the content type now but sends nothing yet, so errors raised by the service early on
    // still get their own status.
    CZelDeferredStreamBuffer buffer(response, tsv ? "text/tab-separated-values"
                                                  : (xml ? "application/xml" : "application/json"));
    std::ostream out(&buffer);
    CZelRequestObserver observer(request);
    serviceCall(setup, [&] { setup.m_pService->get(settings, get, out, "the answer", observer); });
    // Reached only when get() returned normally; without this call a short document would never be
    // sent.
    buffer.finish();
}

void importObjects(const CZelObjectRoutesSetup& setup, const CZelHttpRequest& request,
                   CZelHttpResponse& response) {
    const CZelServiceSettings settings = pluginSettings(setup, request);
    CZelPutOptions options;
    // All switches and the name are checked before put() is called, so a mistyped parameter is
    // refused before anything is stored.
    options.m_bKeepGoing = querySwitch(request, "keep_going");
    options.m_bNoReplace = querySwitch(request, "no_replace");
    options.m_bDryRun = querySwitch(request, "dry_run");
    options.m_bAcknowledge = querySwitch(request, "acknowledge");
    // The document's name in messages: the client's name of its file.
    const std::string name = request.query("name").value_or("request body");
    if (name.empty() || name.size() > 4096)
        throw CZelHttpError(http::status::bad_request, "name takes 1 to 4096 bytes");
    CZelRequestObserver observer(request);
    // The body is handed over as it came, without the rewriting that putObject does, and the
    // service reports on its objects through the observer.
    const CZelPutResult result = serviceCall(setup, [&] {
        return setup.m_pService->put(settings, CZelPutSource::text(request.body(), name), options,
                                     observer);
    });
    nlohmann::ordered_json answer;
    answer["stored"] = result.m_nStored;
    answer["replaced"] = result.m_nReplaced;
    answer["failed"] = result.m_nFailed;
    // Set to an array explicitly, so that an import without failures shows [] instead of null.
    answer["failures"] = nlohmann::ordered_json::array();
    for (const std::string& failure : observer.failures())
        answer["failures"].push_back(zelSafeMessage(failure));
    // The member appears only when it was asked for; otherwise the labels the observer gathered
    // are left out.
    if (options.m_bAcknowledge) {
        answer["stored_objects"] = nlohmann::ordered_json::array();
        for (const std::string& label : observer.stored())
            answer["stored_objects"].push_back(zelSafeMessage(label));
    }
    // Appears only when true, so clients must read its absence as false.
    if (result.m_bDatabaseRemoved)
        answer["database_removed"] = true;
    // The status is 200 even when some objects failed, as can happen with keep_going; a client has
    // to look at "failed".
    response.sendJson(http::status::ok, answer.dump(-1, ' ', true));
}

// A parameter that takes one value given twice is ambiguous: refused
// rather than one of its values chosen.
void refuseRepeatedParameters(const CZelHttpRequest& request) {
    // id and where are left out because they may be given many times: namedIds() and addWhere()
    // gather each of them.
    for (const char* name : {"class", "plugin", "after", "limit", "keep_going"}) {
        std::size_t count = 0;
        for (const auto& each : request.queryParams())
            count += each.first == name ? 1 : 0;
        if (count > 1)
            throw CZelHttpError(http::status::bad_request,
                                std::string(name) + " is given " + std::to_string(count) +
                                    " times; it takes one value",
                                std::string("parameter ") + name);
    }
}

CZelRoute route(http::verb method, std::string pattern, EZelAccess access,
                std::vector<std::string> bodyTypes, const CZelSetup& setup,
                void (*handler)(const CZelObjectRoutesSetup&, const CZelHttpRequest&,
                                CZelHttpResponse&)) {
    CZelRoute made;
    made.m_method = method;
    made.m_pattern = std::move(pattern);
    made.m_access = access;
    made.m_bodyTypes = std::move(bodyTypes);
    made.m_bRefuseDotsAndNul = true;
    // The lambda holds a copy of the shared pointer, so the setup lives as long as the route does.
    // The handler is a plain function pointer and keeps no state.
    made.m_handler = [setup, handler](const CZelHttpRequest& request, CZelHttpResponse& response) {
        // Runs before the handler, so handlers can read these parameters with query() without
        // asking which of two values they got.
        refuseRepeatedParameters(request);
        handler(*setup, request, response);
    };
    return made;
}

}  // namespace

void addZelObjectRoutes(CZelRouteTable& routes,
                        const std::shared_ptr<const CZelObjectRoutesSetup>& setup) {
    // Only the single-object PUT takes JSON; bodyObject() must be able to read each type listed
    // here.
    const std::vector<std::string> objectTypes = {"application/json", "application/xml",
                                                  "text/xml"};
    routes.add(route(http::verb::get, "/v1/objects/{id}", EZelAccess::read, {}, setup, &getObject));
    routes.add(route(http::verb::put, "/v1/objects/{id}", EZelAccess::write, objectTypes, setup,
                     &putObject));
    routes.add(route(http::verb::delete_, "/v1/objects/{id}", EZelAccess::write, {}, setup,
                     &deleteObject));
    routes.add(route(http::verb::get, "/v1/objects", EZelAccess::read, {}, setup, &listObjects));
    routes.add(route(http::verb::get, "/v1/export", EZelAccess::read, {}, setup, &exportObjects));
    // Needs only read access although it is a POST: it runs the same handler as the GET, with the
    // identifiers coming from the form body as well as the query.
    routes.add(route(http::verb::post, "/v1/export", EZelAccess::read,
                     {"application/x-www-form-urlencoded"}, setup, &exportObjects));
    // The same form of identifier list as for export, but it changes the store and so needs write
    // access.
    routes.add(route(http::verb::post, "/v1/delete", EZelAccess::write,
                     {"application/x-www-form-urlencoded"}, setup, &deleteObjects));
    routes.add(route(http::verb::get, "/v1/count", EZelAccess::read, {}, setup, &countObjects));
    // Takes XML only, because importObjects passes the body to the service without converting it.
    routes.add(route(http::verb::post, "/v1/import", EZelAccess::write,
                     {"application/xml", "text/xml"}, setup, &importObjects));
}

}  // namespace nxzel::host
