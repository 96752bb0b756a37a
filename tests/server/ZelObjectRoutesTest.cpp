// zelhost serve's object routes end to end: a database seeded with the example objects, read,
// stored, deleted, paged, exported and imported over the Unix socket and over 127.0.0.1 with
// tokens.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "ZelServeTestSupport.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using CZelHeaders = std::vector<std::pair<std::string, std::string>>;

// A server on a database seeded with examples/objects.xml (a SQLite file,
// or a database of the tests' PostgreSQL cluster), with a Unix socket and a
// TCP door that takes a write token and a read token.
class ZelObjectRoutesTest : public CZelServerTest,
                            public ::testing::WithParamInterface<EZelDatabaseEngine> {
  protected:
    // The steps build on one another: the database is filled and both token files are named before
    // the server that takes them starts. A failed ASSERT here ends SetUp at once, and GoogleTest
    // then skips the test body but still runs TearDown.
    void SetUp() override {
        if (GetParam() == EZelDatabaseEngine::ePostgresql)
            ZEL_NEED_POSTGRES();
        m_database = zelDatabaseLocation(GetParam(), m_scratch, "objects.db");
        ASSERT_FALSE(m_database.empty());
        const CZelProcessResult seeded =
            zelhost({"--db", m_database, "put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml"});
        ASSERT_EQ(seeded.m_nExitCode, 0) << seeded.m_stderr;
        m_writeToken = makeToken("write");
        m_readToken = makeToken("read");
        m_socket = m_scratch.file("run/zelhost.sock");
        // Port 0 lets the system pick a free port, so runs side by side do not collide; tcpDoor
        // later asks the process which port it got. The closing 2 matches the two --listen
        // options, as does the 2 given to ready, so a change to the number of doors has to change
        // all three places.
        m_server = serve({"--db", m_database, "--listen", "unix:" + m_socket, "--listen",
                          "127.0.0.1:0", "--token-file", m_scratch.file("write"),
                          "--read-token-file", m_scratch.file("read"), "--workers", "4"},
                         2);
        ASSERT_TRUE(m_server->ready(2)) << m_server->standardError();
    }
    // m_server is still null when SetUp failed before serve, hence the check. Stopping with
    // SIGTERM must give exit code 0, so each test on this fixture also checks the server's
    // shutdown after its own requests.
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
        }
    }

    CZelDoor socketDoor() const { return unixDoor(m_socket); }
    CZelDoor tcp() const { return tcpDoor(m_server->port()); }
    // Only requests over TCP carry one of these headers. Those over the Unix socket go without a
    // token, and the tests expect their puts, deletes and imports to be accepted.
    CZelHeaders writeAuth() const { return {{"Authorization", "Bearer " + m_writeToken}}; }
    CZelHeaders readAuth() const { return {{"Authorization", "Bearer " + m_readToken}}; }

    // Goes over the Unix socket and adds no Authorization header of its own. The target is used as
    // given, so callers percent-encode whatever needs it.
    CZelHttpAnswer request(http::verb method, const std::string& target, CZelHeaders headers = {},
                           const std::string& body = {}) const {
        return zelHttpRequest(socketDoor(), method, target, std::move(headers), body);
    }
    // The id is pasted into the path unchanged and must already be percent-encoded.
    CZelHttpAnswer putJson(const std::string& id, const std::string& body) const {
        return request(http::verb::put, "/v1/objects/" + id, {{"Content-Type", "application/json"}},
                       body);
    }
    // How many objects the database holds, as zelhost count says.
    std::string storedCount() {
        // Counts through a separate zelhost process on the same database, so the figure does not
        // depend on the server under test. The output comes back as raw text, which is enough to
        // compare two counts with each other.
        const CZelProcessResult run = zelhost({"--db", m_database, "count"});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return run.m_stdout;
    }

    // The same location goes to the server and to each zelhost command, which is what lets a test
    // write through one and check through the other.
    std::string m_database;
    std::string m_writeToken;
    std::string m_readToken;
    std::string m_socket;
    std::unique_ptr<CZelServedProcess> m_server;
};

// The command line is the reference: for each pair of door and plugin, the object is first read
// with zelhost get and then over HTTP, and the two must agree. JSON is compared after parsing, so
// spacing and key order do not matter, while XML must match byte for byte.
TEST_P(ZelObjectRoutesTest, OneObjectReadsAsGetPrintsItOnBothDoorsAndThroughBothPlugins) {
    for (const auto& [name, door, auth] :
         std::vector<std::tuple<std::string, CZelDoor, CZelHeaders>>{
             {"unix", socketDoor(), {}}, {"tcp, read token", tcp(), readAuth()}}) {
        for (const std::string plugin : {"fastpass", "subset"}) {
            SCOPED_TRACE(name + ", " + plugin);
            const CZelProcessResult xml =
                zelhost({"--db", m_database, "get", "--plugin", plugin, "router-01"});
            ASSERT_EQ(xml.m_nExitCode, 0) << xml.m_stderr;
            const CZelProcessResult json = zelhost(
                {"--db", m_database, "get", "--plugin", plugin, "--format", "json", "router-01"});
            ASSERT_EQ(json.m_nExitCode, 0) << json.m_stderr;
            const std::string target = "/v1/objects/router-01?plugin=" + plugin;
            const CZelHttpAnswer asJson = zelHttpRequest(door, http::verb::get, target, auth);
            EXPECT_EQ(asJson.m_nStatus, 200) << asJson.m_body;
            EXPECT_EQ(asJson.header("Content-Type"), "application/json");
            // get --format json writes an array of the same objects.
            EXPECT_EQ(jsonOf("[" + asJson.m_body + "]"), jsonOf(json.m_stdout));
            // The loop's auth is const and serves both plugins, so the Accept header is added to a
            // copy. Without that header the same target has just answered JSON.
            CZelHeaders askXml = auth;
            askXml.emplace_back("Accept", "application/xml");
            const CZelHttpAnswer asXml = zelHttpRequest(door, http::verb::get, target, askXml);
            EXPECT_EQ(asXml.m_nStatus, 200) << asXml.m_body;
            EXPECT_EQ(asXml.header("Content-Type"), "application/xml");
            EXPECT_EQ(asXml.m_body, xml.m_stdout);
        }
    }
}

// Follows one identifier through its whole life: created with 201, replaced with 200, deleted,
// then gone for get and delete alike. The steps depend on their order, since each status tells
// what the step before left behind.
TEST_P(ZelObjectRoutesTest, PutReplaceAndDeleteOneObjectWithAnyBytesInItsIdentifier) {
    // An identifier with a slash, a space, a percent sign and bytes that are not UTF-8.
    const std::string id = "r/9 100%\xff";
    // The same nine bytes as id, percent-encoded: the slash becomes %2F so that it does not split
    // the path, the space %20, the percent sign itself %25 and the last byte %FF. A change to one
    // of the two strings needs the same change in the other and in the base64 text below.
    const std::string path = "r%2F9%20100%25%FF";
    CZelHttpAnswer answer =
        putJson(path, R"({"class":"Router","attributes":[{"name":"name","value":"first"}]})");
    EXPECT_EQ(answer.m_nStatus, 201) << answer.m_body;
    EXPECT_EQ(jsonOf(answer.m_body)["replaced"], false);
    answer = request(http::verb::get, "/v1/objects/" + path);
    ASSERT_EQ(answer.m_nStatus, 200) << answer.m_body;
    nlohmann::json read = jsonOf(answer.m_body);
    // A JSON string cannot hold the byte 0xFF, so the identifier comes back as an object with a
    // base64 member. Nine bytes make twelve base64 characters without padding: "r/9" gives ci85, "
    // 10" gives IDEw, and "0%" with 0xFF gives MCX/.
    EXPECT_EQ(read["id"], nlohmann::json({{"base64", "ci85IDEwMCX/"}}));
    EXPECT_EQ(read["attributes"][0]["value"], "first");

    // The XML form replaces it.
    const std::string document =
        "<objects><object class=\"Router\"><meta name=\"id\" encoding=\"base64\">ci85IDEwMCX/"
        "</meta><field name=\"name\">second</field></object></objects>";
    // The document names its own identifier, in base64, and it is the one in the path. A put whose
    // body names another identifier is refused with 400, as the table of refusals in the next test
    // shows for JSON.
    answer = request(http::verb::put, "/v1/objects/" + path, {{"Content-Type", "application/xml"}},
                     document);
    EXPECT_EQ(answer.m_nStatus, 200) << answer.m_body;
    EXPECT_EQ(jsonOf(answer.m_body)["replaced"], true);
    // Reads the field with the command line, passing the raw bytes of id as an argument. This
    // shows that the path was decoded to exactly those bytes before storing, which a read through
    // the same route could not tell.
    const CZelProcessResult field = zelhost({"--db", m_database, "get", "--field", "name", id});
    EXPECT_EQ(field.m_stdout, "second\n") << field.m_stderr;

    answer = request(http::verb::delete_, "/v1/objects/" + path);
    EXPECT_EQ(answer.m_nStatus, 200) << answer.m_body;
    EXPECT_EQ(jsonOf(answer.m_body)["deleted"], 1);
    // Once the object is gone, a second delete is an error like a get, not a silent success with a
    // count of 0.
    for (const http::verb method : {http::verb::get, http::verb::delete_}) {
        SCOPED_TRACE(std::string(http::to_string(method)));
        answer = request(method, "/v1/objects/" + path);
        EXPECT_EQ(answer.m_nStatus, 404) << answer.m_body;
        EXPECT_EQ(jsonOf(answer.m_body)["error"]["code"], 2303) << answer.m_body;
    }
}

// Runs a table of bad requests against one server and checks status, code and the shape of the
// error body for each. The count taken first is compared again at the end, after the whole table,
// so a refusal that still stored or removed something would show there.
TEST_P(ZelObjectRoutesTest, RefusedRequestsAnswerTheirStatusAndCodeAndChangeNothing) {
    const std::string before = storedCount();
    const std::string router = R"({"class":"Router","attributes":[{"name":"name","value":"x"}]})";
    // The code is the error number inside the JSON body, apart from the HTTP status. In this table
    // a 404 carries 2303 and a 422 carries 2306, while the 400, 403 and 415 rows repeat the status
    // as the code.
    struct Row {
        const char* name;
        http::verb method;
        std::string target;
        CZelHeaders headers;
        std::string body;
        bool overTcpWithReadToken;
        int status;
        long code;
    };
    const CZelHeaders json = {{"Content-Type", "application/json"}};
    const CZelHeaders xml = {{"Content-Type", "application/xml"}};
    // Rows sit next to the limits they probe: limit=0 and limit=10001 lie just outside the
    // accepted range, whose upper end of 10000 the paging test uses. %3Dup decodes to "=up", a
    // condition with nothing before the equals sign, and %2E%2E to two dots. The rows with the
    // read token are otherwise plausible writes, so that the 403 comes from the token and not from
    // the request.
    const std::vector<Row> rows = {
        {"unknown identifier", http::verb::get, "/v1/objects/nope", {}, "", false, 404, 2303},
        {"unknown identifier, delete",
         http::verb::delete_,
         "/v1/objects/nope",
         {},
         "",
         false,
         404,
         2303},
        {"of another class",
         http::verb::get,
         "/v1/objects/router-01?class=User",
         {},
         "",
         false,
         404,
         2303},
        {"unknown class", http::verb::put, "/v1/objects/g1", json, R"({"class":"Gateway"})", false,
         422, 2306},
        {"bad JSON", http::verb::put, "/v1/objects/g1", json, R"({"class":)", false, 400, 400},
        {"JSON of wrong types", http::verb::put, "/v1/objects/g1", json,
         R"({"class":"Router","attributes":[{"name":"name","value":7}]})", false, 400, 400},
        {"identifier not the path's", http::verb::put, "/v1/objects/g1", json,
         R"({"class":"Router","id":"g2"})", false, 400, 400},
        {"two objects in one put", http::verb::put, "/v1/objects/g1", xml,
         "<objects><object class=\"Router\"><meta name=\"id\">g1</meta></object><object "
         "class=\"Router\"><meta name=\"id\">g2</meta></object></objects>",
         false, 400, 400},
        {"hostile XML", http::verb::put, "/v1/objects/g1", xml,
         "<!DOCTYPE objects [<!ENTITY e SYSTEM \"/etc/passwd\">]><objects/>", false, 400, 400},
        {"wrong content type",
         http::verb::put,
         "/v1/objects/g1",
         {{"Content-Type", "text/plain"}},
         router,
         false,
         415,
         415},
        {"read token on a put", http::verb::put, "/v1/objects/g1", json, router, true, 403, 403},
        {"read token on a delete",
         http::verb::delete_,
         "/v1/objects/router-01",
         {},
         "",
         true,
         403,
         403},
        {"read token on an import", http::verb::post, "/v1/import", xml, "<objects/>", true, 403,
         403},
        {"NUL in an identifier", http::verb::get, "/v1/objects/a%00b", {}, "", false, 400, 400},
        {"NUL in an identifier, put", http::verb::put, "/v1/objects/a%00b", json, router, false,
         400, 400},
        {"dot dot as an identifier",
         http::verb::delete_,
         "/v1/objects/%2E%2E",
         {},
         "",
         false,
         400,
         400},
        {"unknown plugin",
         http::verb::get,
         "/v1/objects/router-01?plugin=other",
         {},
         "",
         false,
         400,
         400},
        {"limit 0", http::verb::get, "/v1/objects?limit=0", {}, "", false, 400, 400},
        {"limit over 10000", http::verb::get, "/v1/objects?limit=10001", {}, "", false, 400, 400},
        {"limit not a number", http::verb::get, "/v1/objects?limit=1x", {}, "", false, 400, 400},
        {"where without a name",
         http::verb::get,
         "/v1/objects?where=%3Dup",
         {},
         "",
         false,
         400,
         400},
        {"keep_going not 0 or 1", http::verb::post, "/v1/import?keep_going=yes", xml, "<objects/>",
         false, 400, 400},
        {"import not XML", http::verb::post, "/v1/import", xml, "<objects><object", false, 400,
         400},
        {"import of an unknown class", http::verb::post, "/v1/import", xml,
         "<objects><object class=\"Router\"><meta name=\"id\">n1</meta></object><object "
         "class=\"Gateway\"><meta name=\"id\">n2</meta></object></objects>",
         false, 422, 2306},
        {"import as JSON", http::verb::post, "/v1/import", json, "[]", false, 415, 415},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CZelHeaders headers = row.headers;
        // The token is added only to the rows that go over TCP, in step with the choice of door
        // below. The other rows reach the socket without one.
        if (row.overTcpWithReadToken)
            headers.emplace_back("Authorization", "Bearer " + m_readToken);
        const CZelHttpAnswer answer =
            zelHttpRequest(row.overTcpWithReadToken ? tcp() : socketDoor(), row.method, row.target,
                           headers, row.body);
        EXPECT_EQ(answer.m_nStatus, row.status) << answer.m_body;
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        const nlohmann::json body = jsonOf(answer.m_body);
        // This has to be fatal: body is const, and nlohmann's operator[] on a const object must
        // not be given a missing key. The checks after it all index into "error".
        ASSERT_TRUE(body.contains("error")) << answer.m_body;
        EXPECT_EQ(body["error"]["code"], row.code) << answer.m_body;
        EXPECT_TRUE(body["error"]["result"].is_string());
        EXPECT_FALSE(body["error"]["text"].get<std::string>().empty());
        EXPECT_TRUE(body["error"]["details"].is_string());
    }
    // A document's fault names its place.
    const CZelHttpAnswer broken =
        request(http::verb::post, "/v1/import", xml, "<objects>\n<object class=\"Router\">\n</x>");
    EXPECT_THAT(jsonOf(broken.m_body)["error"]["details"].get<std::string>(),
                HasSubstr("line 3, column"));
    EXPECT_EQ(storedCount(), before);
    // Each refusal of a plugin is counted by its code.
    EXPECT_THAT(request(http::verb::get, "/metrics").m_body,
                HasSubstr("zelhost_plugin_failures_total{code=\"2303\"} "));
    // The refused import held a good object n1 ahead of the one with the unknown class. Finding no
    // n1 shows that an import without keep_going stores all of its objects or none, even those
    // read before the fault.
    EXPECT_EQ(request(http::verb::get, "/v1/objects/n1").m_nStatus, 404);
}

// Walks each listing page by page with the cursor the server hands out, and takes the expected
// total from zelhost count with the same filters. The limits differ from row to row so that page
// ends fall in different places, down to one object per page.
TEST_P(ZelObjectRoutesTest, PagesWalkEveryObjectOnceInIdentifierOrderWithClassAndWhere) {
    // The query and countArgs must express the same filter, one for the URL and one for the
    // command line. In the query the equals sign inside a condition is written %3D, so
    // where=role%3Dadmin matches --where role=admin.
    struct Row {
        std::string query;
        std::vector<std::string> countArgs;
        std::size_t limit;
    };
    const std::vector<Row> rows = {
        {"", {}, 7},
        {"&class=Interface", {"--class", "Interface"}, 13},
        {"&class=Interface&where=status%3Dup&where=status%3Ddown",
         {"--class", "Interface", "--where", "status=up", "--where", "status=down"},
         10000},
        {"&where=role%3Dadmin", {"--where", "role=admin"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        std::vector<std::string> args = {"--db", m_database, "count"};
        args.insert(args.end(), row.countArgs.begin(), row.countArgs.end());
        const CZelProcessResult counted = zelhost(args);
        ASSERT_EQ(counted.m_nExitCode, 0) << counted.m_stderr;
        const std::size_t expected = std::stoul(counted.m_stdout);
        // With an expected count of zero an empty listing would pass all the checks below, so each
        // filter has to match something in the example objects.
        ASSERT_GT(expected, 0u);
        std::vector<std::string> ids;
        std::string after;
        // The bound stops the walk if the cursor never comes to an end. The 290 example objects at
        // 7 a page need 42 pages, well under 400; a much larger example or a smaller limit for the
        // unfiltered row could reach it, and the size check would then fail.
        for (int page = 0; page < 400; ++page) {
            // The cursor is put into the query without encoding, which works for identifiers that
            // hold no reserved characters. The first request leaves after out and starts at the
            // beginning.
            const std::string target = "/v1/objects?limit=" + std::to_string(row.limit) +
                                       row.query + (after.empty() ? "" : "&after=" + after);
            const CZelHttpAnswer answer = request(http::verb::get, target);
            ASSERT_EQ(answer.m_nStatus, 200) << answer.m_body;
            const nlohmann::json body = jsonOf(answer.m_body);
            EXPECT_LE(body["objects"].size(), row.limit);
            for (const nlohmann::json& summary : body["objects"]) {
                // The conversion to std::string throws if the id is not a JSON string, as for an
                // identifier given in base64. This walk therefore suits identifiers that are valid
                // text.
                ids.push_back(summary["id"]);
                EXPECT_TRUE(summary["class"].is_string());
                EXPECT_TRUE(summary["attributes"].is_number());
            }
            if (body["next"].is_null())
                break;
            // The cursor is the last identifier already seen, and the next page starts behind it.
            // If that object were included again, it would appear twice and the check for
            // duplicates below would fail.
            EXPECT_EQ(body["next"], ids.back());
            after = body["next"].get<std::string>();
        }
        // The three checks belong together: the size finds missing objects, the sort order finds
        // pages that overlap or jump back, and the set finds duplicates, which is_sorted lets pass
        // because equal neighbours count as sorted. std::string compares byte by byte, so the
        // server's order must be byte order on each engine.
        EXPECT_EQ(ids.size(), expected);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    }
    // The default page is 100 objects.
    const nlohmann::json page = jsonOf(request(http::verb::get, "/v1/objects").m_body);
    EXPECT_EQ(page["objects"].size(), 100u);
}

// prefix= keeps the identifiers that begin with it (bytes, no pattern), in
// pages like any filter; count=1 tells on each page how many match in all.
TEST_P(ZelObjectRoutesTest, PagesByIdentifierPrefixCountingAllThatMatch) {
    // The reference list comes from a single page with a limit of 1000, which has to be large
    // enough for the whole example. Expecting more than 100 shows that the request really went
    // past the default page.
    std::vector<std::string> all;
    const nlohmann::json listed = jsonOf(request(http::verb::get, "/v1/objects?limit=1000").m_body);
    for (const nlohmann::json& summary : listed["objects"])
        all.push_back(summary["id"]);
    ASSERT_GT(all.size(), 100u);
    // The expected list is worked out from prefix and className, so they must say the same as
    // query. The row with router-0 and class User asks for a combination no identifier fits, which
    // gives a count of 0 and no next page. %25 decodes to a percent sign, which would match
    // everything if the prefix were used as an SQL LIKE pattern.
    const struct {
        std::string query;
        std::string prefix;
        std::string className;
    } rows[] = {
        {"&prefix=router-0", "router-0", ""},
        {"&prefix=if-router-01-&class=Interface", "if-router-01-", "Interface"},
        {"&prefix=router-0&class=User", "router-0", "User"},
        {"&prefix=%25", "%", ""},
        {"&prefix=", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        std::vector<std::string> expected;
        for (const std::string& id : all) {
            // The class is judged here by how the example identifiers begin: "user" for User and
            // "if" for Interface. A row with another class needs its own case, since anything but
            // User is taken as "if".
            if (id.starts_with(row.prefix) &&
                (row.className.empty() || id.starts_with(row.className == "User" ? "user" : "if")))
                expected.push_back(id);
        }
        std::vector<std::string> ids;
        std::string after;
        for (int page = 0; page < 400; ++page) {
            const CZelHttpAnswer answer =
                request(http::verb::get, "/v1/objects?limit=4&count=1" + row.query +
                                             (after.empty() ? "" : "&after=" + after));
            ASSERT_EQ(answer.m_nStatus, 200) << answer.m_body;
            const nlohmann::json body = jsonOf(answer.m_body);
            // The count covers all matches, not the page and not what is left after the cursor.
            // With 10 matches and a limit of 4, the three pages would hold 4, 4 and 2 objects and
            // each would say 10.
            EXPECT_EQ(body["count"], expected.size());
            for (const nlohmann::json& summary : body["objects"])
                ids.push_back(summary["id"]);
            if (body["next"].is_null())
                break;
            after = body["next"].get<std::string>();
        }
        // Compares order as well as content, because expected keeps the order of the full listing.
        EXPECT_EQ(ids, expected);
    }
    // Without count=1 the answer is as it was; any other value is refused.
    EXPECT_FALSE(jsonOf(request(http::verb::get, "/v1/objects?limit=1").m_body).contains("count"));
    const CZelHttpAnswer wrong = request(http::verb::get, "/v1/objects?count=yes");
    EXPECT_EQ(wrong.m_nStatus, 400);
    EXPECT_THAT(wrong.m_body, HasSubstr("count takes 0 or 1"));
}

// The export must equal the output of zelhost get byte for byte, in both formats. The import half
// then changes the database, so it comes after the comparisons with the seeded objects.
TEST_P(ZelObjectRoutesTest, ExportStreamsTheDocumentGetWritesAndImportStoresOne) {
    for (const auto& [accept, format] : std::vector<std::pair<std::string, std::string>>{
             {"", "xml"}, {"application/xml", "xml"}, {"application/json", "json"}}) {
        SCOPED_TRACE(format + " for '" + accept + "'");
        const CZelProcessResult got = zelhost({"--db", m_database, "get", "--format", format});
        ASSERT_EQ(got.m_nExitCode, 0) << got.m_stderr;
        CZelHeaders headers;
        if (!accept.empty())
            headers.emplace_back("Accept", accept);
        const CZelHttpAnswer answer = request(http::verb::get, "/v1/export", headers);
        EXPECT_EQ(answer.m_nStatus, 200);
        // The example objects' XML is longer than one chunk: it is streamed.
        EXPECT_EQ(answer.m_bChunked, format == "xml");
        EXPECT_EQ(answer.m_body, got.m_stdout);
    }
    const CZelProcessResult users = zelhost({"--db", m_database, "get", "--class", "User"});
    const CZelHttpAnswer small = request(http::verb::get, "/v1/export?class=User");
    EXPECT_EQ(small.m_body, users.m_stdout);

    // The exported document imported again replaces every object.
    const CZelHttpAnswer all = request(http::verb::get, "/v1/export");
    const CZelHttpAnswer imported =
        request(http::verb::post, "/v1/import", {{"Content-Type", "application/xml"}}, all.m_body);
    ASSERT_EQ(imported.m_nStatus, 200) << imported.m_body;
    const nlohmann::json result = jsonOf(imported.m_body);
    // An object that replaces another counts as stored and as replaced, so both figures are 290,
    // the number of example objects. A change to objects.xml that adds or removes objects has to
    // change them here.
    EXPECT_EQ(result["stored"], 290);
    EXPECT_EQ(result["replaced"], 290);
    EXPECT_EQ(result["failed"], 0);

    // Keep going: the good objects are stored, the refused one is told.
    const std::string mixed =
        "<objects><object class=\"Router\"><meta name=\"id\">k1</meta></object><object "
        "class=\"Gateway\"><meta name=\"id\">k2</meta></object></objects>";
    // The document has the same shape as the import refused with 422 in the table of refusals: one
    // good object, then one of an unknown class. With keep_going=1 the answer is 200 despite the
    // failure, so a client has to look at failed and failures to learn of it.
    const CZelHttpAnswer kept = request(http::verb::post, "/v1/import?keep_going=1",
                                        {{"Content-Type", "application/xml"}}, mixed);
    ASSERT_EQ(kept.m_nStatus, 200) << kept.m_body;
    const nlohmann::json keptResult = jsonOf(kept.m_body);
    EXPECT_EQ(keptResult["stored"], 1);
    EXPECT_EQ(keptResult["failed"], 1);
    ASSERT_EQ(keptResult["failures"].size(), 1u);
    EXPECT_THAT(keptResult["failures"][0].get<std::string>(), HasSubstr("k2"));
    EXPECT_EQ(request(http::verb::get, "/v1/objects/k1").m_nStatus, 200);
}

// Sixteen clients make 30 writes each against a server with 4 workers, and read back after each
// write. Since no two clients share an identifier, each can predict the exact status and content
// of its answers, although all of them compete for the same database.
TEST_P(ZelObjectRoutesTest, SixteenClientsMixingWritesKeepEveryAcknowledgedWriteWhole) {
    constexpr int kClients = 16;
    constexpr int kSteps = 30;
    // Per client: identifier to its last acknowledged value, or "" once deleted.
    std::vector<std::map<std::string, std::string>> acknowledged(kClients);
    std::atomic<int> unexpected{0};
    std::atomic<int> serverFailures{0};
    // Identifiers of this run alone: a database of the cluster outlives a
    // run when the test is repeated in one process.
    static int s_nRun = 0;
    const std::string run = "run" + std::to_string(++s_nRun) + "-";
    // Every attribute of a put tells its value, so that a part of another
    // write, or a write cut short, shows.
    const auto attributesOf = [](const std::string& value) {
        nlohmann::json attributes = nlohmann::json::array();
        for (const char* name : {"name", "vendor", "model", "location", "address"})
            attributes.push_back({{"name", name}, {"value", std::string(name) + "-" + value}});
        return attributes;
    };
    const auto routerOf = [&](const std::string& value) {
        return nlohmann::json({{"class", "Router"}, {"attributes", attributesOf(value)}}).dump();
    };
    const auto whole = [&](const CZelHttpAnswer& read, const std::string& value) {
        return jsonOf(read.m_body)["attributes"] == attributesOf(value);
    };
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        // client is captured by value because the loop changes it while earlier threads run.
        // Everything else is captured by reference and must outlive the threads, so no ASSERT may
        // stand between here and the joins: returning early would destroy joinable threads and end
        // the process.
        clients.emplace_back([&, client] {
            // Odd clients come over TCP with the write token, even ones over the socket.
            const CZelDoor door = client % 2 == 1 ? tcp() : socketDoor();
            const CZelHeaders auth = client % 2 == 1 ? writeAuth() : CZelHeaders{};
            std::map<std::string, std::string>& known = acknowledged[client];
            for (int step = 0; step < kSteps; ++step) {
                // Five identifiers per client and a delete on each fourth step do not share a
                // rhythm, so the cases mix. Step 3 deletes identifier 3, not yet stored: 404. Step
                // 5 replaces identifier 0: 200. Step 7 deletes identifier 2: 200. Step 12 creates
                // it again: 201.
                const std::string id =
                    run + "c" + std::to_string(client) + "-" + std::to_string(step % 5);
                const std::string value = std::to_string(step);
                const bool remove = step % 4 == 3;
                CZelHttpAnswer answer;
                // A write that waits too long for the lock is answered 409: retried, bounded.
                for (int attempt = 0; attempt < 20; ++attempt) {
                    if (remove) {
                        answer =
                            zelHttpRequest(door, http::verb::delete_, "/v1/objects/" + id, auth);
                    } else {
                        CZelHeaders headers = auth;
                        headers.emplace_back("Content-Type", "application/json");
                        answer = zelHttpRequest(door, http::verb::put, "/v1/objects/" + id, headers,
                                                routerOf(value));
                    }
                    // A 5xx or a status of 0 is counted here and also ends the retries, as only
                    // 409 is tried again. If all 20 attempts give 409, the last answer falls
                    // through to the checks below and counts as unexpected.
                    if (answer.m_nStatus >= 500 || answer.m_nStatus == 0)
                        ++serverFailures;
                    if (answer.m_nStatus != 409)
                        break;
                }
                // Each client alone writes its identifiers: it knows what is stored.
                const bool stored = known.count(id) != 0 && !known[id].empty();
                if (remove) {
                    if (answer.m_nStatus != (stored ? 200 : 404))
                        ++unexpected;
                    if (answer.m_nStatus == 200)
                        known[id] = "";
                } else if (answer.m_nStatus == (stored ? 200 : 201)) {
                    known[id] = value;
                } else {
                    ++unexpected;
                }
                // Reads back at once through the same door, so a write that was acknowledged but
                // is not yet visible to the next request is caught.
                const CZelHttpAnswer read = zelHttpRequest(
                    door, http::verb::get, "/v1/objects/" + id + "?plugin=subset", auth);
                if (read.m_nStatus >= 500 || read.m_nStatus == 0)
                    ++serverFailures;
                // Worked out again because the write above may have changed the entry; stored
                // still describes the state before it.
                const bool now = known.count(id) != 0 && !known[id].empty();
                if (read.m_nStatus != (now ? 200 : 404) || (now && !whole(read, known[id])))
                    ++unexpected;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(serverFailures.load(), 0);
    // A last look once all clients are done, to find acknowledged writes that a later write of
    // another client undid. Failed deletes of identifiers never stored left no entry, so they are
    // not asked for here.
    for (const auto& each : acknowledged) {
        for (const auto& [id, value] : each) {
            SCOPED_TRACE(id);
            const CZelHttpAnswer read = request(http::verb::get, "/v1/objects/" + id);
            if (value.empty()) {
                EXPECT_EQ(read.m_nStatus, 404);
            } else {
                ASSERT_EQ(read.m_nStatus, 200) << read.m_body;
                EXPECT_TRUE(whole(read, value)) << read.m_body;
            }
        }
    }
}

// The module is registered before the classes command runs, and the route's body must match that
// command's JSON byte for byte. The request goes over TCP with the read token, so listing classes
// must not ask for the write token.
TEST_P(ZelObjectRoutesTest, ClassesAnswerWhatTheClassesCommandGives) {
    ASSERT_EQ(zelhost({"register", ZEL_MODULE_PATH}).m_nExitCode, 0);
    const CZelProcessResult classes = zelhost({"classes", "--format", "json"});
    ASSERT_EQ(classes.m_nExitCode, 0) << classes.m_stderr;
    const CZelHttpAnswer answer = zelHttpRequest(tcp(), http::verb::get, "/v1/classes", readAuth());
    EXPECT_EQ(answer.m_nStatus, 200) << answer.m_body;
    EXPECT_EQ(answer.m_body, classes.m_stdout);
}

ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelObjectRoutesTest);

// Has no seeded database and no shared server: the test starts servers on databases in states the
// other fixture never sets up, and stops them itself.
class ZelObjectRoutesReadinessTest : public CZelServerTest {};

TEST_F(ZelObjectRoutesReadinessTest, NotReadyWhileTheDatabaseCannotBeReadAndReadyWithoutOne) {
    const std::string socket = m_scratch.file("run/zelhost.sock");
    // A folder where the database file should be: the database cannot answer.
    std::filesystem::create_directories(m_scratch.file("folder.db"));
    auto server = serve({"--db", m_scratch.file("folder.db"), "--listen", "unix:" + socket}, 1);
    // The server must come up and listen even though its database cannot be read. Only /readyz
    // reports the trouble, with 503 and a Retry-After header.
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    const CZelHttpAnswer notReady = zelHttpRequest(unixDoor(socket), http::verb::get, "/readyz");
    EXPECT_EQ(notReady.m_nStatus, 503) << notReady.m_body;
    EXPECT_EQ(notReady.header("Retry-After"), "1");
    // The next server listens on the same socket path, so this one has to be gone first.
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();

    // No database yet: the first put makes it.
    auto fresh = serve({"--db", m_scratch.file("new.db"), "--listen", "unix:" + socket}, 1);
    ASSERT_TRUE(fresh->ready(1)) << fresh->standardError();
    EXPECT_EQ(zelHttpRequest(unixDoor(socket), http::verb::get, "/readyz").m_nStatus, 200);
    // Listing a database that does not exist yet gives an empty page and not an error. The text is
    // compared exactly, so it also fixes the order of the keys and that next is present as null.
    EXPECT_EQ(zelHttpRequest(unixDoor(socket), http::verb::get, "/v1/objects").m_body,
              R"({"objects":[],"next":null})");
    EXPECT_EQ(fresh->stop(SIGTERM), 0) << fresh->standardError();
}

}  // namespace
}  // namespace zeltest
