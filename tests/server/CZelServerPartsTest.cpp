// The server's pieces on their own: route matching, the metrics text, listen addresses, options,
// token files and checks, and chunked answers through a recording sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/CZelHostError.h"
#include "host/server/CZelBearerTokens.h"
#include "host/server/CZelHttpResponse.h"
#include "host/server/CZelListenAddress.h"
#include "host/server/CZelMetricsRegistry.h"
#include "host/server/CZelRouteTable.h"
#include "host/server/CZelServerSettings.h"
#include "support/CZelScratchFolder.h"

namespace {

using namespace nxzel::host;
using ::testing::HasSubstr;
namespace http = boost::beast::http;

CZelRouteHandler noHandler() {
    return [](const CZelHttpRequest&, CZelHttpResponse&) {};
}

TEST(CZelRouteTableTest, MatchesPathsMethodsAndDecodedParameters) {
    CZelRouteTable table;
    table.add({http::verb::get, "/v1/objects", EZelAccess::read, {}, false, noHandler()});
    table.add({http::verb::get, "/v1/objects/{id}", EZelAccess::read, {}, true, noHandler()});
    table.add({http::verb::put, "/v1/objects/{id}", EZelAccess::write, {}, true, noHandler()});
    table.add({http::verb::delete_, "/v1/objects/{id}", EZelAccess::write, {}, true, noHandler()});
    table.add({http::verb::get, "/v1/raw/{key}", EZelAccess::read, {}, false, noHandler()});
    using EKind = CZelRouteMatch::EZelKind;
    struct Row {
        const char* name;
        http::verb method;
        std::vector<std::string> segments;
        EKind kind;
        std::string pattern;  // found, badParam
        std::string param;    // found: the value of the only parameter
        std::string allow;    // wrongMethod
    };
    const std::vector<Row> rows = {
        {"list", http::verb::get, {"v1", "objects"}, EKind::found, "/v1/objects", "", ""},
        {"one object",
         http::verb::get,
         {"v1", "objects", "a/b c"},
         EKind::found,
         "/v1/objects/{id}",
         "a/b c",
         ""},
        {"put", http::verb::put, {"v1", "objects", "x"}, EKind::found, "/v1/objects/{id}", "x", ""},
        {"wrong method on an object",
         http::verb::post,
         {"v1", "objects", "x"},
         EKind::wrongMethod,
         "",
         "",
         "GET, PUT, DELETE"},
        {"wrong method on the list",
         http::verb::delete_,
         {"v1", "objects"},
         EKind::wrongMethod,
         "",
         "",
         "GET"},
        {"empty identifier", http::verb::get, {"v1", "objects", ""}, EKind::noPath, "", "", ""},
        {"trailing slash", http::verb::get, {"v1", "objects", "x", ""}, EKind::noPath, "", "", ""},
        {"unknown", http::verb::get, {"v2"}, EKind::noPath, "", "", ""},
        {"root", http::verb::get, {}, EKind::noPath, "", "", ""},
        {"dot-dot refused",
         http::verb::get,
         {"v1", "objects", ".."},
         EKind::badParam,
         "/v1/objects/{id}",
         "",
         ""},
        {"dot refused",
         http::verb::get,
         {"v1", "objects", "."},
         EKind::badParam,
         "/v1/objects/{id}",
         "",
         ""},
        {"NUL refused",
         http::verb::get,
         {"v1", "objects", std::string("a\0b", 3)},
         EKind::badParam,
         "/v1/objects/{id}",
         "",
         ""},
        {"dots kept where allowed",
         http::verb::get,
         {"v1", "raw", ".."},
         EKind::found,
         "/v1/raw/{key}",
         "..",
         ""},
        {"NUL kept where allowed",
         http::verb::get,
         {"v1", "raw", std::string("\0", 1)},
         EKind::found,
         "/v1/raw/{key}",
         std::string("\0", 1),
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelRouteMatch match = table.match(row.method, row.segments);
        EXPECT_EQ(match.m_eKind, row.kind);
        if (row.kind == EKind::found || row.kind == EKind::badParam) {
            ASSERT_NE(match.m_pRoute, nullptr);
            EXPECT_EQ(match.m_pRoute->m_pattern, row.pattern);
            EXPECT_EQ(match.m_pRoute->m_method, row.method);
        }
        if (row.kind == EKind::found && !row.param.empty()) {
            ASSERT_EQ(match.m_params.size(), 1u);
            EXPECT_EQ(match.m_params[0].second, row.param);
        }
        if (row.kind == EKind::wrongMethod) {
            EXPECT_EQ(match.m_allow, row.allow);
        }
    }
}

TEST(CZelRouteTableTest, TheRootPatternMatchesOnlyThePathWithoutSegments) {
    CZelRouteTable table;
    table.add({http::verb::get, "/", EZelAccess::none, {}, false, noHandler()});
    table.add({http::verb::get, "/ui/{file}", EZelAccess::none, {}, true, noHandler()});
    using EKind = CZelRouteMatch::EZelKind;
    const struct {
        const char* name;
        http::verb method;
        std::vector<std::string> segments;
        EKind kind;
    } rows[] = {
        {"the root", http::verb::get, {}, EKind::found},
        {"the root by POST", http::verb::post, {}, EKind::wrongMethod},
        {"an empty segment", http::verb::get, {""}, EKind::noPath},
        {"another path", http::verb::get, {"index.html"}, EKind::noPath},
        {"a file", http::verb::get, {"ui", "app.js"}, EKind::found},
        {"a file named ..", http::verb::get, {"ui", ".."}, EKind::badParam},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(table.match(row.method, row.segments).m_eKind, row.kind);
    }
}

TEST(CZelRouteTableTest, RefusesMalformedPatternsAndDuplicates) {
    CZelRouteTable table;
    table.add({http::verb::get, "/a/{id}", EZelAccess::read, {}, false, noHandler()});
    for (const char* pattern : {"", "a", "/a//b", "/a/{", "/a/{}", "/a/b{c}", "/a/"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(
            table.add({http::verb::get, pattern, EZelAccess::read, {}, false, noHandler()}),
            std::invalid_argument);
    }
    EXPECT_THROW(table.add({http::verb::get, "/a/{id}", EZelAccess::read, {}, false, noHandler()}),
                 std::invalid_argument);
    EXPECT_EQ(table.routes().size(), 1u);
}

TEST(CZelMetricsRegistryTest, WritesTheTextFormatWithEscapedLabelsAndCumulativeBuckets) {
    CZelMetricsRegistry registry;
    auto& failures =
        registry.counter("zel_plugin_failures_total", "plugin failures\nby code", {"code", "text"});
    failures.series({"2303", "quote \" back\\slash\nline"}).add(2);
    auto& latency = registry.histogram("zel_wait_seconds", "waits", {"db"}, {0.1, 1, 10});
    auto& sqlite = latency.series({"sqlite"});
    for (const double value : {0.05, 0.1, 0.5, 5.0, 50.0})
        sqlite.observe(value);
    registry.gauge("zel_loaded", "modules loaded").series().set(1);
    const std::string text = registry.exposition();
    EXPECT_THAT(text, HasSubstr("# HELP zel_plugin_failures_total plugin failures\\nby code\n"
                                "# TYPE zel_plugin_failures_total counter\n"
                                "zel_plugin_failures_total{code=\"2303\",text=\"quote \\\" "
                                "back\\\\slash\\nline\"} 2\n"));
    EXPECT_THAT(text, HasSubstr("# TYPE zel_wait_seconds histogram\n"
                                "zel_wait_seconds_bucket{db=\"sqlite\",le=\"0.1\"} 2\n"
                                "zel_wait_seconds_bucket{db=\"sqlite\",le=\"1\"} 3\n"
                                "zel_wait_seconds_bucket{db=\"sqlite\",le=\"10\"} 4\n"
                                "zel_wait_seconds_bucket{db=\"sqlite\",le=\"+Inf\"} 5\n"
                                "zel_wait_seconds_sum{db=\"sqlite\"} 55.65\n"
                                "zel_wait_seconds_count{db=\"sqlite\"} 5\n"));
    EXPECT_THAT(text, HasSubstr("# TYPE zel_loaded gauge\nzel_loaded 1\n"));
}

TEST(CZelMetricsRegistryTest, GivesTheSameFamilyAgainAndRefusesAnotherFormOrBadNames) {
    CZelMetricsRegistry registry;
    auto& first = registry.counter("zel_loads_total", "loads", {"result"});
    EXPECT_EQ(&registry.counter("zel_loads_total", "loads", {"result"}), &first);
    EXPECT_EQ(&first.series({"ok"}), &first.series({"ok"}));
    EXPECT_THROW(registry.gauge("zel_loads_total", "loads", {"result"}), std::invalid_argument);
    EXPECT_THROW(registry.counter("zel_loads_total", "loads", {"other"}), std::invalid_argument);
    EXPECT_THROW(first.series({"ok", "extra"}), std::invalid_argument);
    for (const char* name : {"", "1abc", "a-b", "a b"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(registry.counter(name, "x"), std::invalid_argument);
    }
    EXPECT_THROW(registry.counter("zel_x", "x", {"__reserved"}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("zel_h", "x", {"le"}, {1}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("zel_h", "x", {}, {2, 1}), std::invalid_argument);
}

TEST(CZelListenAddressTest, ReadsUnixAndTcpAddressesAndNamesTheMistake) {
    struct Row {
        const char* text;
        bool ok;
        bool unix;
        std::string hostOrPath;
        unsigned short port;
        bool loopback;
    };
    const std::vector<Row> rows = {
        {"unix:/run/zel/zelhost.sock", true, true, "/run/zel/zelhost.sock", 0, false},
        {"127.0.0.1:0", true, false, "127.0.0.1", 0, true},
        {"127.1.2.3:8080", true, false, "127.1.2.3", 8080, true},
        {"localhost:65535", true, false, "127.0.0.1", 65535, true},
        {"[::1]:443", true, false, "::1", 443, true},
        {"[::ffff:127.0.0.1]:1", true, false, "::ffff:127.0.0.1", 1, true},
        {"0.0.0.0:80", true, false, "0.0.0.0", 80, false},
        {"192.0.2.7:80", true, false, "192.0.2.7", 80, false},
        {"[::]:80", true, false, "::", 80, false},
        {"unix:", false, true, "", 0, false},
        {"unix:/run/zel/", false, true, "", 0, false},
        {"127.0.0.1", false, false, "", 0, false},
        {"127.0.0.1:65536", false, false, "", 0, false},
        {"127.0.0.1:-1", false, false, "", 0, false},
        {"127.0.0.1:80x", false, false, "", 0, false},
        {"example.org:80", false, false, "", 0, false},
        {"::1:80", false, false, "", 0, false},
        {"[::1]80", false, false, "", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (!row.ok) {
            try {
                parseZelListenAddress(row.text);
                ADD_FAILURE() << "accepted";
            } catch (const CZelHostError& e) {
                EXPECT_THAT(e.what(), HasSubstr(std::string("'") + row.text + "'"));
            }
            continue;
        }
        const CZelListenAddress address = parseZelListenAddress(row.text);
        EXPECT_EQ(address.m_bUnix, row.unix);
        EXPECT_EQ(row.unix ? address.m_path : address.m_host, row.hostOrPath);
        EXPECT_EQ(address.m_nPort, row.port);
        if (!row.unix) {
            EXPECT_EQ(isZelLoopbackHost(address.m_host), row.loopback);
        }
    }
}

TEST(CZelServerSettingsTest, ReadsEachOptionAndLeavesTheSettingsOnAMistake) {
    CZelServerSettings settings;
    applyZelServerOption(settings, "--max-body", "2M");
    applyZelServerOption(settings, "--max-header", "8k");
    applyZelServerOption(settings, "--workers", "3");
    applyZelServerOption(settings, "--drain-timeout", "0.25");
    applyZelServerOption(settings, "--listen", "unix:/a");
    applyZelServerOption(settings, "--listen", "127.0.0.1:0");
    applyZelServerOption(settings, "--log-format", "json");
    applyZelServerOption(settings, "--web-root", "/srv/web");
    EXPECT_EQ(settings.m_webRoot, "/srv/web");
    EXPECT_EQ(settings.m_nMaxBody, 2u * 1024 * 1024);
    EXPECT_EQ(settings.m_nMaxHeader, 8u * 1024);
    EXPECT_EQ(settings.m_nWorkers, 3u);
    EXPECT_EQ(settings.m_drainTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(settings.m_listen, (std::vector<std::string>{"unix:/a", "127.0.0.1:0"}));
    EXPECT_EQ(settings.m_logFormat, EZelLogFormat::json);
    const std::vector<std::pair<const char*, const char*>> mistakes = {
        {"--workers", "0"},         {"--workers", "two"},
        {"--workers", "99999"},     {"--max-body", "1T"},
        {"--max-body", ""},         {"--max-body", "-1"},
        {"--max-header", "10"},     {"--drain-timeout", "soon"},
        {"--drain-timeout", "-1"},  {"--request-timeout", "0"},
        {"--idle-timeout", "nan"},  {"--log-format", "xml"},
        {"--max-connections", "0"}, {"--token-file", ""},
        {"--listen", ""},           {"--max-body", "99999999999999999999999"},
        {"--web-root", ""}};
    for (const auto& [name, value] : mistakes) {
        SCOPED_TRACE(std::string(name) + " " + value);
        CZelServerSettings before = settings;
        try {
            applyZelServerOption(settings, name, value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(name));
        }
        EXPECT_EQ(settings.m_nMaxBody, before.m_nMaxBody);
        EXPECT_EQ(settings.m_nWorkers, before.m_nWorkers);
        EXPECT_EQ(settings.m_listen, before.m_listen);
    }
    EXPECT_THROW(applyZelServerOption(settings, "--db", "x"), std::out_of_range);
}

class CZelBearerTokensTest : public ::testing::Test {
  protected:
    std::string tokenFile(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = m_scratch.file(name);
        std::ofstream(path) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    zeltest::CZelScratchFolder m_scratch;
};

TEST_F(CZelBearerTokensTest, GrantsTheAccessOfTheMatchingTokenOnly) {
    const std::string write = "write-token-0123456789abcdef";
    const std::string read = "read-token-0123456789abcdef";
    const CZelBearerTokens tokens(tokenFile("w", write + "\n", 0600), tokenFile("r", read, 0400));
    struct Row {
        std::string header;
        EZelAccess access;
    };
    const std::vector<Row> rows = {
        {"Bearer " + write, EZelAccess::write},
        {"bearer " + write, EZelAccess::write},
        {"BEARER  " + read, EZelAccess::read},
        {"Bearer " + read, EZelAccess::read},
        {"Bearer " + write + "x", EZelAccess::none},
        {"Bearer " + write.substr(0, write.size() - 1), EZelAccess::none},
        {"Bearer " + write + "\n", EZelAccess::none},
        {"Basic " + write, EZelAccess::none},
        {write, EZelAccess::none},
        {"Bearer", EZelAccess::none},
        {"Bearer ", EZelAccess::none},
        {"", EZelAccess::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(tokens.check(row.header), row.access);
    }
}

TEST_F(CZelBearerTokensTest, RefusesFilesOthersCanReachAndTokensThatAreWeakWithoutShowingThem) {
    const std::string secret = "secret-token-0123456789abcdef";
    struct Row {
        const char* name;
        std::string content;
        mode_t mode;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"readable by others", secret, 0644, "group or others may read or write it (mode 0644)"},
        {"readable by the group", secret, 0640, "(mode 0640)"},
        {"writable by others", secret, 0602, "(mode 0602)"},
        {"too short", "short", 0600, "16 to 4096 characters"},
        {"empty", "", 0600, "16 to 4096 characters"},
        {"two lines", secret + "\n" + secret, 0600, "one line of visible ASCII"},
        {"a space", "secret token 0123456789abcdef", 0600, "one line of visible ASCII"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = tokenFile(row.name, row.content, row.mode);
        try {
            CZelBearerTokens tokens(file, "");
            ADD_FAILURE() << "accepted";
        } catch (const CZelHostError& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.message));
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret")));
        }
    }
    EXPECT_THROW(CZelBearerTokens(m_scratch.file("missing"), ""), CZelHostError);
    EXPECT_THROW(CZelBearerTokens(m_scratch.path().string(), ""), CZelHostError);
    // One token for both rights would make the read-only one grant writes.
    EXPECT_THROW(CZelBearerTokens(tokenFile("a", secret, 0600), tokenFile("b", secret, 0600)),
                 CZelHostError);
}

// Records what a response hands over, and can fail from a given call on.
class CZelRecordingSink : public IZelResponseSink {
  public:
    bool sendWhole(http::status status, std::vector<std::pair<std::string, std::string>> headers,
                   std::string body) override {
        m_status = status;
        m_headers = std::move(headers);
        m_body = std::move(body);
        return true;
    }
    bool beginChunks(http::status status,
                     std::vector<std::pair<std::string, std::string>> headers) override {
        m_status = status;
        m_headers = std::move(headers);
        return true;
    }
    bool sendChunk(std::string_view bytes) override {
        m_chunkSizes.push_back(bytes.size());
        if (m_chunkSizes.size() > m_nFailAfter)
            return false;
        m_body.append(bytes);
        return true;
    }
    bool endChunks() override {
        m_bEnded = true;
        return true;
    }
    http::status m_status{};
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    std::vector<std::size_t> m_chunkSizes;
    std::size_t m_nFailAfter = static_cast<std::size_t>(-1);
    bool m_bEnded = false;
};

TEST(CZelHttpResponseTest, StreamsALongBodyInChunksOfBoundedSize) {
    CZelRecordingSink sink;
    CZelHttpResponse response(sink);
    response.setHeader("X-Extra", "1");
    std::ostream& out = response.beginStream(http::status::ok, "application/xml");
    std::string expected;
    for (int i = 0; i < 50000; ++i) {
        const std::string piece = "<object id=\"" + std::to_string(i) + "\"/>\n";
        out << piece;
        expected += piece;
    }
    EXPECT_TRUE(response.finish());
    EXPECT_TRUE(sink.m_bEnded);
    EXPECT_EQ(sink.m_body, expected);
    ASSERT_GT(sink.m_chunkSizes.size(), 2u);
    for (const std::size_t size : sink.m_chunkSizes)
        EXPECT_LE(size, CZelHttpResponse::kZelChunkSize);
    EXPECT_THAT(sink.m_headers, ::testing::Contains(std::pair<std::string, std::string>(
                                    "Content-Type", "application/xml")));
    EXPECT_THAT(sink.m_headers,
                ::testing::Contains(std::pair<std::string, std::string>("X-Extra", "1")));
}

TEST(CZelHttpResponseTest, AStreamWhoseBytesCannotBeWrittenGoesBadAndIsNotEnded) {
    CZelRecordingSink sink;
    sink.m_nFailAfter = 1;
    CZelHttpResponse response(sink);
    std::ostream& out = response.beginStream(http::status::ok, "text/plain");
    const std::string piece(1000, 'x');
    int written = 0;
    while (out && written < 10000) {
        out << piece;
        ++written;
    }
    EXPECT_FALSE(out.good());
    EXPECT_LT(written, 10000) << "the writer was never told to stop";
    EXPECT_FALSE(response.finish());
    EXPECT_FALSE(sink.m_bEnded);
    EXPECT_FALSE(response.whole());
    // A second answer is refused once one began.
    EXPECT_FALSE(response.send(http::status::ok, "text/plain", "late"));
}

}  // namespace
