// zelhost's object commands and classes with --server: the same output and exit codes as against a
// local database, over a Unix socket, TCP with a token and HTTPS, and the failures of reaching a
// server (no server, no or a wrong token, a read token on a write, an untrusted certificate).
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ZelServeTestSupport.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Selects the way a run reaches the server. The value is the test parameter: it decides whether a
// certificate is made, which address the client gets and how the token reaches it.
enum class EZelClientDoor { eUnix, eTcp, eHttps };

// Gives the parameter's suffix in the test's name, where GoogleTest takes only letters, digits and
// underscores. The return after the switch serves a value outside the enumerators, which C++ lets
// an enum class hold.
std::string doorName(const ::testing::TestParamInfo<EZelClientDoor>& info) {
    switch (info.param) {
        case EZelClientDoor::eUnix:
            return "unix";
        case EZelClientDoor::eTcp:
            return "tcp";
        case EZelClientDoor::eHttps:
            return "https";
    }
    return "door";
}

// The shell itself exits non-zero when it finds no such program, so a missing openssl and a
// failing one both give false.
bool haveOpenssl() {
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// Two databases seeded alike: one a command opens itself, one a server
// serves; the commands run against each, in turn, must answer alike.
class CZelClientFixture : public CZelServerTest {
  protected:
    // Prepares databases, documents and tokens but starts no server: a test calls startServer
    // itself once it knows whether it needs TLS. A failed ASSERT here keeps GoogleTest from
    // running the test body, while TearDown still runs.
    void SetUp() override {
        m_local = m_scratch.file("local.db");
        m_served = m_scratch.file("served.db");
        const std::string examples = std::string(ZEL_EXAMPLES_DIR) + "/objects.xml";
        for (const std::string& database : {m_local, m_served}) {
            const CZelProcessResult seeded = zelhost({"--db", database, "put", examples});
            ASSERT_EQ(seeded.m_nExitCode, 0) << seeded.m_stderr;
        }
        const CZelProcessResult registered = zelhost({"register", ZEL_MODULE_PATH});
        ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
        write("unknown-class.xml",
              "<objects><object class=\"Gateway\"><meta name=\"id\">gw-1</meta></object>"
              "</objects>");
        // The text stops inside a tag on its third line, so parsing fails only after an object has
        // been opened.
        write("broken.xml", "<objects>\n<object class=\"User\"><meta name=\"id\">u</meta>\n<x");
        // One object of the class User and one of Gateway, the class that unknown-class.xml uses
        // alone, so a single put meets a storable object and a failing one.
        write("mixed.xml",
              "<objects><object class=\"User\"><meta name=\"id\">user-new</meta>"
              "<field name=\"login\">new</field></object>"
              "<object class=\"Gateway\"><meta name=\"id\">gw-2</meta></object></objects>");
        write("ids.txt", "user-alice\nrouter-01\n");
        // Identifiers made of characters that mean something in a URL: a dot segment, a slash, a
        // question mark, an ampersand, a plus sign and a percent escape. After XML decoding the
        // second is a/b?c=d&e+f%20, and its last three characters must come back as they are, not
        // as a space.
        write("odd-ids.xml",
              "<objects><object class=\"User\"><meta name=\"id\">.</meta>"
              "<field name=\"login\">dot</field></object>"
              "<object class=\"User\"><meta name=\"id\">a/b?c=d&amp;e+f%20</meta>"
              "<field name=\"login\">odd</field></object></objects>");
        // The names given here are also the scratch files that startServer passes as --token-file
        // and --read-token-file, so both places have to change together.
        m_writeToken = makeToken("write");
        m_readToken = makeToken("read");
        m_socket = m_scratch.file("run/zelhost.sock");
    }
    // The pointer is null when a test was skipped or SetUp failed before a server was started.
    // Otherwise SIGTERM must end the server with exit code 0, which makes an orderly stop part of
    // each test that started one.
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->stop(SIGTERM), 0) << m_server->standardError();
        }
    }

    // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
    // statement, so the file is complete before a process is started to read it. An existing file
    // of that name is overwritten.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(m_scratch.file(name), std::ios::binary) << text;
    }

    // A self-signed certificate for 127.0.0.1 only, and its key; false when
    // openssl cannot make them.
    bool makeCertificate() {
        // The address stands in subjectAltName and nowhere else; CertificatesAreChecked relies on
        // this when it asks for localhost and expects a mismatch. With -nodes the key is written
        // unencrypted, so the server can load it without a passphrase. The quotes let the scratch
        // path contain spaces.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=zel-test "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            m_scratch.file("key.pem") + "' -out '" + m_scratch.file("cert.pem") +
            "' >/dev/null 2>&1";
        // Callers turn this false into a skipped test, so a machine whose openssl lacks one of the
        // options does not report a failure of zelhost.
        if (std::system(command.c_str()) != 0)
            return false;
        ::chmod(m_scratch.file("key.pem").c_str(), 0600);
        return true;
    }

    // The server on m_served: a Unix socket and 127.0.0.1:0 with both tokens,
    // with TLS when tls.
    void startServer(bool tls) {
        // Port 0 lets the kernel choose a free port, so that servers running at the same time do
        // not collide; the chosen one is read back through m_server->port(). The database, the
        // socket path and the token files come from SetUp, which must have run.
        std::vector<std::string> args = {"--db",
                                         m_served,
                                         "--listen",
                                         "unix:" + m_socket,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--token-file",
                                         m_scratch.file("write"),
                                         "--read-token-file",
                                         m_scratch.file("read"),
                                         "--workers",
                                         "2"};
        // The two files exist only after makeCertificate has returned true, so a test that passes
        // tls calls that first.
        if (tls) {
            args.insert(args.end(), {"--tls-cert", m_scratch.file("cert.pem"), "--tls-key",
                                     m_scratch.file("key.pem")});
        }
        m_server = serve(args, 2);
        ASSERT_TRUE(m_server->ready(2)) << m_server->standardError();
    }

    std::string tcpUrl(bool tls) const {
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(m_server->port());
    }

    // zelhost args with standard input from the scratch file input (none: /dev/null).
    CZelProcessResult zelhostWithInput(const std::vector<std::string>& args,
                                       const std::string& input,
                                       CZelEnvironmentChanges environment = {}) const {
        // The shell is there only to redirect standard input. The program becomes $0 and its
        // arguments "$@", so they need no quoting, and the input's path travels in an environment
        // variable for the same reason. Because of exec, the exit code is that of zelhost itself.
        // For {"get", "-"} and ids.txt it runs zelhost get - with that file as input, opened anew
        // on each call.
        const std::string file = input.empty() ? std::string("/dev/null") : m_scratch.file(input);
        std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" <\"$ZEL_TEST_INPUT\"",
                                              ZELHOST_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        environment.emplace_back("ZEL_TEST_INPUT", file);
        return runProcess("/bin/sh", shellArgs, zelhostEnvironment(std::move(environment)));
    }

    // The two databases must go through the same changes for their outputs to stay comparable:
    // commands with --db use m_local, and the server alone is started on m_served.
    std::string m_local;
    std::string m_served;
    std::string m_socket;
    std::string m_writeToken;
    std::string m_readToken;
    std::unique_ptr<CZelServedProcess> m_server;
};

// The text with every occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. With X to DB, aXbX becomes aDBbX, then the search resumes at
    // index 3 and gives aDBbDB. The searched text must not be empty: it would be found at every
    // position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Joins the fixture with the door parameter. SetUp runs again for each door, so the changes made
// through one door are not carried into the next.
class ZelServerClientTest : public CZelClientFixture,
                            public ::testing::WithParamInterface<EZelClientDoor> {};

// One command line without its --db or --server part, which the loop adds. The input names a
// scratch file for standard input; left out, it is empty and zelhostWithInput uses /dev/null.
struct CZelClientCase {
    const char* m_szName;
    std::vector<std::string> m_args;
    const char* m_szInput = "";
};

// Each command, in this order, changes the two databases alike; successes
// and failures print the same bytes and exit alike. The only differences
// allowed: the database's location in a message (each names its own, here
// both shown as DB) and the listing's count line, which names the server.
TEST_P(ZelServerClientTest, CommandsPrintWhatTheyPrintLocally) {
    // Only the HTTPS door depends on openssl, so the other two run on machines without it. The
    // certificate has to be there before startServer names it.
    const bool tls = GetParam() == EZelClientDoor::eHttps;
    if (tls && (!haveOpenssl() || !makeCertificate()))
        GTEST_SKIP() << "openssl cannot make a certificate here";
    startServer(tls);
    std::vector<std::string> server;
    CZelEnvironmentChanges environment;
    // Each door supplies its credentials in another way: none for the Unix socket, ZEL_TOKEN for
    // plain TCP, a token file and a CA file for HTTPS. The address must stay the second element,
    // because the comparison below takes it from server[1].
    switch (GetParam()) {
        case EZelClientDoor::eUnix:
            server = {"--server", "unix:" + m_socket};
            break;
        case EZelClientDoor::eTcp:
            server = {"--server", tcpUrl(false)};
            environment.emplace_back("ZEL_TOKEN", m_writeToken);
            break;
        case EZelClientDoor::eHttps:
            server = {"--server",     tcpUrl(true),
                      "--token-file", m_scratch.file("write"),
                      "--ca-file",    m_scratch.file("cert.pem")};
            break;
    }
    const std::string file = m_scratch.file("");
    const std::string examples = std::string(ZEL_EXAMPLES_DIR) + "/objects.xml";
    // The cases build on each other. The odd identifiers are put before they are read and deleted,
    // and the deletions stand near the end, followed by a count and a list that show whether both
    // databases ended alike. Moving or adding a case that writes changes what the later ones see.
    const std::vector<CZelClientCase> cases = {
        {"list", {"list"}},
        {"list json of a class", {"list", "--class", "User", "--format", "json"}},
        {"list tsv where", {"list", "--format", "tsv", "--where", "role=admin"}},
        {"quiet list", {"-q", "list", "--class", "Router"}},
        {"count", {"count"}},
        {"count where", {"count", "--class", "User", "--where", "role=admin"}},
        {"get everything", {"get"}},
        {"get two as json", {"get", "user-alice", "router-01", "--format", "json"}},
        {"get a class as tsv", {"get", "--class", "Link", "--format", "tsv"}},
        {"get through subset", {"get", "router-02", "--plugin", "subset"}},
        {"get a field", {"get", "--field", "login", "user-alice"}},
        {"get from standard input", {"get", "-"}, "ids.txt"},
        {"classes", {"classes"}},
        {"classes tsv", {"classes", "--format", "tsv"}},
        {"classes json", {"classes", "--format", "json"}},
        {"unknown id", {"get", "user-alice", "nobody"}},
        {"unknown id of a class", {"get", "user-alice", "--class", "Router"}},
        {"missing field", {"get", "--field", "nothing", "user-alice"}},
        {"field of two", {"get", "--field", "login", "user-alice", "user-bob"}},
        {"bad plugin", {"get", "user-alice", "--plugin", "other"}},
        {"unknown class", {"put", m_scratch.file("unknown-class.xml")}},
        {"unknown class, verbose", {"-v", "put", m_scratch.file("unknown-class.xml")}},
        {"refused document", {"put", m_scratch.file("broken.xml")}},
        {"no document", {"put", m_scratch.file("none.xml")}},
        {"a folder as document", {"put", file}},
        {"no-replace conflict", {"put", "--no-replace", examples}},
        {"keep-going failures", {"-v", "put", "--keep-going", m_scratch.file("mixed.xml")}},
        {"dry run", {"put", "--dry-run", examples}},
        {"put from standard input", {"put", "-"}, "mixed.xml"},
        {"odd identifiers", {"put", m_scratch.file("odd-ids.xml")}},
        {"field of .", {"get", "--field", "login", "."}},
        {"field of an odd identifier", {"get", "--field", "login", "a/b?c=d&e+f%20"}},
        {"get odd identifiers", {"get", ".", "a/b?c=d&e+f%20", "--format", "tsv"}},
        {"delete odd identifiers", {"delete", ".", "a/b?c=d&e+f%20"}},
        {"delete one missing of two", {"delete", "user-alice", "nobody"}},
        {"delete two", {"delete", "user-alice", "user-new"}},
        {"delete from standard input", {"delete", "-"}, "ids.txt"},
        {"count after", {"count", "--where", "role=admin"}},
        {"list after", {"list", "--class", "User"}},
    };
    // Runs each case twice, as zelhost --db local.db list and as zelhost list --server ADDRESS,
    // for example. SCOPED_TRACE adds the case's name to a failure, which would otherwise only
    // point at this loop.
    for (const CZelClientCase& each : cases) {
        SCOPED_TRACE(each.m_szName);
        std::vector<std::string> localArgs = {"--db", m_local};
        localArgs.insert(localArgs.end(), each.m_args.begin(), each.m_args.end());
        std::vector<std::string> serverArgs = each.m_args;
        serverArgs.insert(serverArgs.end(), server.begin(), server.end());
        const CZelProcessResult local = zelhostWithInput(localArgs, each.m_szInput);
        // The environment with the token goes to this run alone; the local one needs no
        // credentials.
        const CZelProcessResult served = zelhostWithInput(serverArgs, each.m_szInput, environment);
        EXPECT_EQ(served.m_nExitCode, local.m_nExitCode) << served.m_stderr;
        // Standard output is compared as it is, with no replacement, so whatever differs by
        // location has to be on standard error.
        EXPECT_EQ(served.m_stdout, local.m_stdout);
        const std::string door = server[1];
        // A message of the served run may name the server's database file or the address the
        // client was given, so both become DB. The local run can only name its own file. After
        // that the two texts must be equal to the byte.
        EXPECT_EQ(replaced(replaced(served.m_stderr, m_served, "DB"), door, "DB"),
                  replaced(local.m_stderr, m_local, "DB"));
    }
    // Nothing the server's token would show.
    EXPECT_THAT(m_server->standardError(), Not(HasSubstr(m_writeToken)));
}

// Gives tests whose names end in /unix, /tcp and /https. A new door runs only once it is listed
// here, and it needs a case in doorName and in the switch that builds the client's options.
INSTANTIATE_TEST_SUITE_P(Doors, ZelServerClientTest,
                         ::testing::Values(EZelClientDoor::eUnix, EZelClientDoor::eTcp,
                                           EZelClientDoor::eHttps),
                         doorName);

// A suite of its own, without the parameter, so its tests run once and not for each door. Each
// test starts the server itself, with or without TLS.
class ZelServerClientAccessTest : public CZelClientFixture {};

// What a client is told when it cannot do what it asked: each failure
// names its reason, prints nothing on standard output, exits 1 (2 for a
// mistake on the command line), never shows the token, and stores nothing.
TEST_F(ZelServerClientAccessTest, RefusalsAreToldAndChangeNothing) {
    startServer(false);
    const std::string url = tcpUrl(false);
    // With 22 characters this token is within the 16 to 4096 that the client demands, so it is
    // sent and the refusal is the server's 401. The case with the value short covers the check
    // made before that.
    const std::string wrong = "wrong-token-0123456789";
    // The content is the valid write token, and mode 0644 is set below, so only the file's
    // permissions can be the reason for the refusal.
    write("weak-token", m_writeToken + "\n");
    // Larger than the socket buffers, so that a body sent to a server that
    // refused its header already would meet a reset connection.
    std::string large = "<objects>\n";
    // Each line has 85 characters and the digits of its number, so 40000 of them come to about 3.6
    // million bytes.
    for (int i = 0; i < 40000; ++i)
        large += "<object class=\"User\"><meta name=\"id\">u-" + std::to_string(i) +
                 "</meta><field name=\"login\">l</field></object>\n";
    write("large.xml", large + "</objects>\n");
    ::chmod(m_scratch.file("weak-token").c_str(), 0644);
    // The message is a part that standard error must contain, not the whole text, so a case can
    // leave out what varies, such as the wording of the TLS library.
    struct CZelRefusal {
        const char* m_szName;
        std::vector<std::string> m_args;
        CZelEnvironmentChanges m_environment;
        int m_nExitCode;
        std::string m_message;
    };
    // The table mixes refusals by the server (401, 403), by the client before it connects (token
    // file, token length, address, --db) and by the connection itself. The case for a closed port
    // relies on nothing listening on port 1 of the loopback address.
    const std::vector<CZelRefusal> refusals = {
        {"no token",
         {"count", "--server", url},
         {},
         1,
         "zelhost count: error: the server at " + url +
             " answered 401: this door needs a bearer token"},
        {"wrong token, verbose",
         {"-v", "list", "--server", url},
         {{"ZEL_TOKEN", wrong}},
         1,
         "answered 401"},
        {"no token on a large put",
         {"put", m_scratch.file("large.xml"), "--server", url},
         {},
         1,
         "zelhost put: error: the server at " + url +
             " answered 401: this door needs a bearer token"},
        {"read token on a large put",
         {"put", "-", "--server", url},
         {{"ZEL_TOKEN", m_readToken}},
         1,
         "answered 403"},
        {"read token on a put",
         {"put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml", "--server", url},
         {{"ZEL_TOKEN", m_readToken}},
         1,
         "answered 403"},
        {"read token on a delete",
         {"delete", "user-alice", "--server", url},
         {{"ZEL_TOKEN", m_readToken}},
         1,
         "answered 403"},
        {"token file others may read",
         {"count", "--server", url, "--token-file", m_scratch.file("weak-token")},
         {},
         1,
         "token file " + m_scratch.file("weak-token") + ": group or others may read or write it"},
        {"short ZEL_TOKEN",
         {"count", "--server", url},
         {{"ZEL_TOKEN", "short"}},
         1,
         "ZEL_TOKEN: the token must be 16 to 4096 characters long"},
        {"no server on the socket",
         {"count", "--server", "unix:" + m_scratch.file("none.sock")},
         {},
         1,
         "zelhost count: error: cannot connect to the server at unix:" +
             m_scratch.file("none.sock") + ": No such file or directory"},
        {"no server on the port",
         {"count", "--server", "http://127.0.0.1:1"},
         {},
         1,
         "cannot connect to the server at http://127.0.0.1:1: Connection refused"},
        {"https to a plain door",
         {"count", "--server", "https://127.0.0.1:" + std::to_string(m_server->port())},
         {{"ZEL_TOKEN", m_writeToken}},
         1,
         "TLS with the server at https://127.0.0.1:"},
        {"--db beside --server",
         {"count", "--db", m_local, "--server", url},
         {},
         2,
         "--db names this machine's; with --server the server's is used"},
        {"another scheme",
         {"count", "--server", "ftp://127.0.0.1:1"},
         {},
         2,
         "takes unix:PATH, http://HOST:PORT or https://HOST:PORT"},
        {"a password in the address",
         {"count", "--server", "http://me:" + wrong + "@127.0.0.1:1"},
         {},
         2,
         "the token goes in ZEL_TOKEN or --token-file"},
    };
    for (const CZelRefusal& each : refusals) {
        SCOPED_TRACE(each.m_szName);
        // Every run gets large.xml as standard input, but among these commands only the put with -
        // names it as its document.
        const CZelProcessResult run =
            zelhostWithInput(each.m_args, "large.xml", each.m_environment);
        EXPECT_EQ(run.m_nExitCode, each.m_nExitCode);
        EXPECT_THAT(run.m_stderr, HasSubstr(each.m_message));
        EXPECT_THAT(run.m_stdout, IsEmpty());
        // The three tokens are checked in each case, whichever one it used. For the password in
        // the address this means that the message must not repeat the address as it was typed.
        EXPECT_THAT(run.m_stderr, Not(HasSubstr(m_writeToken)));
        EXPECT_THAT(run.m_stderr, Not(HasSubstr(m_readToken)));
        EXPECT_THAT(run.m_stderr, Not(HasSubstr(wrong)));
    }
    // The read token is enough for a count. 290 is the number of seeded objects: a large put that
    // got through would have added 40000, and the refused delete would have left 289.
    const CZelProcessResult counted =
        zelhost({"count", "--server", url}, {{"ZEL_TOKEN", m_readToken}});
    EXPECT_EQ(counted.m_nExitCode, 0) << counted.m_stderr;
    EXPECT_EQ(counted.m_stdout, "290\n");
}

// A https server's certificate must chain to a trusted authority and name
// the host that was asked for.
TEST_F(ZelServerClientAccessTest, CertificatesAreChecked) {
    if (!haveOpenssl() || !makeCertificate())
        GTEST_SKIP() << "openssl cannot make a certificate here";
    startServer(true);
    const std::string port = std::to_string(m_server->port());
    const CZelEnvironmentChanges token = {{"ZEL_TOKEN", m_writeToken}};
    // No CA file is given, so the self-signed certificate leads to no known authority. The
    // expected text stops at "self" because OpenSSL releases differ in how they spell the words
    // that follow.
    const CZelProcessResult untrusted =
        zelhost({"count", "--server", "https://127.0.0.1:" + port}, token);
    EXPECT_EQ(untrusted.m_nExitCode, 1);
    EXPECT_THAT(untrusted.m_stderr,
                HasSubstr("TLS with the server at https://127.0.0.1:" + port +
                          " failed: the server's certificate is not trusted: self"));
    const CZelProcessResult otherName = zelhost(
        {"count", "--server", "https://localhost:" + port, "--ca-file", m_scratch.file("cert.pem")},
        token);
    EXPECT_EQ(otherName.m_nExitCode, 1);
    EXPECT_THAT(otherName.m_stderr, HasSubstr("not trusted: hostname mismatch"));
    // The counterpart of the two refusals: same server, right address, trusted certificate. The CA
    // file comes from ZEL_CA_FILE this time, so both ways of naming it are used in this test.
    const CZelProcessResult trusted =
        zelhost({"count", "--server", "https://127.0.0.1:" + port},
                {{"ZEL_TOKEN", m_writeToken}, {"ZEL_CA_FILE", m_scratch.file("cert.pem")}});
    EXPECT_EQ(trusted.m_nExitCode, 0) << trusted.m_stderr;
    EXPECT_EQ(trusted.m_stdout, "290\n");
}

// Speaks HTTP to the server without the zelhost client, to check statuses and bodies that the
// client would turn into its own messages. All requests go over the Unix socket and carry no
// token.
class ZelClientRoutesTest : public CZelClientFixture {
  protected:
    void SetUp() override {
        // The base must come first: startServer uses the databases, token files and socket path
        // that it sets.
        CZelClientFixture::SetUp();
        startServer(false);
    }
    CZelHttpAnswer ask(http::verb method, const std::string& target, const std::string& type = {},
                       const std::string& body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {}) const {
        // Without a type no Content-Type header is sent. The target is passed on as given, so a
        // caller has to percent-encode its query.
        if (!type.empty())
            headers.emplace_back("Content-Type", type);
        return zelHttpRequest(unixDoor(m_socket), method, target, std::move(headers), body);
    }
    int count(const std::string& query = {}) const {
        const CZelHttpAnswer answer = ask(http::verb::get, "/v1/count" + query);
        // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value. If the answer has no count, the result is -1, which no real count
        // equals.
        EXPECT_EQ(answer.m_nStatus, 200) << answer.m_body;
        return jsonOf(answer.m_body).value("count", -1);
    }
    static constexpr const char* kForm = "application/x-www-form-urlencoded";
};

// POST /v1/delete: the identifiers of a form, all in one transaction, each
// byte percent-encoded; one that is not stored keeps every other.
TEST_F(ZelClientRoutesTest, DeleteOfSeveralIsAllOrNothing) {
    // Two of the three identifiers are stored, and the missing one stands between them, so a
    // deletion done one by one would already have removed user-alice before it failed. The count
    // of 290 shows that it did not.
    const CZelHttpAnswer refused =
        ask(http::verb::post, "/v1/delete", kForm, "id=user-alice&id=nobody&id=user-bob");
    EXPECT_EQ(refused.m_nStatus, 404) << refused.m_body;
    EXPECT_EQ(jsonOf(refused.m_body)["error"]["code"], 2303);
    EXPECT_EQ(count(), 290);
    // user%2Dbob decodes to user-bob, and user-alice is named twice but counted once: two objects
    // deleted, 290 - 2 = 288.
    const CZelHttpAnswer done = ask(http::verb::post, "/v1/delete?class=User", kForm,
                                    "id=user-alice&id=user%2Dbob&id=user-alice");
    EXPECT_EQ(done.m_nStatus, 200) << done.m_body;
    EXPECT_EQ(done.m_body, "{\"deleted\":2}");
    EXPECT_EQ(count(), 288);
    // A blank before the type's parameters is still the form: the admission
    // took it, so the handler must read its identifiers too.
    const CZelHttpAnswer spaced = ask(http::verb::post, "/v1/delete",
                                      std::string(kForm) + "\t; charset=utf-8", "id=router-01");
    EXPECT_EQ(spaced.m_nStatus, 200) << spaced.m_body;
    EXPECT_EQ(spaced.m_body, "{\"deleted\":1}");
    EXPECT_EQ(count(), 287);
    // A body of another type is refused with 415 before anything is deleted, so the count stays at
    // 287.
    const CZelHttpAnswer notAForm = ask(http::verb::post, "/v1/delete", "application/json", "[]");
    EXPECT_EQ(notAForm.m_nStatus, 415);
    EXPECT_EQ(count(), 287);
}

// GET /v1/count and class-ordered pages: the page's position is a class and
// an identifier, and walking the pages gives each object once, in the order
// of zelhost list.
TEST_F(ZelClientRoutesTest, CountAndClassOrderedPages) {
    // Takes the expected number from the local command on the database seeded alike, so the
    // filters are compared with zelhost count and not with numbers written here.
    const auto counted = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--db", m_local, "count"};
        all.insert(all.end(), args.begin(), args.end());
        return std::stoi(zelhost(all).m_stdout);
    };
    // The equals sign inside the condition is sent as %3D, which separates it from the one after
    // where. The request below with where=role has no equals sign in its condition and gets 400.
    EXPECT_EQ(count("?class=User&where=role%3Dadmin"),
              counted({"--class", "User", "--where", "role=admin"}));
    EXPECT_EQ(count("?where=role%3Dadmin&where=role%3Duser"),
              counted({"--where", "role=admin", "--where", "role=user"}));
    EXPECT_EQ(ask(http::verb::get, "/v1/count?where=role").m_nStatus, 400);
    std::string walked;
    std::string position;
    int pages = 0;
    // 290 objects at 7 a page need 42 pages, the last with 3. The limit of 400 only ends a walk
    // whose position does not advance; its repeated objects would then fail the comparison below.
    for (; pages < 400; ++pages) {
        const CZelHttpAnswer page =
            ask(http::verb::get, "/v1/objects?order=class&limit=7" + position);
        ASSERT_EQ(page.m_nStatus, 200) << page.m_body;
        const nlohmann::json body = jsonOf(page.m_body);
        for (const auto& object : body["objects"])
            walked +=
                object["id"].get<std::string>() + "  " + object["class"].get<std::string>() + "\n";
        // A null next marks the last page, and next_class must be null with it, since the two form
        // one position.
        if (body["next"].is_null()) {
            EXPECT_TRUE(body["next_class"].is_null());
            break;
        }
        // Empty on the first request, then replaced after each page. The values are not encoded
        // here, so this works for identifiers and classes that need no escaping in a query.
        position = "&after=" + body["next"].get<std::string>() +
                   "&after_class=" + body["next_class"].get<std::string>();
    }
    const CZelProcessResult listed = zelhost({"--db", m_local, "-q", "list"});
    std::string expected;
    std::istringstream lines(listed.m_stdout);
    // Cuts each line at its last double space, which drops the final column and leaves the
    // identifier and the class, the form in which walked was built.
    for (std::string line; std::getline(lines, line);)
        expected += line.substr(0, line.rfind("  ")) + "\n";
    EXPECT_EQ(walked, expected);
    // A position must fit the order: after_class without order=class is refused, and so is
    // order=class with after but no after_class. An unknown order is refused as well, not ignored.
    EXPECT_EQ(ask(http::verb::get, "/v1/objects?after_class=User&after=u").m_nStatus, 400);
    EXPECT_EQ(ask(http::verb::get, "/v1/objects?order=class&after=u").m_nStatus, 400);
    EXPECT_EQ(ask(http::verb::get, "/v1/objects?order=size").m_nStatus, 400);
}

// POST /v1/export with a form of identifiers, and the TSV form by Accept:
// the bytes zelhost get prints for them.
TEST_F(ZelClientRoutesTest, ExportOfNamedObjects) {
    // The identifiers are given in the same order to the route and to the local command, as the
    // bodies are compared byte for byte.
    const CZelHttpAnswer tsv =
        ask(http::verb::post, "/v1/export", kForm, "id=router-01&id=user-alice",
            {{"Accept", "text/tab-separated-values"}});
    EXPECT_EQ(tsv.m_nStatus, 200) << tsv.m_body;
    EXPECT_EQ(tsv.header("Content-Type"), "text/tab-separated-values");
    EXPECT_EQ(
        tsv.m_body,
        zelhost({"--db", m_local, "get", "router-01", "user-alice", "--format", "tsv"}).m_stdout);
    // With named_only=1 and no identifier the answer is an empty array with status 200, so an
    // empty selection does not turn into an export of everything.
    const CZelHttpAnswer none =
        ask(http::verb::get, "/v1/export?named_only=1", {}, {}, {{"Accept", "application/json"}});
    EXPECT_EQ(none.m_nStatus, 200);
    EXPECT_EQ(none.m_body, "[]\n");
    // One missing identifier refuses the whole export even though router-01 is stored, and the
    // body names the one that was not found.
    const CZelHttpAnswer missing = ask(http::verb::get, "/v1/export?id=router-01&id=nobody");
    EXPECT_EQ(missing.m_nStatus, 404);
    EXPECT_THAT(missing.m_body, HasSubstr("nobody"));
}

// POST /v1/import's options: no_replace refuses the whole document, dry_run
// stores nothing, name names the document in messages, acknowledge lists
// what was stored.
TEST_F(ZelClientRoutesTest, ImportOptions) {
    std::ifstream in(std::string(ZEL_EXAMPLES_DIR) + "/objects.xml", std::ios::binary);
    const std::string examples((std::istreambuf_iterator<char>(in)), {});
    // SetUp has already stored these very objects, so the import conflicts.
    const CZelHttpAnswer conflict =
        ask(http::verb::post, "/v1/import?no_replace=1", "application/xml", examples);
    EXPECT_EQ(conflict.m_nStatus, 409) << conflict.m_body;
    const std::string mixed =
        "<objects><object class=\"User\"><meta name=\"id\">user-new</meta>"
        "<field name=\"login\">new</field></object></objects>";
    // A dry run reports the counts a real import would give, here one stored, while the count of
    // 290 shows that nothing was written. The same document sent with acknowledge=1 then raises it
    // to 291.
    const CZelHttpAnswer dry =
        ask(http::verb::post, "/v1/import?dry_run=1", "application/xml", mixed);
    EXPECT_EQ(dry.m_body, "{\"stored\":1,\"replaced\":0,\"failed\":0,\"failures\":[]}");
    EXPECT_EQ(count(), 290);
    const CZelHttpAnswer acknowledged =
        ask(http::verb::post, "/v1/import?acknowledge=1", "application/xml", mixed);
    EXPECT_EQ(jsonOf(acknowledged.m_body)["stored_objects"],
              nlohmann::json::array({"User \"user-new\""}));
    EXPECT_EQ(count(), 291);
    // The name is decoded from my%20file.xml before it is used, and the 2 after it is the line on
    // which the document breaks off.
    const CZelHttpAnswer named =
        ask(http::verb::post, "/v1/import?name=my%20file.xml", "application/xml", "<objects>\n<x");
    EXPECT_EQ(named.m_nStatus, 400);
    EXPECT_THAT(jsonOf(named.m_body)["error"]["text"].get<std::string>(),
                HasSubstr("my file.xml:2:"));
    // The document was accepted above, so each 400 comes from the option: an unsupported or empty
    // value is refused and not taken as false.
    for (const char* bad : {"no_replace=2", "dry_run=yes", "acknowledge=", "name="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ask(http::verb::post, std::string("/v1/import?") + bad, "application/xml", mixed)
                      .m_nStatus,
                  400);
    }
    EXPECT_EQ(count(), 291);
}

// A registry whose module file name is not UTF-8 (a Linux file name is any
// bytes): the server carries it as {"base64": ...}, and classes --server
// reads it back to the bytes that the local classes prints.
TEST_F(ZelClientRoutesTest, ClassesOfAModuleWhoseNameIsNotUtf8) {
    // The bytes FF and FE occur nowhere in valid UTF-8. The dot ends the second escape, as it is
    // no hexadecimal digit.
    const std::string module = m_scratch.file("plugin-\xff\xfe.so");
    {
        // The copy is complete and closed when this block ends, before register opens the module.
        std::ifstream from(ZEL_MODULE_PATH, std::ios::binary);
        std::ofstream(module, std::ios::binary) << from.rdbuf();
    }
    // The server has been running since SetUp, so the equal output below also requires it to show
    // a registration made after its start.
    const CZelProcessResult registered = zelhost({"register", module});
    ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    for (const char* format : {"text", "tsv"}) {
        SCOPED_TRACE(format);
        const CZelProcessResult local = zelhost({"classes", "--format", format});
        ASSERT_EQ(local.m_nExitCode, 0) << local.m_stderr;
        const CZelProcessResult served =
            zelhost({"classes", "--format", format, "--server", "unix:" + m_socket});
        EXPECT_EQ(served.m_nExitCode, 0) << served.m_stderr;
        EXPECT_EQ(served.m_stdout, local.m_stdout);
    }
}

}  // namespace
}  // namespace zeltest
