// The child-process runner fails the test when a child's standard error holds a sanitizer report.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "support/CZelProcessRun.h"

namespace zeltest {
namespace {

// Each sanitizer's report, written by a child that exits as a test expects
// (0 or 1): the run still fails. A plain error text does not.
TEST(CZelProcessRunTest, SanitizerReportOnStandardErrorFailsTheRun) {
    struct Row {
        const char* report;
        int exitCode;
    };
    const Row rows[] = {
        {"==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1", 1},
        {"==12==ERROR: LeakSanitizer: detected memory leaks", 0},
        {"WARNING: ThreadSanitizer: data race (pid=12)", 0},
        {"SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior x.cpp:3:5", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report);
        const std::string script =
            std::string("echo '") + row.report + "' >&2; exit " + std::to_string(row.exitCode);
        EXPECT_NONFATAL_FAILURE(runProcess("/bin/sh", {"-c", script}), "reported a fault under");
    }
}

TEST(CZelProcessRunTest, PlainErrorTextIsNoSanitizerReport) {
    const CZelProcessResult run =
        runProcess("/bin/sh", {"-c", "echo 'zelhost put: error: disk full' >&2; exit 1"});
    EXPECT_EQ(run.m_nExitCode, 1);
    EXPECT_EQ(run.m_stderr, "zelhost put: error: disk full\n");
}

}  // namespace
}  // namespace zeltest
