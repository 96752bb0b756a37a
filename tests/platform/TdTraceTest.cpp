// Trace levels, the trace sink and the level read from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tavo/TdTrace.h"

namespace {

using testing::HasSubstr;

// Sends trace lines to a recording sink or to the default one and checks which levels count as
// enabled, what text a sink receives and what appears on standard error. Threshold and sink are
// shared by the whole process, which is why the fixture saves and restores them. The environment
// tests do without the fixture: each case sets ZEL_TRACE_LEVEL and makes the first trace call in a
// child process, and the parent judges it by exit code and standard error.
struct CTraceLine {
    std::string topic;
    int level;
    std::string text;
    // Lets the matchers compare whole lines, topic, level and text together.
    bool operator==(const CTraceLine&) const = default;
};

// Records every line in a sink of its own and puts level and sink back.
class TdTraceTest : public testing::Test {
  protected:
    void SetUp() override {
        m_savedLevel = TdGetTraceLevel();
        m_savedSink = TdSetTraceSink([this](const char* topic, int level, const char* text) {
            m_lines.push_back({topic, level, text});
        });
    }
    void TearDown() override {
        // The recording sink captures this, so it has to be taken out before the fixture is
        // destroyed.
        TdSetTraceSink(m_savedSink);
        TdSetTraceLevel(m_savedLevel);
    }

    std::vector<CTraceLine> m_lines;

  private:
    int m_savedLevel = 0;
    TdTraceSink m_savedSink;
};

// The exported check and the inline one give the same answers.
TEST_F(TdTraceTest, LevelIsEnabledFromOneUpToTheThreshold) {
    // The values lie on and around the edges: with threshold 3, levels 1 to 3 are enabled and 4 is
    // not; with 0 nothing is. Levels 0 and -1 stay disabled at each threshold.
    for (int threshold : {0, 1, 3, 4, 9}) {
        TdSetTraceLevel(threshold);
        for (int level : {-1, 0, 1, 2, 3, 4, 5, 9, 10}) {
            SCOPED_TRACE("threshold " + std::to_string(threshold) + ", level " +
                         std::to_string(level));
            const bool enabled = level >= 1 && level <= threshold;
            // Only zero or non-zero matters in the results, so they are turned into a bool before
            // comparing.
            EXPECT_EQ(TdCheckLevelF(level) != 0, enabled);
            EXPECT_EQ(TdCheckLevel(level) != 0, enabled);
        }
    }
}

TEST_F(TdTraceTest, NegativeThresholdTurnsTracingOff) {
    // A negative threshold is stored as 0 and reads back as 0, not as the number given.
    TdSetTraceLevel(-4);
    EXPECT_EQ(TdGetTraceLevel(), 0);
    EXPECT_EQ(TdCheckLevelF(1), 0);
}

TEST_F(TdTraceTest, SinkReceivesTopicLevelAndFormattedText) {
    // No threshold is set here, and it is 0 when the environment gives none. The lines arrive all
    // the same: tderrorFunc does not filter by level, so checking it is up to the caller.
    tderrorFunc("ZEL", 3, 0, "%s::%s-->Enter %d", "CZelFastPass", "getObject", 7);
    tderrorFunc("ZEL", 1, 0, "plain");
    EXPECT_THAT(m_lines,
                testing::ElementsAre(CTraceLine{"ZEL", 3, "CZelFastPass::getObject-->Enter 7"},
                                     CTraceLine{"ZEL", 1, "plain"}));
}

TEST_F(TdTraceTest, LongLineReachesTheSinkWhole) {
    // The end mark would be missing if the formatted text were cut at a fixed buffer size.
    const std::string text = std::string(100000, 'x') + "<end>";
    tderrorFunc("ZEL", 4, 0, "xml: %s", text.c_str());
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].text, "xml: " + text);
}

TEST_F(TdTraceTest, SetSinkReturnsThePreviousSinkAndEmptyRestoresTheDefault) {
    std::vector<std::string> second;
    TdTraceSink first = TdSetTraceSink(
        [&second](const char*, int, const char* text) { second.emplace_back(text); });
    ASSERT_TRUE(first);
    tderrorFunc("ZEL", 3, 0, "to second");
    // Calling it directly goes past the installed sink, so the line lands in m_lines and not in
    // second.
    first("ZEL", 3, "direct");  // the returned sink is the one set in SetUp
    EXPECT_THAT(second, testing::ElementsAre("to second"));
    EXPECT_THAT(m_lines, testing::ElementsAre(CTraceLine{"ZEL", 3, "direct"}));

    // The sink returned is the one that fills second, hence not empty; the default sink takes
    // over.
    EXPECT_TRUE(TdSetTraceSink(TdTraceSink()));
    testing::internal::CaptureStderr();
    tderrorFunc("ZEL", 3, 0, "hello %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ZEL:3] hello 5\n");
    EXPECT_FALSE(TdSetTraceSink(TdTraceSink())) << "the default sink reads back as empty";
}

// The default sink shows what a terminal would act on as "\xNN" and leaves
// every other text, UTF-8 included, as it is; the line's own line feed stays.
TEST_F(TdTraceTest, DefaultSinkEscapesControlAndMalformedBytesOnly) {
    // Checks that long text is not cut by the default sink either; the end mark proves the tail
    // was written.
    const std::string longText = "x" + std::string(100000, 'y') + "<end>";
    // The expected text leaves out the "[ZEL:4] " prefix and the closing line feed, which the loop
    // adds. Malformed sequences are shown byte by byte, and a C1 control, though valid UTF-8, has
    // both its bytes escaped. A backslash already in the text is not doubled. One literal is split
    // before "2J" because the hex escape would otherwise take in the 2.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain text", "CZelFastPass::getObject-->Enter", "CZelFastPass::getObject-->Enter"},
        {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xE2\x89\xA0 \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x89\xA0 \xF0\x9F\x98\x80"},
        {"no-break space, the first character after the C1 range", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"backslash and percent", "C:\\dir %s %n", "C:\\dir %s %n"},
        {"ESC sequence", "\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"BEL", "ring\a", "ring\\x07"},
        {"line feed, carriage return and tab inside the text", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"C1 control as UTF-8",
         "csi \xC2\x9B"
         "2J",
         "csi \\xC2\\x9B2J"},
        {"invalid bytes", "\xFF\xFE ok", "\\xFF\\xFE ok"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"sequence cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
        {"long text, written whole", longText, longText},
    };
    TdSetTraceSink(TdTraceSink());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        // The row goes in as an argument, not as the format, so its own percent signs are not
        // interpreted.
        tderrorFunc("ZEL", 4, 0, "%s", row.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ZEL:4] " + row.shown + "\n");
    }
}

TEST_F(TdTraceTest, SinkMayReplaceItselfWhileWritingALine) {
    std::vector<std::string> seen;
    std::string state = "alive";
    // state is captured by value and lives inside the sink. Replacing the sink destroys the stored
    // copy, so the trace call has to run a copy of its own until the sink returns.
    TdSetTraceSink([&seen, state](const char*, int, const char* text) {
        TdSetTraceSink(TdTraceSink());       // drops the last stored copy of this sink
        seen.push_back(state + ":" + text);  // its captures must still be valid
    });
    tderrorFunc("ZEL", 3, 0, "once");
    EXPECT_THAT(seen, testing::ElementsAre("alive:once"));
}

// The level is read from the environment on first use, so each case runs in
// a fresh process.
TEST_F(TdTraceTest, SinkThatThrowsLosesItsLineButNeverFailsTheCaller) {
    // Keeps the recording sink from SetUp so that the line after the failure can be seen to
    // arrive.
    TdTraceSink recording = TdSetTraceSink(
        [](const char*, int, const char*) { throw std::runtime_error("sink cannot write"); });
    EXPECT_NO_THROW(tderrorFunc("ZEL", 3, 0, "dropped %d", 1));
    TdSetTraceSink(recording);
    tderrorFunc("ZEL", 3, 0, "kept %d", 2);
    EXPECT_THAT(m_lines, testing::ElementsAre(CTraceLine{"ZEL", 3, "kept 2"}));
}

TEST(TdTraceEnvironmentTest, LevelComesFromZelTraceLevelAndBadValuesWarnOnce) {
    // In this style the child runs the test program anew instead of continuing a fork, so a level
    // already read in the parent cannot carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;  // null: unset
        int level;
        bool warns;
    };
    // Accepted is exactly one digit from 0 to 9 with nothing around it. Anything else gives level
    // 0 and a warning: "10" is not lowered to 9, and "3x" and " 3" are not read as 3. An unset
    // variable is silent, but one set to empty text warns.
    const Case cases[] = {
        {nullptr, 0, false}, {"0", 0, false},  {"3", 3, false}, {"9", 9, false}, {"10", 0, true},
        {"-1", 0, true},     {"abc", 0, true}, {"3x", 0, true}, {" 3", 0, true}, {"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("ZEL_TRACE_LEVEL='") + c.value + "'" : "unset");
        auto run = [&c] {
            if (c.value)
                ::setenv("ZEL_TRACE_LEVEL", c.value, 1);
            else
                ::unsetenv("ZEL_TRACE_LEVEL");
            // The inline check is the first use: it must read the environment.
            const int third = TdCheckLevel(3);
            // Further checks after the first use: if they read the variable again, a bad value
            // would warn more than once.
            TdCheckLevelF(1);
            TdCheckLevelF(2);
            std::fprintf(stderr, "level=%d third=%d\n", TdGetTraceLevel(), third);
            std::fflush(stderr);
            std::exit(0);
        };
        // The line the child prints itself. Level 3 gives "level=3 third=1"; a rejected value
        // gives "level=0 third=0".
        const std::string expectedLevel =
            "level=" + std::to_string(c.level) + " third=" + (c.level >= 3 ? "1" : "0") + "\n";
        // Counts warnings by the variable's name, which the line printed by the child does not
        // contain.
        auto warnings = [](const std::string& err) {
            std::size_t count = 0;
            for (std::size_t p = err.find("ZEL_TRACE_LEVEL"); p != std::string::npos;
                 p = err.find("ZEL_TRACE_LEVEL", p + 1))
                ++count;
            return count;
        };
        if (c.warns) {
            // The warning repeats the rejected value in single quotes; for the empty value that is
            // just the two quotes.
            const std::string quoted = std::string("'") + c.value + "'";
            EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                        testing::AllOf(HasSubstr(expectedLevel), HasSubstr(quoted),
                                       testing::ResultOf(warnings, 1u)));
        } else {
            EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                        testing::AllOf(HasSubstr(expectedLevel), testing::ResultOf(warnings, 0u)));
        }
    }
}

TEST(TdTraceEnvironmentTest, BadValueIsEchoedEscapedAndCut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected echo includes its quotes. Control and malformed bytes appear as "\xNN" while
    // valid UTF-8 stays. Of the 100000 digits the first 300 are shown, followed by the full length
    // in bytes.
    const struct {
        const char* name;
        std::string value;
        std::string shown;
    } rows[] = {
        {"ESC sequence and BEL", "\x1B]0;title\a", "'\\x1B]0;title\\x07'"},
        {"UTF-8 and an invalid byte", "dr\xC3\xA9i\xFF", "'dr\xC3\xA9i\\xFF'"},
        {"100000 bytes", std::string(100000, '7'),
         "'" + std::string(300, '7') + "... (100000 bytes)'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A raw ESC or BEL must not appear anywhere in the child's output, not just outside the
        // echoed value.
        EXPECT_EXIT(
            {
                ::setenv("ZEL_TRACE_LEVEL", row.value.c_str(), 1);
                TdCheckLevelF(1);
                std::exit(0);
            },
            testing::ExitedWithCode(0),
            testing::AllOf(HasSubstr("ZEL_TRACE_LEVEL=" + row.shown + ": expected"),
                           testing::Not(HasSubstr("\x1B")), testing::Not(HasSubstr("\a"))));
    }
}

TEST(TdTraceEnvironmentTest, LevelSetBeforeFirstUseIsNotOverriddenByTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Setting the level counts as the first use. The variable holds a valid 7, so reading it later
    // would show as level 7 instead of 2.
    EXPECT_EXIT(
        {
            ::setenv("ZEL_TRACE_LEVEL", "7", 1);
            TdSetTraceLevel(2);
            std::fprintf(stderr, "level=%d\n", TdGetTraceLevel());
            std::fflush(stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), HasSubstr("level=2\n"));
}

}  // namespace

namespace {

int gateAdmitsOddLevels(int level) {
    return level % 2;
}

}  // namespace

// A gate answers in place of the enabled level until it is cleared.
TEST_F(TdTraceTest, GateAnswersInPlaceOfTheEnabledLevel) {
    TdSetTraceLevel(0);
    EXPECT_EQ(TdSetTraceGate(gateAdmitsOddLevels), nullptr);
    for (int level : {1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(TdCheckLevelF(level), level % 2);
        EXPECT_EQ(TdCheckLevel(level), level % 2);
    }
    // A level set meanwhile is kept, and rules again once the gate is gone.
    TdSetTraceLevel(2);
    EXPECT_EQ(TdGetTraceLevel(), 2);
    EXPECT_EQ(TdCheckLevelF(2), 0);
    EXPECT_EQ(TdSetTraceGate(nullptr), &gateAdmitsOddLevels);
    EXPECT_EQ(TdCheckLevelF(2), 1);
    EXPECT_EQ(TdCheckLevel(3), 0);
}
