// zelhost serve's page files: served at / and /ui/ without a token from one folder only, with their
// types and ETags; the security headers on every answer; the API still behind its token.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ZelServeTestSupport.h"

namespace zeltest {
namespace {

// Checks the serving of page files from one folder over TCP, beside an API that needs a token.
// SetUp() fills the folder with files that may be served and with decoys that may not, makes the
// token and starts the server; get() then asks it for one target. Tests may rewrite a file or
// replace m_server while they run, and TearDown() stops whichever server is there last and expects
// 0.
class ZelStaticRoutesTest : public CZelServerTest {
  protected:
    void SetUp() override {
        m_root = m_scratch.file("web");
        // This makes the root as well. A folder with a script's name shows that the ending alone
        // does not make something a page file.
        std::filesystem::create_directories(m_root + "/folder.js");
        write(m_root + "/index.html", "<!doctype html><title>t</title>");
        write(m_root + "/app.js", "export const x = 1;\n");
        write(m_root + "/style.css", "body{}\n");
        write(m_root + "/.hidden.js", "hidden\n");
        write(m_root + "/notes.exe", "binary\n");
        // It lies beside the root under a servable name, and both the symbolic link and the ..%2F
        // target below point to it.
        write(m_scratch.file("secret.js"), "outside\n");
        std::filesystem::create_symlink(m_scratch.file("secret.js"), m_root + "/link.js");
        // Opening a FIFO for reading blocks until a writer comes, so a server that tried would
        // hang instead of answering 404.
        ASSERT_EQ(::mkfifo((m_root + "/fifo.js").c_str(), 0600), 0);
        // Made before the server starts, which is given the token file on its command line.
        m_token = makeToken("write");
        // Port 0 lets the system choose a free one, so tests can run side by side; port() tells
        // which it was.
        m_server = serve({"--db", m_scratch.file("objects.db"), "--listen", "127.0.0.1:0",
                          "--token-file", m_scratch.file("write"), "--web-root", m_root},
                         1);
        ASSERT_TRUE(m_server->ready(1)) << m_server->standardError();
    }
    void TearDown() override {
        // TearDown() also runs when an assertion stopped SetUp() before there was a server.
        if (m_server) {
            EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
        }
    }
    static void write(const std::string& path, const std::string& text) {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the next request sees the new text whole.
        std::ofstream(path) << text;
    }
    CZelHttpAnswer get(const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers = {}) const {
        return zelHttpRequest(tcpDoor(m_server->port()), http::verb::get, target,
                              std::move(headers));
    }

    std::string m_root;
    std::string m_token;
    std::unique_ptr<CZelServedProcess> m_server;
};

TEST_F(ZelStaticRoutesTest, ServesOnlyKnownRegularFilesOfTheFolderWithoutAToken) {
    // ..%2Fsecret.js is one segment that merely begins with dots, so it is looked up as a name and
    // not found, 404. %2E%2E decodes to exactly '..' and %00 to a NUL byte, and both are refused
    // as malformed, 400.
    const struct {
        const char* target;
        int status;
        const char* type;  // the Content-Type's start, for a 200
        const char* body;
    } rows[] = {
        {"/", 200, "text/html", "<!doctype html><title>t</title>"},
        {"/ui/index.html", 200, "text/html", "<!doctype html><title>t</title>"},
        {"/ui/app.js", 200, "text/javascript", "export const x = 1;\n"},
        {"/ui/style.css", 200, "text/css", "body{}\n"},
        {"/ui/missing.js", 404, "", ""},
        {"/ui/link.js", 404, "", ""},  // a link out of the folder is never followed
        {"/ui/fifo.js", 404, "", ""},  // nor a FIFO opened
        {"/ui/folder.js", 404, "", ""},
        {"/ui/.hidden.js", 404, "", ""},
        {"/ui/notes.exe", 404, "", ""},
        {"/ui/..%2Fsecret.js", 404, "", ""},
        {"/ui/%2E%2E", 400, "", ""},
        {"/ui/sub/app.js", 404, "", ""},
        {"/ui/app.js%00.css", 400, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const CZelHttpAnswer answer = get(row.target);
        EXPECT_EQ(answer.m_nStatus, row.status) << answer.m_body;
        if (row.status == 200) {
            // rfind() from position 0 can match only at the start, so a charset may follow the
            // type.
            EXPECT_EQ(answer.header("Content-Type").rfind(row.type, 0), 0u)
                << answer.header("Content-Type");
            EXPECT_EQ(answer.m_body, row.body);
            // A browser may keep the page but must ask again before using it, which is what the
            // ETag is for. Errors are not to be kept at all.
            EXPECT_EQ(answer.header("Cache-Control"), "no-cache");
            EXPECT_FALSE(answer.header("ETag").empty());
        } else {
            // That word is the text of secret.js, so it would show that the file had leaked into
            // an error answer.
            EXPECT_EQ(answer.m_body.find("outside"), std::string::npos);
            EXPECT_EQ(answer.header("Cache-Control"), "no-store");
        }
    }
}

TEST_F(ZelStaticRoutesTest, AnUnchangedFileIsAnsweredNotModifiedAndAChangedOneAnew) {
    const CZelHttpAnswer first = get("/ui/app.js");
    ASSERT_EQ(first.m_nStatus, 200);
    const std::string etag = first.header("ETag");
    const CZelHttpAnswer same = get("/ui/app.js", {{"If-None-Match", etag}});
    EXPECT_EQ(same.m_nStatus, 304);
    EXPECT_EQ(same.m_body, "");
    // The new text is one byte longer, 21 for 20, so the two versions differ in size as well as in
    // content.
    write(m_root + "/app.js", "export const x = 22;\n");
    const CZelHttpAnswer changed = get("/ui/app.js", {{"If-None-Match", etag}});
    EXPECT_EQ(changed.m_nStatus, 200);
    EXPECT_EQ(changed.m_body, "export const x = 22;\n");
    EXPECT_NE(changed.header("ETag"), etag);
}

TEST_F(ZelStaticRoutesTest, EveryAnswerCarriesTheSecurityHeadersAndTheApiKeepsItsToken) {
    const std::vector<std::pair<std::string, std::string>> auth = {
        {"Authorization", "Bearer " + m_token}};
    // The rows take in refusals as well as successes, since the headers must be there whatever the
    // status. The unknown path is sent with the token, so its 404 is about the path.
    const struct {
        const char* name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } rows[] = {
        {"the page", "/", {}, 200},
        {"a missing file", "/ui/none.js", {}, 404},
        {"the API without a token", "/v1/objects", {}, 401},
        {"the API with it", "/v1/objects", auth, 200},
        {"no route", "/nothing", auth, 404},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelHttpAnswer answer = get(row.target, row.headers);
        EXPECT_EQ(answer.m_nStatus, row.status) << answer.m_body;
        // The policy is compared whole, so a change to any directive has to be made here too.
        EXPECT_EQ(
            answer.header("Content-Security-Policy"),
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
    }
    // A write is never public: the page's routes take only GET.
    EXPECT_EQ(
        zelHttpRequest(tcpDoor(m_server->port()), http::verb::put, "/ui/app.js", {}, "x").m_nStatus,
        405);
}

TEST_F(ZelStaticRoutesTest, AFolderThatIsNotThereNamesTheOption) {
    // The server from SetUp() has to end first: the new one uses the same database and token file
    // and differs only in its web root.
    ASSERT_EQ(m_server->stop(SIGTERM), 0);
    m_server =
        serve({"--db", m_scratch.file("objects.db"), "--listen", "127.0.0.1:0", "--token-file",
               m_scratch.file("write"), "--web-root", m_scratch.file("nowhere")},
              1);
    // A missing folder does not keep the server from starting; it shows only when a page is asked
    // for.
    ASSERT_TRUE(m_server->ready(1)) << m_server->standardError();
    const CZelHttpAnswer answer = get("/");
    EXPECT_EQ(answer.m_nStatus, 404);
    EXPECT_NE(answer.m_body.find("--web-root"), std::string::npos) << answer.m_body;
}

}  // namespace
}  // namespace zeltest
