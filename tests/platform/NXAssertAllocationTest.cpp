// Failed-condition reports while memory runs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "nxsrvis/NXAssert.h"
#include "support/ZelFailingAllocator.h"

namespace {

TEST(NXAssertAllocationTest, ReportsNeedNoMemory) {
    // The reporter state exists before memory runs out, as in any process
    // that has reported or set a reporter once.
    NXAssertReporter saved = NXSetAssertReporter(NXAssertReporter());

    testing::internal::CaptureStderr();
    zeltest::failEveryAllocation();
    EXPECT_NO_THROW(NXASSERTImpl("(*ppv == NULL)", "srvis/xpcom/xpATL/Atlcom", 63));
    zeltest::stopFailingAllocations();
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "NXASSERT failed: (*ppv == NULL) at srvis/xpcom/xpATL/Atlcom:63\n");

    // A reporter that needs memory it cannot get loses that report only.
    std::string seen;
    NXSetAssertReporter([&seen](const char* condition, const char*, int) { seen += condition; });
    zeltest::failEveryAllocation();
    EXPECT_NO_THROW(NXASSERTImpl("a condition longer than any short-string buffer holds", "p", 1));
    zeltest::stopFailingAllocations();
    EXPECT_EQ(seen, "");
    NXASSERTImpl("next", "p", 2);
    EXPECT_EQ(seen, "next");

    NXSetAssertReporter(saved);
}

}  // namespace
