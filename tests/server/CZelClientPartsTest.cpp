// The client library's parts: the addresses --server takes, the token it reads, and the texts of a
// server's JSON answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "host/CZelHostError.h"
#include "host/client/CZelClientToken.h"
#include "host/client/CZelHttpClient.h"
#include "host/client/CZelJsonText.h"
#include "host/client/CZelServerAddress.h"
#include "host/client/CZelServerFailure.h"
#include "support/CZelEnvironmentGuard.h"
#include "support/CZelScratchFolder.h"

namespace nxzel::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CZelServerAddressTest, AddressesAndTheirFaults) {
    struct CZelGood {
        const char* m_szUrl;
        EZelServerScheme m_eScheme;
        const char* m_szHostOrPath;
        unsigned short m_nPort;
    };
    const CZelGood good[] = {
        {"unix:/run/zel/zelhost.sock", EZelServerScheme::eUnix, "/run/zel/zelhost.sock", 0},
        {"unix:relative.sock", EZelServerScheme::eUnix, "relative.sock", 0},
        {"http://127.0.0.1:8080", EZelServerScheme::eHttp, "127.0.0.1", 8080},
        {"http://127.0.0.1:8080/", EZelServerScheme::eHttp, "127.0.0.1", 8080},
        {"https://zel.example.net", EZelServerScheme::eHttps, "zel.example.net", 443},
        {"http://localhost", EZelServerScheme::eHttp, "localhost", 80},
        {"https://[::1]:8443", EZelServerScheme::eHttps, "::1", 8443},
    };
    for (const CZelGood& each : good) {
        SCOPED_TRACE(each.m_szUrl);
        const CZelServerAddress address = zelServerAddressOf(each.m_szUrl);
        EXPECT_EQ(address.m_eScheme, each.m_eScheme);
        EXPECT_EQ(address.m_eScheme == EZelServerScheme::eUnix ? address.m_path : address.m_host,
                  each.m_szHostOrPath);
        EXPECT_EQ(address.m_nPort, each.m_nPort);
        EXPECT_EQ(address.m_text, each.m_szUrl);
    }
    const std::pair<const char*, const char*> bad[] = {
        {"unix:", "needs the socket's path"},
        {"ftp://host:21", "takes unix:PATH"},
        {"/run/zel/zelhost.sock", "takes unix:PATH"},
        {"http://127.0.0.1:0", "port must be a number from 1 to 65535"},
        {"http://127.0.0.1:65536", "port must be a number from 1 to 65535"},
        {"http://127.0.0.1:8080/v1", "no path, query or fragment"},
        {"http://127.0.0.1:8080?x=1", "no path, query or fragment"},
        {"http://user:secret-password@127.0.0.1:8080", "the token goes in ZEL_TOKEN"},
        {"http://:8080", "names no host"},
    };
    for (const auto& [url, message] : bad) {
        SCOPED_TRACE(url);
        try {
            zelServerAddressOf(url);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
            EXPECT_THAT(e.what(), Not(HasSubstr("secret-password")));
        }
    }
}

class CZelClientTokenTest : public ::testing::Test {
  protected:
    std::string tokenFile(const std::string& text, mode_t mode) {
        const std::string path = m_scratch.file("token");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    zeltest::CZelScratchFolder m_scratch;
};

TEST_F(CZelClientTokenTest, FileWinsOverEnvironmentAndIsCheckedAsTheServerChecksIt) {
    const zeltest::CZelEnvironmentGuard environment("ZEL_TOKEN", "environment-token-123");
    EXPECT_EQ(zelClientToken(std::nullopt), "environment-token-123");
    EXPECT_EQ(zelClientToken(tokenFile("file-token-0123456789\n", 0600)), "file-token-0123456789");
    EXPECT_EQ(zelClientToken(tokenFile("file-token-0123456789\r\n", 0400)),
              "file-token-0123456789");
    const std::pair<std::string, const char*> refused[] = {
        {"short\n", "16 to 4096 characters"},
        {std::string(5000, 'a'), "16 to 4096 characters"},
        {"two words in the token\n", "one line of visible ASCII"},
        {"line-one-0123456789\nline-two\n", "one line of visible ASCII"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(message);
        try {
            zelClientToken(tokenFile(text, 0600));
            ADD_FAILURE() << "taken";
        } catch (const CZelHostError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
            EXPECT_THAT(e.what(), Not(HasSubstr("two words")));
        }
    }
    try {
        zelClientToken(tokenFile("file-token-0123456789\n", 0640));
        ADD_FAILURE() << "a token others may read was taken";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("group or others may read or write it (mode 0640)"));
    }
    try {
        zelClientToken(m_scratch.file("none"));
        ADD_FAILURE() << "a missing file was taken";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot open it"));
    }
}

TEST_F(CZelClientTokenTest, EnvironmentTokenIsCheckedAndNeverShown) {
    const zeltest::CZelEnvironmentGuard environment("ZEL_TOKEN", "bad token with spaces");
    try {
        zelClientToken(std::nullopt);
        ADD_FAILURE() << "taken";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ZEL_TOKEN: the token must be one line"));
        EXPECT_THAT(e.what(), Not(HasSubstr("spaces")));
    }
}

TEST(CZelJsonTextTest, StringsAndBase64) {
    EXPECT_EQ(zelJsonTextOf(nlohmann::json("router-01")), "router-01");
    const std::pair<const char*, std::string> forms[] = {
        {"", ""},
        {"/w==", "\xff"},
        {"/38=", "\xff\x7f"},
        {"/38A", std::string("\xff\x7f\0", 3)},
        {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
    };
    for (const auto& [base64, bytes] : forms) {
        SCOPED_TRACE(base64);
        EXPECT_EQ(zelJsonTextOf(nlohmann::json{{"base64", base64}}), bytes);
    }
    for (const nlohmann::json& bad :
         {nlohmann::json(5), nlohmann::json{{"base64", "abc"}}, nlohmann::json{{"base64", "@@@@"}},
          nlohmann::json::object()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(zelJsonTextOf(bad), CZelHostError);
    }
}

// A server's error body back as the service's error: its kind, its text, and
// the framework exception or plugin refusal behind it.
TEST(CZelServerFailureTest, ErrorBodiesBecomeServiceErrors) {
    const CZelServerAddress address = zelServerAddressOf("unix:/run/s.sock");
    const auto failure = [&](unsigned status, const std::string& body) {
        CZelClientAnswer answer;
        answer.m_nStatus = status;
        answer.m_body = body;
        return zelServerFailureOf(answer, address);
    };
    const CZelServiceError unauthorized = failure(
        401,
        R"({"error":{"code":401,"details":"","result":"0x80070005","text":"this door needs a bearer token"}})");
    EXPECT_STREQ(unauthorized.what(),
                 "the server at unix:/run/s.sock answered 401: this door needs a bearer token");
    const CZelServiceError unknownClass = failure(
        422,
        R"({"error":{"code":2306,"details":"","result":"0x80070057","text":"cannot store Gateway \"g\": ZEL exception 10 (ZEL_UNKNOWN_CLASS): unknown class 'Gateway' [host/CZelHostFramework:152]"}})");
    EXPECT_EQ(unknownClass.kind(), EZelServiceFailure::eRefused);
    ASSERT_TRUE(unknownClass.cause());
    EXPECT_EQ(static_cast<int>(unknownClass.cause()->m_code), 10);
    EXPECT_EQ(unknownClass.cause()->m_codeText, "ZEL_UNKNOWN_CLASS");
    EXPECT_EQ(unknownClass.cause()->m_message, "unknown class 'Gateway'");
    EXPECT_EQ(unknownClass.cause()->m_sourceFile, "host/CZelHostFramework");
    EXPECT_EQ(unknownClass.cause()->m_line, 152U);
    const CZelServiceError refused = failure(
        422,
        R"({"error":{"code":2401,"details":"field x","result":"0x80004005","text":"the plugin refused"}})");
    ASSERT_TRUE(refused.pluginCause());
    EXPECT_EQ(refused.pluginCause()->m_nErrorCode, 2401U);
    EXPECT_EQ(static_cast<std::uint32_t>(refused.pluginCause()->m_result), 0x80004005U);
    EXPECT_EQ(refused.pluginCause()->m_details, "field x");
    const CZelServiceError notFound = failure(
        404,
        R"({"error":{"code":2303,"details":"","result":"0x80070057","text":"no object \"x\""}})");
    EXPECT_EQ(notFound.kind(), EZelServiceFailure::eNotFound);
    EXPECT_STREQ(notFound.what(), "no object \"x\"");
    const CZelServiceError stopping = failure(
        503,
        R"({"error":{"code":503,"details":"","result":"0x80004005","text":"the server is stopping"}})");
    EXPECT_STREQ(stopping.what(),
                 "the server at unix:/run/s.sock answered 503: the server is stopping");
    const CZelServiceError notJson = failure(502, "<html>bad \x1b[31mgateway</html>");
    EXPECT_THAT(notJson.what(), HasSubstr("the server at unix:/run/s.sock answered 502: <html>"));
    EXPECT_THAT(notJson.what(), Not(HasSubstr("\x1b")));
}

// Every wait of the client is bounded: a server that takes the connection
// and never answers is given up after the read's bound, with that bound
// named.
TEST(CZelHttpClientTest, AServerThatNeverAnswersIsGivenUp) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    CZelClientSettings settings;
    settings.m_address =
        zelServerAddressOf("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    settings.m_ioTimeout = std::chrono::milliseconds(300);
    settings.m_token = "a-token-that-stays-secret";
    CZelHttpClient client(settings);
    CZelClientRequest request;
    request.m_target = "/healthz";
    const auto started = std::chrono::steady_clock::now();
    try {
        client.send(request);
        ADD_FAILURE() << "an answer came";
    } catch (const CZelClientError& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("cannot read the answer of the server at http://127.0.0.1:"));
        EXPECT_THAT(e.what(), HasSubstr("no answer within 300 ms"));
        EXPECT_THAT(e.what(), Not(HasSubstr("secret")));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ::close(listener);
}

}  // namespace
}  // namespace nxzel::host
