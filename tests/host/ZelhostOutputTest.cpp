// zelhost run as a program: outside texts in its messages are terminal-safe, and lost output fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"
#include "support/ZelModuleIds.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Whether the loader of the C library accepts text as UTF-8.
bool isUtf8(const std::string& text) {
    iconv_t convert = iconv_open("UTF-8", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input = text;
    std::string output(text.size() * 2 + 16, '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    const std::size_t done = iconv(convert, &in, &inLeft, &out, &outLeft);
    iconv_close(convert);
    return done != static_cast<std::size_t>(-1) && inLeft == 0;
}

// Nothing in text that a terminal acts on: line feeds end lines, every other
// C0 byte, DEL and the C1 controls are absent, and the text is UTF-8.
::testing::AssertionResult isTerminalSafe(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
            return ::testing::AssertionFailure()
                   << "control byte " << static_cast<int>(byte) << " at offset " << i;
        }
    }
    if (!isUtf8(text))
        return ::testing::AssertionFailure() << "the text is not UTF-8";
    return ::testing::AssertionSuccess();
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

class CZelhostOutputTest : public CZelhostTest {};

// What an echo of prefix + text shows, prefix being plain ASCII: the text's
// escaped form, or for a text of more than 300 bytes its whole characters
// within the first 300 bytes and the whole length.
struct CZelEchoCase {
    const char* name;
    std::string text;
    std::string shown;  // empty: the text is cut
};

std::string expectedEcho(const std::string& prefix, const CZelEchoCase& text) {
    if (!text.shown.empty())
        return prefix + text.shown;
    // The long text is "x", two-byte characters, and "y".
    const std::size_t whole = (300 - prefix.size() - 1) / 2;
    return prefix + "x" + repeated("\xC3\xA9", whole) + "... (" +
           std::to_string(prefix.size() + text.text.size()) + " bytes)";
}

// Each text reaches a message from every place where zelhost echoes a word of
// the command line or an environment value.
TEST_F(CZelhostOutputTest, EchoedArgumentsShowUtf8AndEscapeControlAndInvalidBytes) {
    const std::string e = "\xC3\xA9";
    const CZelEchoCase texts[] = {
        {"plain", "plain-word", "plain-word"},
        {"UTF-8", "caf" + e + "-\xE5\x90\x8D", "caf" + e + "-\xE5\x90\x8D"},
        {"ESC sequence", "x\x1B[31mred\x1B[0m", "x\\x1B[31mred\\x1B[0m"},
        {"BEL", "ring\a", "ring\\x07"},
        {"invalid bytes", "bad\xFF\xFE", "bad\\xFF\\xFE"},
        {"DEL", "del\x7F", "del\\x7F"},
        {"C1 control", "csi\xC2\x9B", "csi\\xC2\\x9B"},
        {"100000 bytes", "x" + repeated(e, 49999) + "y", ""},
    };
    struct Site {
        const char* name;
        std::vector<std::string> (*args)(const std::string& text);
        bool viaEnvironment;  // the text is ZEL_MODULE, not a word
        const char* before;   // what the message has right before the echo
        const char* prefix;   // what the echo puts before the text
    };
    const Site sites[] = {
        {"unknown command", [](const std::string& t) { return std::vector<std::string>{t}; }, false,
         "zelhost: unknown command '", ""},
        {"help of an unknown command",
         [](const std::string& t) {
             return std::vector<std::string>{"help", t};
         },
         false, "zelhost help: unknown command '", ""},
        {"extra argument",
         [](const std::string& t) {
             return std::vector<std::string>{"classes", t};
         },
         false, "zelhost classes: unexpected argument '", ""},
        {"unknown option",
         [](const std::string& t) {
             return std::vector<std::string>{"classes", "--" + t};
         },
         false, "zelhost classes: unknown option '", "--"},
        {"trace level",
         [](const std::string& t) {
             return std::vector<std::string>{"demo", "--trace", t};
         },
         false, "not '", ""},
        {"class identifier",
         [](const std::string& t) {
             return std::vector<std::string>{"create", t};
         },
         false, "zelhost create: '", ""},
        {"module option",
         [](const std::string& t) {
             return std::vector<std::string>{"demo", "--module", t, "--trace", "0"};
         },
         false, "cannot load the module ", "./"},
        {"registry file quoted by the registry's own message",
         [](const std::string& t) {
             return std::vector<std::string>{"register", ZEL_MODULE_PATH, "--registry",
                                             "/nonexistent-zel/" + t};
         },
         false, "\"", "/nonexistent-zel/"},
        {"ZEL_MODULE",
         [](const std::string&) {
             return std::vector<std::string>{"demo", "--trace", "0"};
         },
         true, "cannot load the module ", "./"},
    };
    for (const Site& site : sites) {
        for (const CZelEchoCase& text : texts) {
            SCOPED_TRACE(std::string(site.name) + ", " + text.name);
            CZelEnvironmentChanges environment;
            if (site.viaEnvironment)
                environment.emplace_back("ZEL_MODULE", text.text);
            const CZelProcessResult run = zelhost(site.args(text.text), environment);
            EXPECT_NE(run.m_nExitCode, 0);
            EXPECT_THAT(run.m_stderr, HasSubstr(site.before + expectedEcho(site.prefix, text)));
            EXPECT_TRUE(isTerminalSafe(run.m_stderr)) << run.m_stderr.substr(0, 2000);
            EXPECT_TRUE(isTerminalSafe(run.m_stdout)) << run.m_stdout.substr(0, 2000);
            EXPECT_LT(run.m_stderr.size(), 4000u) << "every echo of the text is cut";
        }
    }
}

// Output that does not reach its file is a failure of the command.
TEST_F(CZelhostOutputTest, CommandWhoseOutputCannotBeWrittenFailsSayingSo) {
    ASSERT_EQ(zelhost({"register", ZEL_MODULE_PATH}).m_nExitCode, 0);
    const std::string other = m_scratch.file("other.db");
    // Enough objects that get and list fill several blocks of output, so
    // that the write that fails is not the last one.
    const std::string objects = m_scratch.file("objects.db");
    {
        std::ofstream document(m_scratch.file("objects.xml"));
        document << "<objects>\n";
        for (int i = 0; i < 300; ++i)
            document << "<object class=\"User\"><meta name=\"id\">user-" << i
                     << "</meta><field name=\"login\">login-" << i << "</field></object>\n";
        document << "</objects>\n";
    }
    ASSERT_EQ(zelhost({"put", m_scratch.file("objects.xml"), "--db", objects}).m_nExitCode, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"help", {"help"}},
        {"help of one command", {"help", "demo"}},
        {"version", {"version", ZEL_MODULE_PATH}},
        {"demo", {"demo", "--trace", "0"}},
        {"classes", {"classes"}},
        {"create", {"create", kFastPass}},
        {"register", {"register", ZEL_MODULE_PATH, "--registry", other}},
        {"unregister", {"unregister", ZEL_MODULE_PATH, "--registry", other}},
        {"get", {"get", "--db", objects}},
        {"list", {"list", "--db", objects}},
    };
    const std::string file = m_scratch.file("stdout.txt");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult written = zelhostWritingTo(1, file, row.args);
        EXPECT_EQ(written.m_nExitCode, 0) << written.m_stderr;
        std::ifstream in(file);
        std::ostringstream contents;
        contents << in.rdbuf();
        EXPECT_THAT(contents.str(), Not(::testing::IsEmpty()));

        const CZelProcessResult lost = zelhostWritingTo(1, "/dev/full", row.args);
        EXPECT_EQ(lost.m_nExitCode, 1);
        // The reason is the one of the write that failed, whichever it was.
        EXPECT_EQ(lost.m_stderr, "zelhost " + row.args.front() +
                                     ": error: the output could not be written to standard "
                                     "output: No space left on device\n");
    }
}

// Standard error is checked as well: the trace lines and messages written
// there count as output.
TEST_F(CZelhostOutputTest, CommandWhoseTraceCannotBeWrittenFails) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    } rows[] = {
        {"demo with its trace on", {"demo", "--trace", "4"}, 1},
        {"demo with its trace off writes nothing there", {"demo", "--trace", "0"}, 0},
        {"a failure stays a failure", {"version", "/nonexistent/zel.so"}, 1},
        {"a command line mistake keeps its code", {"demo", "--trace", "x"}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhostWritingTo(2, "/dev/full", row.args);
        EXPECT_EQ(run.m_nExitCode, row.exitCode) << run.m_stdout;
    }
    const CZelProcessResult traced = zelhost({"demo", "--trace", "4"});
    EXPECT_EQ(traced.m_nExitCode, 0);
    EXPECT_THAT(traced.m_stderr, HasSubstr("[ZEL:3] CZelFastPass::getObject-->Enter\n"));
}

}  // namespace
}  // namespace zeltest
