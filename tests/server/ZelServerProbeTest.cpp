// The server's HTTP handling end to end, on a test server with slow, streamed, echoing and failing
// routes: malformed and oversized requests, slow senders, chunked answers, handler failures,
// worker contexts, connection limits, the drain on SIGTERM and the access log.
#include <future>

#include "ZelServeTestSupport.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;

// Runs a probe server on a unix socket and checks what it sends back on the wire. Tests start a
// server with the options under test, wait for ready(1), talk to it and expect 0 once SIGTERM has
// ended it. Well-formed requests go through zelHttpRequest; CZelRawConnection is used where the
// bytes must be malformed, sent in parts or held back. start() sets the socket path that door()
// reads, so door() is of use only after it. Tests about the drain send the signal themselves while
// a request runs on another thread, then collect its answer before waitEnd().
class ZelServerProbeTest : public CZelServerTest {
  protected:
    // The extra options follow the listen address. Each call names the same socket file, so a test
    // that starts a second server must have ended the first.
    std::unique_ptr<CZelServedProcess> start(std::vector<std::string> extra = {}) {
        m_socket = m_scratch.file("probe.sock");
        std::vector<std::string> args = {"--listen", "unix:" + m_socket};
        args.insert(args.end(), extra.begin(), extra.end());
        return probe(args, 1);
    }
    CZelDoor door() const { return unixDoor(m_socket); }
    std::string m_socket;
};

TEST_F(ZelServerProbeTest, AnswersBadRequestsWithJsonErrorsAndClosesWhenTheStreamIsLost) {
    // The limits are set low so that short requests can pass them: 1K is the 1024 bytes and 4K the
    // 4096 bytes that the refusals name.
    auto server = start({"--max-body", "1K", "--max-header", "4K"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        // True where the framing is broken or the header, body or expectation is refused; false
        // where the request was read whole and only its target or method is at fault. It sets how
        // long the answer is read and whether a second request follows.
        bool closes;
        const char* text;
    };
    // 7 bytes of name, 8000 of value and 2 of line end make 8009 bytes, well over the header limit
    // of 4096.
    const std::string bigHeader = "X-Big: " + std::string(8000, 'a') + "\r\n";
    // The body refused by length is never sent, so its 413 must come from the announced 5000
    // alone. The chunked one announces no total, so its 0x800 = 2048 bytes have to be counted
    // against 1024 as they arrive. The two percent-encoded items show that the check is made on
    // the decoded segment: %2E%2E is refused as '..'.
    const std::vector<Row> rows = {
        {"malformed request line", "GARBAGE\r\n\r\n", 400, true, "malformed request"},
        {"no version", "GET /healthz\r\n\r\n", 400, true, "malformed request"},
        {"unknown version", "GET /healthz HTTP/2.7\r\nHost: x\r\n\r\n", 400, true,
         "malformed request"},
        {"control byte in a header", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n", 400,
         true, "malformed request"},
        {"absolute target", "GET http://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400, false,
         "not a path"},
        {"oversized header", "GET /healthz HTTP/1.1\r\nHost: x\r\n" + bigHeader + "\r\n", 431, true,
         "larger than 4096 bytes"},
        {"oversized body by length",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 5000\r\n\r\n",
         413, true, "larger than 1024 bytes"},
        {"oversized chunked body",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n800\r\n" +
             std::string(0x800, 'a') + "\r\n0\r\n\r\n",
         413, true, "larger than 1024 bytes"},
        {"bad chunked encoding",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n",
         400, true, "malformed request"},
        {"two lengths",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400, true, "malformed request"},
        {"wrong content type",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Content-Length: 2\r\n\r\n{}",
         415, true, "a body of type 'text/plain' is not taken here"},
        {"a body where none is taken",
         "POST /v1/admin/reload HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 2\r\n\r\n{}",
         415, true, "takes no request body"},
        {"unknown route", "GET /nothing/here HTTP/1.1\r\nHost: x\r\n\r\n", 404, false,
         "no such resource: /nothing/here"},
        {"wrong method", "DELETE /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 405, false,
         "the method DELETE is not allowed on /healthz"},
        {"percent-encoded NUL", "GET /test/items/a%00b HTTP/1.1\r\nHost: x\r\n\r\n", 400, false,
         "may not be '.', '..' or hold a NUL byte"},
        {"percent-encoded dot-dot", "GET /test/items/%2E%2E HTTP/1.1\r\nHost: x\r\n\r\n", 400,
         false, "may not be '.', '..' or hold a NUL byte"},
        {"unknown expectation",
         "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Expect: something\r\nContent-Length: 2\r\n\r\n{}",
         417, true, "100-continue"},
        {"a good request keeps the connection", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         false, "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a connection of its own, since many rows end with the server closing it.
        CZelRawConnection connection(door());
        ASSERT_TRUE(connection.connected());
        connection.send(row.bytes);
        bool closed = false;
        // A connection that is kept has no end to read to, so the short limit of 2 ends that read;
        // one to be closed gets up to 30 for the close to arrive.
        const std::string answer = connection.receiveAll(row.closes ? 30 : 2, closed);
        EXPECT_EQ(zelStatusOf(answer), row.status) << answer.substr(0, 300);
        EXPECT_EQ(closed, row.closes);
        EXPECT_THAT(answer, HasSubstr(row.text));
        const std::size_t body = answer.find("\r\n\r\n");
        // This must stop the row: npos + 4 wraps round to 3, and the line after would parse the
        // answer from its fourth byte.
        ASSERT_NE(body, std::string::npos);
        const nlohmann::json json = jsonOf(answer.substr(body + 4));
        ASSERT_FALSE(json.is_discarded()) << answer;
        if (row.status >= 400) {
            ASSERT_TRUE(json.contains("error")) << answer;
            // The error body repeats the HTTP status as its code, and every refusal in this table
            // carries the same result value.
            EXPECT_EQ(json["error"]["code"], row.status);
            EXPECT_EQ(json["error"]["result"], "0x80070057");
        }
        if (!row.closes) {
            // The connection kept is still good for the next request.
            connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            // The second request asks for the close itself, so this read ends with the connection
            // rather than at its limit.
            EXPECT_EQ(zelStatusOf(connection.receiveAll(30, closed)), 200);
        }
        if (row.status == 405) {
            // The line end is part of the match, so GET must be the whole list of allowed methods.
            EXPECT_THAT(answer, HasSubstr("Allow: GET\r\n"));
        }
    }
    // Nothing of that took the server down.
    EXPECT_EQ(zelHttpRequest(door(), http::verb::get, "/healthz").m_nStatus, 200);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, DecodesPathAndQueryParametersAndTakesContinueAndChunkedBodies) {
    auto server = start();
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // The id is split off before it is decoded, so %2F becomes a slash inside it and not a new
    // segment: a%2Fb%20c%25 gives "a/b c%". In the query a plus is a space, %3D does not split the
    // value again, and a name without '=' has an empty value.
    const CZelHttpAnswer item = zelHttpRequest(
        door(), http::verb::get, "/test/items/a%2Fb%20c%25?where=name%3Dr1&x=1+2&empty");
    ASSERT_EQ(item.m_nStatus, 200) << item.m_body;
    EXPECT_EQ(jsonOf(item.m_body),
              nlohmann::json({{"id", "a/b c%"},
                              {"query", {{"where", "name=r1"}, {"x", "1 2"}, {"empty", ""}}}}));

    // The header goes out alone and the 7 bytes of body only after the interim answer is read. A
    // server that waited for the body before saying 100 would leave both sides waiting.
    CZelRawConnection connection(door());
    connection.send(
        "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n");
    EXPECT_THAT(connection.receiveUntil("\r\n\r\n", 30), HasSubstr("HTTP/1.1 100 Continue"));
    connection.send("{\"a\":1}");
    EXPECT_THAT(connection.receiveUntil("{\"a\":1}", 30), HasSubstr("HTTP/1.1 200 OK"));

    // Chunks of 3 and 4 bytes must come back joined as "<a></a>". Chunk sizes left in the body
    // would keep that text from ever appearing.
    CZelRawConnection chunked(door());
    chunked.send(
        "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
        "Transfer-Encoding: chunked\r\n\r\n3\r\n<a>\r\n4\r\n</a>\r\n0\r\n\r\n");
    const std::string answer = chunked.receiveUntil("<a></a>", 30);
    EXPECT_EQ(zelStatusOf(answer), 200) << answer;
    EXPECT_THAT(answer, HasSubstr("Content-Type: application/xml\r\n"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, CutsOffASlowSenderAndServesOthersMeanwhile) {
    // Both timeouts are short so that the test need not wait long. One is for a request begun but
    // not finished, the other for a connection on which nothing is sent.
    auto server = start({"--request-timeout", "1", "--idle-timeout", "1"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    CZelRawConnection slow(door());
    // The blank line that ends the header is left out, so the server is still waiting for the rest
    // of this request.
    ASSERT_TRUE(slow.send("GET /healthz HTTP/1.1\r\nHost: x\r\n"));
    CZelRawConnection silent(door());
    ASSERT_TRUE(silent.connected());
    // A worker is not held: the others are answered while both wait.
    EXPECT_EQ(zelHttpRequest(door(), http::verb::get, "/healthz").m_nStatus, 200);
    bool closed = false;
    // The 60 only bounds the wait on a slow machine; the close is due after about 1.
    slow.receiveAll(60, closed);
    EXPECT_TRUE(closed) << "the slow sender was not cut off";
    silent.receiveAll(60, closed);
    EXPECT_TRUE(closed) << "the idle connection was not closed";
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, StreamsALongAnswerInChunksAndCutsOneWhoseHandlerFailed) {
    auto server = start();
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    const CZelHttpAnswer whole =
        zelHttpRequest(door(), http::verb::get, "/test/stream?bytes=5000000");
    EXPECT_EQ(whole.m_nStatus, 200) << whole.m_error;
    EXPECT_TRUE(whole.m_bChunked);
    // The size shows that nothing was lost over the chunks, and the search for a byte other than
    // 'z' that no chunk framing got into the body.
    EXPECT_EQ(whole.m_body.size(), 5000000u);
    EXPECT_EQ(whole.m_body.find_first_not_of('z'), std::string::npos);
    // A handler that fails after its answer began: the client sees the
    // body cut, never a whole answer.
    const CZelHttpAnswer cut =
        zelHttpRequest(door(), http::verb::get, "/test/stream?bytes=300000&cut=1");
    // The server's status line was already out when the handler failed, so the failure can show
    // only as a chunked body without its end. The client helper reports such an exchange as status
    // 0 with its reason in m_error.
    EXPECT_EQ(cut.m_nStatus, 0);
    EXPECT_FALSE(cut.m_error.empty());
    EXPECT_EQ(zelHttpRequest(door(), http::verb::get, "/healthz").m_nStatus, 200);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, HandlerFailuresReadinessAndReloadAnswerWithTheirCodes) {
    auto server = start({"--not-ready", "--reload-fails"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    struct Row {
        const char* name;
        http::verb method;
        const char* target;
        int status;
        // Kept apart from the HTTP status because the two can differ: the plugin's refusal is
        // answered 422 but keeps its own code 2303 in the body.
        long code;
        const char* result;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"a plugin's refusal", http::verb::get, "/test/fail", 422, 2303, "0x80004005",
         "the object is not stored"},
        {"a handler's exception", http::verb::get, "/test/throw", 500, 500, "0x80004005",
         "a handler's own failure"},
        {"not ready", http::verb::get, "/readyz", 503, 503, "0x80004005", "not ready"},
        {"a failed reload", http::verb::post, "/v1/admin/reload", 500, 500, "0x80004005",
         "the reload failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelHttpAnswer answer = zelHttpRequest(door(), row.method, row.target);
        EXPECT_EQ(answer.m_nStatus, row.status);
        const nlohmann::json body = jsonOf(answer.m_body);
        EXPECT_EQ(body["error"]["code"], row.code) << answer.m_body;
        EXPECT_EQ(body["error"]["result"], row.result);
        EXPECT_THAT(body["error"]["text"].get<std::string>(), HasSubstr(row.text));
        // Being not ready is a passing state, so this answer tells the client when to try again.
        if (row.status == 503) {
            EXPECT_EQ(answer.header("Retry-After"), "1");
        }
    }
    // The server still counts as alive although it was started as not ready and a handler has
    // thrown.
    EXPECT_EQ(zelHttpRequest(door(), http::verb::get, "/healthz").m_nStatus, 200);
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, EachHandlerRunsWithTheContextItsWorkerMadeOnItsOwnThread) {
    auto server = start({"--workers", "3"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // Declared after the server, so it is destroyed first: futures from std::async wait for their
    // threads, and no request outlives the server if an assertion returns early.
    std::vector<std::future<CZelHttpAnswer>> answers;
    // With 24 requests for 3 workers, contexts are used again and under load. The async policy
    // matters, as deferred calls would run one by one inside get().
    for (int i = 0; i < 24; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            return zelHttpRequest(door(), http::verb::get, "/test/worker");
        }));
    for (auto& each : answers) {
        const CZelHttpAnswer answer = each.get();
        ASSERT_EQ(answer.m_nStatus, 200) << answer.m_error;
        const nlohmann::json body = jsonOf(answer.m_body);
        // The handler itself compares its thread with the one its context was made on. The
        // worker's number must be 0 to 2, but nothing here demands that all three took part.
        EXPECT_EQ(body["same_thread"], true);
        EXPECT_GE(body["worker"].get<int>(), 0);
        EXPECT_LT(body["worker"].get<int>(), 3);
    }
    EXPECT_EQ(server->stop(SIGTERM), 0);
}

TEST_F(ZelServerProbeTest, RefusesConnectionsOverTheLimit) {
    auto server = start({"--max-connections", "1"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    CZelRawConnection held(door());
    ASSERT_TRUE(held.connected());
    // The held connection is counted once the server took it: try until then.
    std::string refused;
    // The empty text has no status, so at least one try is made; after 100 tries the check below
    // fails instead of the test hanging.
    for (int i = 0; i < 100 && zelStatusOf(refused) != 503; ++i) {
        CZelRawConnection more(door());
        bool closed = false;
        // Nothing is sent on the extra connection: the refusal comes without a request.
        refused = more.receiveAll(10, closed);
    }
    EXPECT_EQ(zelStatusOf(refused), 503) << refused;
    EXPECT_THAT(refused, HasSubstr("too many connections"));
    EXPECT_THAT(refused, HasSubstr("Retry-After: 1"));
    // The connection that filled the limit must not suffer from the refusals and is still served.
    held.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(zelStatusOf(held.receiveAll(30, closed)), 200);
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->standardError();
}

TEST_F(ZelServerProbeTest, StopLetsTheRequestInFlightFinishWithinTheDrainTime) {
    // The drain time of 60 s is far above the 6000 ms that the handler takes, so the request can
    // end by itself.
    auto server = start({"--drain-timeout", "60"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // The call blocks until its answer is there, so it needs a thread of its own while this one
    // watches the metrics and sends the signal.
    auto slow = std::async(std::launch::async, [&] {
        return zelHttpRequest(door(), http::verb::get, "/test/slow?ms=6000");
    });
    // The count is 2 because the request for /metrics is itself in flight beside the slow one. A
    // signal sent earlier could find nothing to drain. The line end keeps 2 from matching 20 or
    // more.
    ASSERT_TRUE(eventually(door(), "/metrics", "zelhost_http_requests_in_flight 2\n"))
        << "the slow request never started";
    ::kill(server->pid(), SIGTERM);
    const CZelHttpAnswer answer = slow.get();
    EXPECT_EQ(answer.m_nStatus, 200) << answer.m_error;
    // The handler ran its whole time and was not cut short by the stop.
    EXPECT_EQ(jsonOf(answer.m_body)["interrupted"], false);
    EXPECT_EQ(answer.header("Connection"), "close");
    // The signal is already sent, so only the end is awaited here.
    EXPECT_EQ(server->waitEnd(), 0) << server->standardError();
    // The door is gone with the server.
    EXPECT_FALSE(CZelRawConnection(door()).connected());
}

// After the drain time a handler is interrupted and answers for itself; one
// that does not answer within the grace is answered 503 for it.
TEST_F(ZelServerProbeTest, AfterTheDrainTimeARequestStillRunningIsInterruptedThenAnswered503) {
    struct Row {
        const char* name;
        const char* target;
        unsigned status;
    };
    // The first handler would run for 120 s, so its answer can come only from noticing the
    // interruption. The deaf one ignores it for 3000 ms, which has to outlast the 0.3 s of drain
    // and the grace after it, or it would answer for itself.
    for (const Row& row : {Row{"a handler that looks", "/test/slow?ms=120000", 200},
                           Row{"a deaf handler", "/test/slow?ms=3000&deaf=1", 503}}) {
        SCOPED_TRACE(row.name);
        // The signal ends the server, so each row needs a new one; waitEnd() at the end of the
        // loop frees the socket path for it.
        auto server = start({"--drain-timeout", "0.3"});
        ASSERT_TRUE(server->ready(1)) << server->standardError();
        auto slow = std::async(std::launch::async,
                               [&] { return zelHttpRequest(door(), http::verb::get, row.target); });
        ASSERT_TRUE(eventually(door(), "/metrics", "zelhost_http_requests_in_flight 2\n"));
        ::kill(server->pid(), SIGTERM);
        const CZelHttpAnswer answer = slow.get();
        EXPECT_EQ(answer.m_nStatus, row.status) << answer.m_error;
        if (row.status == 200) {
            EXPECT_EQ(jsonOf(answer.m_body)["interrupted"], true) << answer.m_body;
        } else {
            EXPECT_EQ(answer.header("Retry-After"), "1");
            EXPECT_EQ(jsonOf(answer.m_body)["error"]["code"], 503);
            // The handler may still be at work when this 503 is sent, so the client is told that
            // the outcome is open and not that the request failed.
            EXPECT_THAT(std::string(jsonOf(answer.m_body)["error"]["text"]),
                        HasSubstr("whether it was carried out is not known"));
        }
        EXPECT_EQ(server->waitEnd(), 0) << server->standardError();
    }
}

TEST_F(ZelServerProbeTest, ShowsWhatAClientSentTerminalSafeInTheTextLogAndTheErrorBody) {
    auto server = start();
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // A right-to-left override and a stray byte in the target: a terminal
    // showing the log would reorder or garble the line around them.
    CZelRawConnection connection(door());
    connection.send(
        "GET /x\xE2\x80\xAEgpj.exe\xFF HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string answer = connection.receiveAll(30, closed);
    EXPECT_EQ(zelStatusOf(answer), 400) << answer;
    // JSON escapes the backslash again, so the raw body holds two before each x; a client that
    // parses it reads \xE2, the same form as in the log.
    EXPECT_THAT(answer, HasSubstr("/x\\\\xE2\\\\x80\\\\xAEgpj.exe\\\\xFF"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    // Read only after the stop, when the server has written its last line.
    const std::string log = server->standardError();
    EXPECT_THAT(log, HasSubstr(" GET /x\\xE2\\x80\\xAEgpj.exe\\xFF 400 "));
    EXPECT_EQ(log.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ(log.find('\xFF'), std::string::npos);
}

TEST_F(ZelServerProbeTest, WritesOneJsonAccessLineperRequestWithTheClientsRequestId) {
    auto server = start({"--log-format", "json"});
    ASSERT_TRUE(server->ready(1)) << server->standardError();
    // %1B is an encoded escape character: the log must keep the path as it was sent and not decode
    // it.
    const CZelHttpAnswer answer = zelHttpRequest(door(), http::verb::get, "/test/items/x%1Bq",
                                                 {{"X-Request-Id", "client-id.42"}});
    EXPECT_EQ(answer.header("X-Request-Id"), "client-id.42");
    // An id with a space in it is not taken over; the server answers with one of its own, so the
    // header is still there.
    const CZelHttpAnswer unsafeId =
        zelHttpRequest(door(), http::verb::get, "/healthz", {{"X-Request-Id", "bad id"}});
    EXPECT_NE(unsafeId.header("X-Request-Id"), "bad id");
    EXPECT_FALSE(unsafeId.header("X-Request-Id").empty());
    EXPECT_EQ(server->stop(SIGTERM), 0);
    bool found = false;
    for (const std::string& line : linesOf(server->standardError())) {
        const nlohmann::json record = jsonOf(line);
        ASSERT_FALSE(record.is_discarded()) << line;
        // Records with a note are the server's own messages and not requests, so they need not
        // have the fields checked below.
        if (record.contains("note"))
            continue;
        for (const char* field : {"time", "id", "method", "path", "status", "bytes", "duration_ms"})
            EXPECT_TRUE(record.contains(field)) << line;
        if (record["id"] == "client-id.42") {
            found = true;
            EXPECT_EQ(record["method"], "GET");
            EXPECT_EQ(record["path"], "/test/items/x%1Bq");
            EXPECT_EQ(record["status"], 200);
            // Only the body is counted, not the header.
            EXPECT_EQ(record["bytes"], answer.m_body.size());
        }
    }
    // Without this the test would pass on a log that lacks the request altogether.
    EXPECT_TRUE(found) << server->standardError();
}

}  // namespace
}  // namespace zeltest
