// Failed-condition reports: the replaceable reporter and the default line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "nxsrvis/NXAssert.h"

namespace {

using Report = std::tuple<std::string, std::string, int>;

// Installs a reporter that records each failed condition, calls NXASSERTImpl directly and checks
// the recorded tuples or the captured standard error. Setting a reporter returns the one it
// replaces, and an empty one selects the default, which writes a single line to standard error.
// The reporter is shared by the whole process, so whatever a test installs must be gone once the
// test ends; TearDown sees to that by putting back the one saved in SetUp.
class NXAssertTest : public testing::Test {
  protected:
    void SetUp() override {
        // Captures this, so it must not stay installed after the fixture is destroyed. The texts
        // are copied into strings and do not depend on the pointers after the call.
        m_saved = NXSetAssertReporter([this](const char* condition, const char* path, int line) {
            m_reports.emplace_back(condition, path, line);
        });
    }
    void TearDown() override { NXSetAssertReporter(m_saved); }

    std::vector<Report> m_reports;

  private:
    NXAssertReporter m_saved;
};

TEST_F(NXAssertTest, ReporterReceivesConditionPathAndLine) {
    NXASSERTImpl("ppv != 0", "srvis/xpcom/xpATL/Atlbase", 120);
    // Null texts must reach the reporter as empty strings; building a std::string from a null
    // pointer would be undefined behaviour.
    NXASSERTImpl(nullptr, nullptr, 7);
    EXPECT_THAT(m_reports,
                testing::ElementsAre(Report{"ppv != 0", "srvis/xpcom/xpATL/Atlbase", 120},
                                     Report{"", "", 7}));
}

TEST_F(NXAssertTest, ReplacingReturnsThePreviousReporterAndEmptyRestoresTheDefault) {
    std::vector<std::string> second;
    NXAssertReporter first = NXSetAssertReporter(
        [&second](const char* condition, const char*, int) { second.emplace_back(condition); });
    // This is the recording reporter from SetUp, hence not empty.
    ASSERT_TRUE(first);
    NXASSERTImpl("a", "p", 1);
    EXPECT_THAT(second, testing::ElementsAre("a"));
    EXPECT_TRUE(m_reports.empty());

    // Returns the reporter that fills second, and from here on the default one is active.
    EXPECT_TRUE(NXSetAssertReporter(NXAssertReporter()));
    testing::internal::CaptureStderr();
    NXASSERTImpl("m_pObjMap != 0", "srvis/xpcom/xpATL/Atlbase", 57);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_THAT(output, testing::AllOf(testing::HasSubstr("m_pObjMap != 0"),
                                       testing::HasSubstr("srvis/xpcom/xpATL/Atlbase:57"),
                                       testing::EndsWith("\n")));
    EXPECT_TRUE(second.size() == 1 && m_reports.empty()) << "the default reporter took over";
}

// Component code calls the report from noexcept functions and from calls a C
// host makes through a table: nothing a reporter throws may come back.
static_assert(noexcept(NXASSERTImpl("", "", 0)));

TEST_F(NXAssertTest, ThrowingReporterIsDroppedAndTheCallerGoesOn) {
    struct Row {
        const char* name;
        std::function<void()> raise;
    };
    // The last row throws an int, which a handler for std::exception alone would let through.
    const Row rows[] = {
        {"standard exception", [] { throw std::runtime_error("reporter failed"); }},
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"anything else", [] { throw 42; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int calls = 0;
        NXAssertReporter previous =
            NXSetAssertReporter([&calls, &row](const char*, const char*, int) {
                ++calls;
                row.raise();
            });
        EXPECT_NO_THROW(NXASSERTImpl("pM", "srvis/xpcom/xpATL/Atlbase", 408));
        EXPECT_NO_THROW(NXASSERTImpl("pM", "srvis/xpcom/xpATL/Atlbase", 408))
            << "a failed report leaves the reporter usable";
        // Two calls show that the reporter was still installed after its first exception: only the
        // report is lost.
        EXPECT_EQ(calls, 2);
        // Brings the recording reporter back, so the report after the loop is the only one in
        // m_reports.
        NXSetAssertReporter(previous);
    }
    NXASSERTImpl("after", "p", 1);
    EXPECT_THAT(m_reports, testing::ElementsAre(Report{"after", "p", 1}));
}

// The condition alone is 100000 characters, yet the output must be shorter than that and still end
// in its line feed. Ending in "c\n" shows that the cut falls inside the condition, so the path and
// line number are gone as well.
TEST_F(NXAssertTest, DefaultReporterCutsOverlongTextsToOneLine) {
    NXAssertReporter saved = NXSetAssertReporter(NXAssertReporter());
    const std::string condition(100000, 'c');
    testing::internal::CaptureStderr();
    NXASSERTImpl(condition.c_str(), "srvis/xpcom/xpATL/Atlbase", 57);
    const std::string output = testing::internal::GetCapturedStderr();
    NXSetAssertReporter(saved);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    EXPECT_THAT(output, testing::AllOf(testing::StartsWith("NXASSERT failed: ccc"),
                                       testing::EndsWith("c\n")));
    EXPECT_LT(output.size(), condition.size());
}

}  // namespace
