// zelhost serve's object routes against a hostile client: raw bytes that break HTTP, bodies that
// break the object forms, tokens without the rights, a held lock and a database gone, on both
// engines; every refusal answers its JSON error and leaves what is stored as it was.
#include <poll.h>
#include <sqlite3.h>

#include <fstream>
#include <future>

#include "ZelServeTestSupport.h"
#include "support/CZelPostgresCluster.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using CZelHeaders = std::vector<std::pair<std::string, std::string>>;

// A few objects, one of them with an identifier that is not UTF-8.
constexpr const char* kSeed =
    "<objects>"
    "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">core</field>"
    "<field name=\"vendor\">Northbridge</field><field name=\"address\">10.1.0.1</field></object>"
    "<object class=\"User\"><meta name=\"id\">u1</meta><field name=\"login\">alice</field>"
    "<field name=\"role\">admin</field></object>"
    "<object class=\"Router\"><meta name=\"id\" encoding=\"base64\">cv8=</meta>"
    "<field name=\"name\">edge</field></object>"
    "</objects>";

// What came back on a raw connection: the answer's bytes and whether the
// server closed the connection after it.
struct CZelRawAnswer {
    std::string m_bytes;
    // Set when recv reports the end of the stream or an error. It stays false when a whole answer
    // was read or the time ran out, so false does not prove that the connection is still open.
    bool m_bClosed = false;
    int status() const { return zelStatusOf(m_bytes); }
    // While the blank line has not come, find gives npos and substr returns all the bytes, so a
    // cut answer still shows up in a failing check.
    std::string head() const { return m_bytes.substr(0, m_bytes.find("\r\n\r\n")); }
    std::string body() const {
        // A header that never ended has no body, hence the empty string. Otherwise the 4 skips the
        // CRLF CRLF that separates the two.
        const std::size_t end = m_bytes.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_bytes.substr(end + 4);
    }
};

// Reads one answer whose length its Content-Length gives (at most seconds),
// then, when expectClose, waits for the server to close.
CZelRawAnswer readAnswer(CZelRawConnection& connection, int seconds = 30) {
    // There are three ways out: the announced length has arrived, recv reported a close or an
    // error, or the time ran out. In the last two cases the caller gets whatever bytes had come,
    // possibly none, and its status check then fails.
    CZelRawAnswer answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // npos means that the length is not known yet. It is computed once, when the blank line first
    // appears, and kept for the later rounds.
    std::size_t want = std::string::npos;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
        const std::size_t end = answer.m_bytes.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
            const std::string head = answer.m_bytes.substr(0, end);
            // The name is matched with this exact spelling and its 16 characters are skipped;
            // stoul then stops at the CR. With the blank line at offset 120 and "Content-Length:
            // 50", want becomes 120 + 4 + 50 = 174. Without the header the answer counts as
            // complete at the end of its head.
            const std::size_t length = head.find("Content-Length: ");
            want =
                end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 16)));
        }
        // Tested before waiting for more, so an answer that came whole in one recv is returned
        // without another poll, which on a kept connection would have nothing to report.
        if (want != std::string::npos && answer.m_bytes.size() >= want)
            return answer;
        // Waiting in slices of 100 ms lets the loop look at its deadline even when the server
        // sends nothing at all.
        pollfd ready{connection.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed, because a server that drops a connection with unread input can cause either.
        if (got <= 0) {
            answer.m_bClosed = true;
            return answer;
        }
        answer.m_bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

// A server on a small seeded database (a SQLite file, or a database of the
// tests' PostgreSQL cluster) with a Unix socket and a TCP door that takes a
// write token and a read token; small limits, so that they are reached.
class ZelObjectRoutesHostileTest : public CZelServerTest,
                                   public ::testing::WithParamInterface<EZelDatabaseEngine> {
  protected:
    void SetUp() override {
        if (GetParam() == EZelDatabaseEngine::ePostgresql)
            ZEL_NEED_POSTGRES();
        // The same tests run on both engines because they know the database just by this string,
        // which goes to each zelhost command and to the server as --db.
        m_database = zelDatabaseLocation(GetParam(), m_scratch, "hostile.db");
        ASSERT_FALSE(m_database.empty());
        const std::string seed = m_scratch.file("seed.xml");
        std::ofstream(seed) << kSeed;
        // The seed is stored by a separate zelhost process that has ended before a server starts.
        // SetUp starts no server itself, since the tests pass different flags to start() and some
        // prepare a schema or the registry first.
        const CZelProcessResult seeded = zelhost({"--db", m_database, "put", seed});
        ASSERT_EQ(seeded.m_nExitCode, 0) << seeded.m_stderr;
        // The token values are kept for the Authorization headers, while start() hands the server
        // the scratch files "write" and "read" by name. The two names must stay the same in both
        // places.
        m_writeToken = makeToken("write");
        m_readToken = makeToken("read");
        m_socket = m_scratch.file("run/zelhost.sock");
    }
    // Covers tests that never called start() and the one that stops the server itself and resets
    // the pointer. For the others a clean exit on SIGTERM is part of what is tested.
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
        }
    }

    void start(std::vector<std::string> extra = {}) {
        // Port 0 lets the system choose a free port, which tcp() later asks the server process
        // for. The limits reappear as bytes in expected error texts: 256K is 262144 and 64K is
        // 65536, so changing one here means changing the rows that quote it.
        std::vector<std::string> args = {"--db",
                                         m_database,
                                         "--listen",
                                         "unix:" + m_socket,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--token-file",
                                         m_scratch.file("write"),
                                         "--read-token-file",
                                         m_scratch.file("read"),
                                         "--workers",
                                         "3",
                                         "--max-body",
                                         "256K",
                                         "--max-header",
                                         "64K"};
        // Extra flags go in front of the common ones, so the "--db" that follows them is still
        // part of the same command line.
        args.insert(args.begin(), extra.begin(), extra.end());
        // The 2 matches the two --listen arguments above, as the 1 does in the test that listens
        // on a single socket. Waiting for both keeps a test from connecting to a door that is not
        // open yet.
        m_server = serve(args, 2);
        ASSERT_TRUE(m_server->ready(2)) << m_server->standardError();
    }

    CZelDoor socketDoor() const { return unixDoor(m_socket); }
    // Needs a started server, because the port is known from the running process alone; the
    // socket's path is fixed in SetUp.
    CZelDoor tcp() const { return tcpDoor(m_server->port()); }

    // Every object stored, whole, as zelhost get writes them.
    std::string stored() {
        // Reads the database through its own process and not through the server, so a comparison
        // of two results shows what was really stored, whatever the server answered.
        const CZelProcessResult run = zelhost({"--db", m_database, "get"});
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        return run.m_stdout;
    }

    std::string m_database;
    std::string m_writeToken;
    std::string m_readToken;
    std::string m_socket;
    // Null until start() has run, and null again after a test has stopped the server and reset it.
    std::unique_ptr<CZelServedProcess> m_server;
};

// "{auth}" in a row's bytes stands for its door's authorization line.
std::string withAuth(std::string bytes, const std::string& line) {
    // The marker is 6 characters long and its first occurrence is replaced. The line put in brings
    // its own CRLF, and on the Unix socket it is empty, so in both cases the header stays well
    // formed and gains no blank line.
    const std::size_t at = bytes.find("{auth}");
    if (at != std::string::npos)
        bytes.replace(at, 6, line);
    return bytes;
}

// Each row is sent as raw bytes over a new connection, once on the Unix socket and once over TCP
// with the write token, so that the refusal comes from the request itself and not from a missing
// right. After each row the stored objects are compared with those from before.
TEST_P(ZelObjectRoutesHostileTest, RawRequestsThatBreakHttpOrTheFormsAreRefusedAndChangeNothing) {
    start();
    // The check for a seeded value matters: if nothing had been stored, comparing before and after
    // would prove nothing.
    const std::string before = stored();
    ASSERT_THAT(before, HasSubstr("Northbridge"));
    // A request of method and target with the headers and the body given.
    const auto ask = [](const std::string& line, const std::string& headers,
                        const std::string& body = {}) {
        // The headers argument must end each of its lines with CRLF, because the CRLF added after
        // it is the blank line. The length is not added here, so a row can state a wrong one or
        // none.
        return line + "\r\nHost: x\r\n{auth}" + headers + "\r\n" + body;
    };
    // Content-Length is computed from the body, so requests built here are sound HTTP and fail for
    // their type, their identifier or the form of their body.
    const auto put = [&](const std::string& id, const std::string& type, const std::string& body) {
        return ask(
            "PUT /v1/objects/" + id + " HTTP/1.1",
            "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
            body);
    };
    const auto post = [&](const std::string& target, const std::string& body) {
        return ask("POST " + target + " HTTP/1.1",
                   "Content-Type: application/xml\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n",
                   body);
    };
    const auto json = [&](const std::string& id, const std::string& body) {
        return put(id, "application/json", body);
    };
    const auto xml = [&](const std::string& id, const std::string& body) {
        return put(id, "application/xml", body);
    };
    const std::string chunked = "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    // A valid object, used where something else is wrong, such as the path or the content type, so
    // that the body cannot be the reason for the refusal.
    const std::string router = R"({"class":"Router","attributes":[{"name":"name","value":"x"}]})";
    // Deep enough to overflow a stack that recursion walks down.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100001, ']');
    // One condition here and 1199 from the loop make the 1200 that the expected text names; %3D is
    // an encoded '='. At no more than 19 characters each they take less than 23 KB, which stays
    // under the 64K header limit, so the count is what gets refused.
    std::string manyConditions = "where=n0%3D0";
    for (int i = 1; i < 1200; ++i)
        manyConditions += "&where=n" + std::to_string(i) + "%3D" + std::to_string(i);
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        // True where the server cannot go on reading the stream: HTTP it could not parse, or a
        // body it refused without reading. An encoded NUL in the path shows the difference, as the
        // DELETE without a body keeps its connection and the PUT with one loses it. HTTP/1.0
        // closes after a good answer as well.
        bool closes;
        const char* text;  // in the error's text
        // Zero means that the code repeats the status. An unknown class is answered 422 with code
        // 2306, so its rows state the code.
        long code = 0;     // the error's code when it is not the status
    };
    // Sizes are chosen to hit one limit at a time. The header of 70000 bytes passes 65536, and the
    // chunk of 0x50000 is 327680 bytes, past 262144. The nested arrays are balanced, 100001 deep
    // and about 200 KB, and the class name has 200000 letters; both fit the body limit and so
    // reach the parser. The row with the NUL gives its length, 10, because a plain literal would
    // end at that byte.
    const std::vector<Row> rows = {
        // The request line and the header.
        {"no version", "PUT /v1/objects/r1\r\n{auth}\r\n", 400, true, "malformed request"},
        {"a space in the target", ask("GET /v1/objects/r 1 HTTP/1.1", ""), 400, true,
         "malformed request"},
        {"a bare LF", "GET /v1/objects/r1 HTTP/1.1\nHost: x\n{auth}\n", 400, true,
         "malformed request"},
        {"an unknown version", ask("GET /v1/objects/r1 HTTP/2.0", ""), 400, true,
         "malformed request"},
        {"HTTP/1.0 is answered and closed", "GET /v1/objects/r1 HTTP/1.0\r\n{auth}\r\n", 200, true,
         "Northbridge"},
        {"no Host", "GET /v1/objects/r1 HTTP/1.1\r\n{auth}\r\n", 400, false, "one Host header"},
        {"two Hosts", ask("GET /v1/objects/r1 HTTP/1.1", "Host: y\r\n"), 400, false,
         "one Host header"},
        {"a header line without a colon", ask("GET /v1/objects/r1 HTTP/1.1", "Broken\r\n"), 400,
         true, "malformed request"},
        {"a NUL in a header", ask("GET /v1/objects/r1 HTTP/1.1", std::string("X-A: a\0b\r\n", 10)),
         400, true, "malformed request"},
        {"an oversized header",
         ask("GET /v1/objects/r1 HTTP/1.1", "X-Big: " + std::string(70000, 'a') + "\r\n"), 431,
         true, "larger than 65536 bytes"},
        {"obsolete line folding is read as a space",
         ask("GET /v1/objects/r1 HTTP/1.1", "X-Folded: a\r\n b\r\n"), 200, false, "Northbridge"},
        // The target and the identifier in it.
        {"an invalid percent-encoding", ask("GET /v1/objects/a%zz HTTP/1.1", ""), 400, false,
         "not a path with an optional query"},
        {"a cut percent-encoding", ask("DELETE /v1/objects/r1%4 HTTP/1.1", ""), 400, false,
         "not a path with an optional query"},
        {"a percent-encoded NUL", ask("DELETE /v1/objects/r1%00 HTTP/1.1", ""), 400, false,
         "may not be '.', '..' or hold a NUL byte"},
        {"a percent-encoded NUL, put, its body unread", json("r1%00", router), 400, true,
         "may not be '.', '..' or hold a NUL byte"},
        {"a percent-encoded dot-dot", ask("DELETE /v1/objects/%2E%2E HTTP/1.1", ""), 400, false,
         "may not be '.', '..' or hold a NUL byte"},
        {"a dot-dot", ask("GET /v1/objects/.. HTTP/1.1", ""), 400, false,
         "may not be '.', '..' or hold a NUL byte"},
        {"a dot-dot that climbs", ask("DELETE /v1/objects/../objects/r1 HTTP/1.1", ""), 404, false,
         "no such resource"},
        {"an overlong dot-dot is only bytes", ask("DELETE /v1/objects/%C0%AE%C0%AE HTTP/1.1", ""),
         404, false, "\\\\xC0\\\\xAE\\\\xC0\\\\xAE", 2303},
        {"an absolute target", ask("DELETE http://x/v1/objects/r1 HTTP/1.1", ""), 400, false,
         "not a path"},
        // Query parameters that take one value.
        {"a class given twice", ask("GET /v1/objects?class=Router&class=User HTTP/1.1", ""), 400,
         false, "class is given 2 times"},
        {"more where conditions than a statement takes",
         ask("GET /v1/objects?" + manyConditions + " HTTP/1.1", ""), 400, false,
         "at most 100 where conditions are taken, not 1200"},
        {"a plugin given twice on a delete",
         ask("DELETE /v1/objects/r1?plugin=fastpass&plugin=subset HTTP/1.1", ""), 400, false,
         "plugin is given 2 times"},
        {"keep_going given twice",
         post("/v1/import?keep_going=1&keep_going=0",
              "<objects><object class=\"Router\"><meta name=\"id\">r7</meta></object></objects>"),
         400, false, "keep_going is given 2 times"},
        // Methods.
        {"POST on an object", ask("POST /v1/objects/r1 HTTP/1.1", "Content-Length: 0\r\n"), 405,
         false, "the method POST is not allowed on /v1/objects/r1"},
        {"PATCH on an object", ask("PATCH /v1/objects/r1 HTTP/1.1", ""), 405, false,
         "the method PATCH is not allowed"},
        {"DELETE on the export", ask("DELETE /v1/export HTTP/1.1", ""), 405, false,
         "not allowed on /v1/export"},
        {"GET on the import", ask("GET /v1/import HTTP/1.1", ""), 405, false,
         "not allowed on /v1/import"},
        // How long the body is.
        {"an oversized body",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nContent-Length: 300000\r\n"),
         413, true, "larger than 262144 bytes"},
        {"an oversized chunked import",
         ask("POST /v1/import HTTP/1.1",
             "Content-Type: application/xml\r\nTransfer-Encoding: chunked\r\n",
             "50000\r\n" + std::string(0x50000, ' ') + "\r\n0\r\n\r\n"),
         413, true, "larger than 262144 bytes"},
        {"a chunk size that is not hex",
         ask("PUT /v1/objects/r1 HTTP/1.1", chunked, "ZZ\r\n{}\r\n0\r\n\r\n"), 400, true,
         "malformed request"},
        {"a chunk size past any length",
         ask("PUT /v1/objects/r1 HTTP/1.1", chunked, "fffffffffffffffffff\r\n{}\r\n0\r\n\r\n"), 400,
         true, "malformed request"},
        {"a chunk not ended by CRLF",
         ask("PUT /v1/objects/r1 HTTP/1.1", chunked, "2\r\n{}XX0\r\n\r\n"), 400, true,
         "malformed request"},
        {"both Content-Length and Transfer-Encoding",
         ask("PUT /v1/objects/r1 HTTP/1.1", "Content-Length: 3\r\n" + chunked,
             "2\r\n{}\r\n0\r\n\r\n"),
         400, true, "malformed request"},
        {"two different Content-Lengths",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 3\r\n", "{}"),
         400, true, "malformed request"},
        {"a negative Content-Length",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nContent-Length: -2\r\n", "{}"),
         400, true, "malformed request"},
        {"a transfer coding that is not chunked",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\n",
             R"({"class":"Router","id":"r1"})"),
         400, true, "transfer coding must end in chunked"},
        {"chunked before another coding",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nTransfer-Encoding: chunked, gzip\r\n",
             "2\r\n{}\r\n0\r\n\r\n"),
         400, true, "transfer coding must end in chunked"},
        {"a coding not understood before chunked",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n",
             "2\r\n{}\r\n0\r\n\r\n"),
         501, true, "only the chunked transfer coding"},
        {"a body on a read", ask("GET /v1/objects/r1 HTTP/1.1", "Content-Length: 5\r\n", "GET /"),
         415, true, "takes no request body"},
        // The body's type.
        {"text on a put", put("r1", "text/plain", router), 415, true,
         "a body of type 'text/plain' is not taken here"},
        {"no type on a put",
         ask("PUT /v1/objects/r1 HTTP/1.1",
             "Content-Length: " + std::to_string(router.size()) + "\r\n", router),
         415, true, "a body of type '' is not taken here"},
        {"JSON on the import",
         ask("POST /v1/import HTTP/1.1", "Content-Type: application/json\r\nContent-Length: 2\r\n",
             "[]"),
         415, true, "a body of type 'application/json' is not taken here"},
        // JSON of the wrong form.
        {"an attribute value that is a number",
         json("r1", R"({"class":"Router","attributes":[{"name":"name","value":7}]})"), 400, false,
         "attributes[0].value: neither a string"},
        {"an identifier that is an array", json("r1", R"({"class":"Router","id":["r1"]})"), 400,
         false, "member id: neither a string"},
        {"no class", json("r1", R"({"id":"r1","attributes":[]})"), 400, false,
         "member class: missing"},
        {"an extra top-level member", json("r1", R"({"class":"Router","id":"r1","owner":"x"})"),
         400, false, "member owner: unknown member"},
        {"a member given twice", json("r1", R"({"class":"Router","class":"User"})"), 400, false,
         "member class: given twice"},
        {"deep nesting with the identifier",
         json("r1", R"({"class":"Router","id":"r1","attributes":)" + deep + "}"), 400, false,
         "nested deeper"},
        {"deep nesting without the identifier",
         json("r1", R"({"class":"Router","attributes":)" + deep + "}"), 400, false,
         "nested deeper"},
        {"a huge class name", json("r1", R"({"class":")" + std::string(200000, 'R') + R"("})"), 422,
         false, "unknown class", 2306},
        {"not JSON", json("r1", R"({"class":)"), 400, false, "not JSON"},
        {"two JSON documents", json("r1", R"({"class":"Router"}{"class":"Router"})"), 400, false,
         "not JSON"},
        {"an identifier that is not the path's", json("r1", R"({"class":"Router","id":"r2"})"), 400,
         false, "the object's identifier 'r2' is not the path's 'r1'"},
        // XML of the wrong form.
        {"a DOCTYPE", xml("r1", "<!DOCTYPE objects><objects/>"), 400, false,
         "a DOCTYPE is not allowed"},
        {"an external entity",
         xml("r1",
             "<?xml version=\"1.0\"?><!DOCTYPE o [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
             "<objects><object class=\"Router\"><meta name=\"id\">r1</meta>"
             "<field name=\"name\">&e;</field></object></objects>"),
         400, false, "a DOCTYPE is not allowed"},
        {"billion laughs",
         xml("r1",
             "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"lol\"><!ENTITY b "
             "\"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
             "<objects><object class=\"Router\"><meta name=\"id\">r1</meta>"
             "<field name=\"name\">&c;</field></object></objects>"),
         400, false, "a DOCTYPE is not allowed"},
        {"two objects in one put",
         xml("r1",
             "<objects><object class=\"Router\"><meta name=\"id\">r1</meta></object>"
             "<object class=\"Router\"><meta name=\"id\">r2</meta></object></objects>"),
         400, false, "exactly one object, not 2"},
        {"an XML identifier that is not the path's",
         xml("r1",
             "<objects><object class=\"Router\"><meta name=\"id\">u1</meta></object>"
             "</objects>"),
         400, false, "the object's identifier 'u1' is not the path's 'r1'"},
        {"an unknown class",
         xml("r1",
             "<objects><object class=\"Gateway\"><meta name=\"id\">r1</meta></object>"
             "</objects>"),
         422, false, "unknown class 'Gateway'", 2306},
        {"an import holding a bad object",
         post("/v1/import",
              "<objects><object class=\"Router\"><meta name=\"id\">r9</meta></object><object "
              "class=\"Gateway\"><meta name=\"id\">r8</meta></object></objects>"),
         422, false, "unknown class 'Gateway'", 2306},
    };
    // The authorization line is paired with a function that makes the door, so each row gets a
    // door of its own. The empty line also marks the Unix socket in the trace.
    const std::vector<std::pair<std::string, std::function<CZelDoor()>>> doors = {
        {"", [&] { return socketDoor(); }},
        {"Authorization: Bearer " + m_writeToken + "\r\n", [&] { return tcp(); }}};
    for (const auto& [auth, door] : doors) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (auth.empty() ? " (unix)" : " (tcp)"));
            // A fresh connection for each row, since many of them end with the server closing it
            // and leftover bytes of one must not reach the next.
            CZelRawConnection connection(door());
            ASSERT_TRUE(connection.connected());
            // The result of send is not checked: the server may answer and close an oversized
            // request while its bytes are still going out. The answer is what counts.
            connection.send(withAuth(row.bytes, auth));
            CZelRawAnswer answer = readAnswer(connection);
            EXPECT_EQ(answer.status(), row.status) << answer.m_bytes.substr(0, 400);
            EXPECT_THAT(answer.body(), HasSubstr(row.text)) << answer.m_bytes.substr(0, 400);
            // The rows answered 200 are requests that look odd but are allowed, and their body is
            // the object itself, so the form of an error is checked from 400 upwards.
            if (row.status >= 400) {
                EXPECT_THAT(answer.head(), HasSubstr("Content-Type: application/json"));
                const nlohmann::json body = jsonOf(answer.body());
                // value() throws on anything but an object, so the type is tested first. A missing
                // "error" becomes null and fails the check below instead of ending the test with
                // an exception.
                const nlohmann::json error =
                    body.is_object() ? body.value("error", nlohmann::json()) : nlohmann::json();
                EXPECT_TRUE(error.is_object()) << answer.m_bytes;
                if (error.is_object()) {
                    // A missing code reads as 0, which no row expects, so it fails here. An
                    // unknown class must give 2306, while a malformed request must give 400.
                    EXPECT_EQ(error.value("code", 0L), row.code != 0 ? row.code : row.status);
                    // contains() has to come first: the JSON is const, and operator[] on a const
                    // object requires that the key exists.
                    for (const char* member : {"result", "text", "details"})
                        EXPECT_TRUE(error.contains(member) && error[member].is_string()) << member;
                }
            }
            if (row.closes) {
                // Nothing more comes, and the server closes.
                bool closed = answer.m_bClosed;
                // readAnswer returns as soon as the announced length is there, so the close has
                // often not been seen yet. receiveAll waits up to 30 seconds for it and must find
                // no byte beyond the answer.
                if (!closed) {
                    EXPECT_EQ(connection.receiveAll(30, closed), "");
                }
                EXPECT_TRUE(closed);
            } else {
                // The same connection is used for a second request. Any byte left over from the
                // first would be read as the start of this one, and the status would then not be
                // 200.
                EXPECT_FALSE(answer.m_bClosed);
                // The stream was read to the end of the request: the next one is served.
                connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n" + auth +
                                "Connection: close\r\n\r\n");
                EXPECT_EQ(readAnswer(connection).status(), 200);
            }
            // The leading CRLF ties the match to the start of a header line, so a text that merely
            // contains the word does not pass.
            if (row.status == 405) {
                EXPECT_THAT(answer.head(), HasSubstr("\r\nAllow: "));
            }
            // An ASSERT within the loop, so the test stops at the first row that changed
            // something, with that row in the trace. Later rows would be compared with a database
            // that is already different.
            ASSERT_EQ(stored(), before);
        }
    }
    // After all rows on both doors the server must still be running and answering.
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/healthz").m_nStatus, 200);
}

// Here the Allow header is compared whole, order and separators included, so a method added to a
// route needs its row changed. The requests are well formed and go over the Unix socket, where no
// token can get in the way of the 405.
TEST_P(ZelObjectRoutesHostileTest, MethodsNotServedAreAnsweredWithTheOnesThatAre) {
    start();
    struct Row {
        http::verb method;
        const char* target;
        const char* allow;
    };
    for (const Row& row :
         std::vector<Row>{{http::verb::post, "/v1/objects/r1", "GET, PUT, DELETE"},
                          {http::verb::put, "/v1/objects", "GET"},
                          {http::verb::delete_, "/v1/export", "GET, POST"},
                          {http::verb::get, "/v1/import", "POST"},
                          {http::verb::get, "/v1/delete", "POST"},
                          {http::verb::post, "/v1/count", "GET"},
                          {http::verb::patch, "/v1/objects/r1", "GET, PUT, DELETE"}}) {
        SCOPED_TRACE(row.target);
        const CZelHttpAnswer answer = zelHttpRequest(socketDoor(), row.method, row.target);
        EXPECT_EQ(answer.m_nStatus, 405) << answer.m_body;
        EXPECT_EQ(answer.header("Allow"), row.allow);
        EXPECT_EQ(jsonOf(answer.m_body)["error"]["code"], 405);
    }
}

// The request timeout is cut to one second, far below the 30 seconds the loop allows, so that the
// test sees the cut quickly and still has room on a slow machine.
TEST_P(ZelObjectRoutesHostileTest, ASlowSenderIsCutOffWhileOthersAreServedAndStoresNothing) {
    start({"--request-timeout", "1"});
    const std::string before = stored();
    const std::string body = R"({"class":"Router","attributes":[{"name":"name","value":"slow"}]})";
    CZelRawConnection slow(socketDoor());
    // The header announces the whole body of 64 bytes but just the first 10 follow, so the server
    // has to wait for 54 more.
    ASSERT_TRUE(
        slow.send("PUT /v1/objects/slow HTTP/1.1\r\nHost: x\r\nContent-Type: "
                  "application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    // Others are served while it dawdles.
    for (int i = 0; i < 3; ++i) {
        // These go through the other door with the read token. With three workers, one stalled
        // sender must not hold up the rest.
        EXPECT_EQ(zelHttpRequest(tcp(), http::verb::get, "/v1/objects/r1",
                                 {{"Authorization", "Bearer " + m_readToken}})
                      .m_nStatus,
                  200);
    }
    bool closed = false;
    const auto began = std::chrono::steady_clock::now();
    while (!closed && std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
        // A byte now and then does not keep the request alive.
        slow.send(" ");
        slow.receiveAll(0, closed);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!closed) {
            // A poll with no wait looks whether the server has reacted since: an answer to be read
            // and an end of the stream both make it return more than 0, and either ends the loop.
            pollfd gone{slow.fd(), POLLIN, 0};
            closed = ::poll(&gone, 1, 0) > 0;
        }
    }
    EXPECT_TRUE(closed) << "the slow sender was not cut off";
    EXPECT_EQ(stored(), before);
    // The announced object must not exist, not even in part; a 404 from the running server
    // confirms what the comparison of the stored objects showed.
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/slow").m_nStatus, 404);
}

// The calls go from no rights to full rights. Bad tokens and the read token come first and must
// leave the database as it was, then the write token runs the routes in order, and last the Unix
// socket is used without a token. The write pass changes the data, so it cannot come earlier.
TEST_P(ZelObjectRoutesHostileTest, TcpAccessToEachObjectRouteFollowsTheTokenItCarries) {
    // The classes come from the registry.
    ASSERT_EQ(zelhost({"register", ZEL_MODULE_PATH}).m_nExitCode, 0);
    start();
    const std::string before = stored();
    const std::string write = "Bearer " + m_writeToken;
    const std::string read = "Bearer " + m_readToken;
    struct Route {
        const char* name;
        http::verb method;
        std::string target;
        std::string type;
        std::string body;
        // Decides what the read token gets: 403 where this is true, the status in done where it is
        // false.
        bool writes;
        int done;  // the status with a token that may
    };
    // The order matters to the write token. t1 is put before it is deleted and t4 before the
    // delete of several, so those calls find their object, and t2 from the import stays. Moving a
    // delete ahead of its put would break both the statuses and the checks after the loop.
    const std::vector<Route> routes = {
        {"read one", http::verb::get, "/v1/objects/r1", "", "", false, 200},
        {"list", http::verb::get, "/v1/objects?class=Router", "", "", false, 200},
        {"export", http::verb::get, "/v1/export", "", "", false, 200},
        {"classes", http::verb::get, "/v1/classes", "", "", false, 200},
        {"count", http::verb::get, "/v1/count?class=Router", "", "", false, 200},
        {"schema", http::verb::get, "/v1/schema", "", "", false, 200},
        {"export by form", http::verb::post, "/v1/export", "application/x-www-form-urlencoded",
         "id=r1", false, 200},
        {"put", http::verb::put, "/v1/objects/t1", "application/json",
         R"({"class":"Router","attributes":[{"name":"name","value":"t"}]})", true, 201},
        {"delete", http::verb::delete_, "/v1/objects/t1", "", "", true, 200},
        {"import", http::verb::post, "/v1/import", "application/xml",
         "<objects><object class=\"User\"><meta name=\"id\">t2</meta></object></objects>", true,
         200},
        {"reload", http::verb::post, "/v1/admin/reload", "", "", true, 200},
        {"put another", http::verb::put, "/v1/objects/t4", "application/json",
         R"({"class":"Router","attributes":[{"name":"name","value":"t"}]})", true, 201},
        {"delete several", http::verb::post, "/v1/delete", "application/x-www-form-urlencoded",
         "id=t4", true, 200},
    };
    struct Token {
        const char* name;
        std::optional<std::string> authorization;
    };
    // Near misses as well as a missing header: the right token with one character more, the right
    // token under another scheme, and the read token with its last character gone. A comparison of
    // prefixes would let one of the first or last kind pass.
    const std::vector<Token> refused = {
        {"no token", std::nullopt},
        {"a wrong token", "Bearer " + m_writeToken + "0"},
        {"a token of another scheme", "Basic " + m_writeToken},
        {"the read token cut short", read.substr(0, read.size() - 1)}};
    std::vector<std::string> answers;
    // Keeps the body and each header of each answer, so that the end of the test can search them
    // all for the tokens.
    const auto call = [&](const Route& route, const std::optional<std::string>& authorization) {
        CZelHeaders headers;
        if (authorization)
            headers.emplace_back("Authorization", *authorization);
        if (!route.type.empty())
            headers.emplace_back("Content-Type", route.type);
        CZelHttpAnswer answer =
            zelHttpRequest(tcp(), route.method, route.target, headers, route.body);
        answers.push_back(answer.m_body);
        for (const auto& [name, value] : answer.m_headers)
            answers.push_back(name + ": " + value);
        return answer;
    };
    for (const Route& route : routes) {
        for (const Token& token : refused) {
            SCOPED_TRACE(std::string(route.name) + ", " + token.name);
            const CZelHttpAnswer answer = call(route, token.authorization);
            EXPECT_EQ(answer.m_nStatus, 401) << answer.m_body;
            EXPECT_EQ(jsonOf(answer.m_body)["error"]["code"], 401);
            // rfind with position 0 can match at the start alone, which makes this a test of the
            // prefix; the realm's value is left open.
            EXPECT_EQ(answer.header("WWW-Authenticate").rfind("Bearer realm=", 0), 0u);
        }
        SCOPED_TRACE(route.name);
        const CZelHttpAnswer withRead = call(route, read);
        // The same call serves as a positive check for reads: the read token must get the route's
        // normal status there, so a server that refused everything would fail.
        EXPECT_EQ(withRead.m_nStatus, route.writes ? 403 : route.done) << withRead.m_body;
        if (route.writes) {
            EXPECT_EQ(jsonOf(withRead.m_body)["error"]["code"], 403);
            EXPECT_EQ(jsonOf(withRead.m_body)["error"]["text"], "this token may only read");
        }
        // Compared once a route's four bad tokens and the read token have been tried, so a write
        // that slipped through is reported with the name of its route.
        EXPECT_EQ(stored(), before);
    }
    // The write token may do each, in order: the put stores, the delete removes.
    for (const Route& route : routes) {
        SCOPED_TRACE(std::string(route.name) + ", the write token");
        EXPECT_EQ(call(route, write).m_nStatus, route.done);
    }
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/t1").m_nStatus, 404);
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/t2").m_nStatus, 200);
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/t4").m_nStatus, 404);
    // The Unix socket's file mode is its access control: no token there.
    for (const Route& route : routes) {
        // The writing routes are left out because the write token has already run them and a
        // second run would meet different data. The reads are sent without content type or body,
        // and the export by POST is expected to work like that too.
        if (route.writes)
            continue;
        SCOPED_TRACE(std::string(route.name) + ", the socket");
        EXPECT_EQ(zelHttpRequest(socketDoor(), route.method, route.target).m_nStatus, route.done);
    }
    // The body names no identifier, so the object takes the one in the path. The 201 shows that
    // the socket may write without a token, not just read.
    const CZelHttpAnswer socketPut =
        zelHttpRequest(socketDoor(), http::verb::put, "/v1/objects/t3",
                       {{"Content-Type", "application/json"}}, R"({"class":"Router"})");
    EXPECT_EQ(socketPut.m_nStatus, 201) << socketPut.m_body;
    // The server is stopped before its standard error is read, so lines written during the
    // shutdown are searched as well. The reset afterwards keeps TearDown from stopping it a second
    // time.
    EXPECT_EQ(m_server->stop(SIGTERM), 0);
    const std::string log = m_server->standardError();
    m_server.reset();
    // The refused attempts widen this search: the wrong token is the write token plus a character,
    // so a log line or an answer that echoed it would contain the write token and be found.
    for (const std::string& token : {m_writeToken, m_readToken}) {
        EXPECT_THAT(log, Not(HasSubstr(token)));
        for (const std::string& answer : answers)
            EXPECT_THAT(answer, Not(HasSubstr(token)));
    }
}

// A second connection holds the write lock for longer than the server is willing to wait. The
// write must then be given up with 409, reads must still work, and nothing of the write may appear
// once the lock is free.
TEST_P(ZelObjectRoutesHostileTest, AWriteThatCannotHaveTheLockInTimeIsAnswered409AndStoresNothing) {
    if (GetParam() != EZelDatabaseEngine::eSqlite)
        GTEST_SKIP() << "the lock is held through a SQLite connection of the test";
    start();
    const std::string before = stored();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(m_database.c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // statement that needs it. Other connections can still read under it.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock is given back after the server's wait for it ran out.
    auto release = std::async(std::launch::async, [&] {
        // The pause has to outlast the server's wait for the lock. If it were shorter, the PUT
        // would get the lock, succeed and replace r1, and the test would fail.
        std::this_thread::sleep_for(std::chrono::seconds(13));
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    });
    // Aimed at an object that exists, with another name in it, so that a write which got through
    // would show as a change to r1.
    const CZelHttpAnswer answer = zelHttpRequest(
        socketDoor(), http::verb::put, "/v1/objects/r1", {{"Content-Type", "application/json"}},
        R"({"class":"Router","attributes":[{"name":"name","value":"waited"}]})");
    EXPECT_EQ(answer.m_nStatus, 409) << answer.m_body;
    EXPECT_EQ(answer.header("Retry-After"), "1");
    const nlohmann::json error = jsonOf(answer.m_body)["error"];
    EXPECT_THAT(error["text"].get<std::string>(), HasSubstr("busy"));
    // Reads go on meanwhile.
    EXPECT_EQ(zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/r1").m_nStatus, 200);
    // Waits for the rollback and the close on the other thread. That thread uses holder by
    // reference, so it must be finished before this function ends.
    release.get();
    EXPECT_EQ(stored(), before);
}

// One stored object is refused by two plugins, each with its own code, and the answer must pass on
// the plugin's code, result, text and details.
TEST_P(ZelObjectRoutesHostileTest, AnObjectThePluginRefusesIsAnswered422WithItsCodeTextAndDetails) {
    // A schema that lacks the class User: the stored u1 cannot be built.
    std::ifstream in(std::string(ZEL_EXAMPLES_DIR) + "/schema.xml");
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t user = schema.find("<class name=\"User\">");
    ASSERT_NE(user, std::string::npos);
    // Cuts from the opening tag of User to the end of its closing tag, whose length is 8. With the
    // class at 500 and "</class>" at 800, 800 + 8 - 500 = 308 characters go. The search starts at
    // user so that the closing tag of an earlier class is not taken.
    schema.erase(user, schema.find("</class>", user) + 8 - user);
    std::ofstream(m_scratch.file("schema.xml")) << schema;
    start({"--schema", m_scratch.file("schema.xml")});
    for (const auto& [plugin, code] :
         std::vector<std::pair<std::string, long>>{{"subset", 2306}, {"fastpass", 2301}}) {
        SCOPED_TRACE(plugin);
        // The plugin is chosen for this one request by the query parameter, so a single server can
        // show both.
        const CZelHttpAnswer answer =
            zelHttpRequest(socketDoor(), http::verb::get, "/v1/objects/u1?plugin=" + plugin);
        EXPECT_EQ(answer.m_nStatus, 422) << answer.m_body;
        const nlohmann::json error = jsonOf(answer.m_body)["error"];
        EXPECT_EQ(error["code"], code);
        EXPECT_EQ(error["result"], "0x80004005");
        EXPECT_THAT(error["text"].get<std::string>(), HasSubstr("unknown class 'User'"));
        EXPECT_EQ(error["details"], "class=User id=u1");
    }
    // Of the two requests above one failed with 2306, so its counter must be exactly 1; the line
    // end in the pattern keeps 10 or 12 from matching.
    EXPECT_THAT(zelHttpRequest(socketDoor(), http::verb::get, "/metrics").m_body,
                HasSubstr("zelhost_plugin_failures_total{code=\"2306\"} 1\n"));
}

TEST_P(ZelObjectRoutesHostileTest, ADatabaseServerGoneIsAnswered503WithRetryAfter) {
    if (GetParam() != EZelDatabaseEngine::ePostgresql)
        GTEST_SKIP() << "a database server is stopped";
    // A cluster of this test alone, so that stopping it takes no other test's database.
    CZelPostgresCluster cluster;
    // The test uses its own cluster and its own server and never calls start(), so m_server stays
    // null and TearDown has nothing to stop.
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string database = cluster.database("gone");
    ASSERT_FALSE(database.empty());
    std::ofstream(m_scratch.file("seed.xml")) << kSeed;
    ASSERT_EQ(zelhost({"--db", database, "put", m_scratch.file("seed.xml")}).m_nExitCode, 0);
    const std::string socket = m_scratch.file("run/zelhost.sock");
    // Declared after the cluster, so it is destroyed before it if the test ends early. A single
    // door is enough here, hence the 1.
    auto server = serve({"--db", database, "--listen", "unix:" + socket, "--workers", "2"}, 1);
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    const CZelDoor door = unixDoor(socket);
    // A good read first shows that the server was working with this database, so the 503 answers
    // that follow come from the stop and not from a wrong setup.
    ASSERT_EQ(zelHttpRequest(door, http::verb::get, "/v1/objects/r1").m_nStatus, 200);
    cluster.stop();
    struct Row {
        const char* name;
        http::verb method;
        const char* target;
        CZelHeaders headers;
        const char* body;
    };
    const CZelHeaders json = {{"Content-Type", "application/json"}};
    // Reads, writes and the readiness check must all give the same answer. The PUT carries a valid
    // body, so that nothing but the missing database can be the reason for its refusal.
    for (const Row& row :
         std::vector<Row>{{"read", http::verb::get, "/v1/objects/r1", {}, ""},
                          {"put", http::verb::put, "/v1/objects/r2", json, R"({"class":"Router"})"},
                          {"delete", http::verb::delete_, "/v1/objects/r1", {}, ""},
                          {"list", http::verb::get, "/v1/objects", {}, ""},
                          {"readiness", http::verb::get, "/readyz", {}, ""}}) {
        SCOPED_TRACE(row.name);
        const CZelHttpAnswer answer =
            zelHttpRequest(door, row.method, row.target, row.headers, row.body);
        EXPECT_EQ(answer.m_nStatus, 503) << answer.m_body;
        EXPECT_EQ(answer.header("Retry-After"), "1");
        EXPECT_TRUE(jsonOf(answer.m_body)["error"]["text"].is_string()) << answer.m_body;
    }
    // Liveness does not depend on the database: /healthz stays 200 while /readyz above gives 503.
    // The process must also still end with 0 on SIGTERM.
    EXPECT_EQ(zelHttpRequest(door, http::verb::get, "/healthz").m_nStatus, 200);
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

// Runs the tests above with the engine as their parameter, which SetUp reads through GetParam().
// The lock test and the one that stops a database server skip themselves on the engine they are
// not meant for.
ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelObjectRoutesHostileTest);

}  // namespace
}  // namespace zeltest
