// The conversion memory belongs to the thread that converts.
#include <gtest/gtest.h>

#include <thread>

#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "vesk2zel/Vesk2Zel.h"

namespace {

// Converts on the main thread, then converts and clears on a second one, and checks that neither
// sees the other's held texts. The main thread's byte count is taken before the second thread
// starts and compared after it has ended. Each thread has to clear its own memory.
TEST(Vesk2ZelThreadsTest, EachThreadHoldsAndClearsOnlyItsOwnMemory) {
    nxzel::Nxzel2VeskxClearMemory();
    nxatlCComPtr<nxzel::IZelObject> zel = nxzel::CreateZelFrameworkObject("Person");
    zel->setField("name", "Ada");
    veskx::CObj mine;
    nxzel::Nxzel2VeskxConvert(zel, mine);
    const std::size_t held = nxzel::Nxzel2VeskxHeldMemory();
    ASSERT_GT(held, 0u);

    // Each starting value would fail its check below, so a result that was not written cannot
    // pass.
    std::size_t otherBefore = 1, otherAfterConvert = 0, otherAfterClear = 1;
    std::thread([&] {
        otherBefore = nxzel::Nxzel2VeskxHeldMemory();
        nxatlCComPtr<nxzel::IZelObject> own = nxzel::CreateZelFrameworkObject("Disk");
        veskx::CObj theirs;
        nxzel::Nxzel2VeskxConvert(own, theirs);
        otherAfterConvert = nxzel::Nxzel2VeskxHeldMemory();
        nxzel::Nxzel2VeskxClearMemory();
        otherAfterClear = nxzel::Nxzel2VeskxHeldMemory();
    }).join();

    EXPECT_EQ(otherBefore, 0u);
    EXPECT_GT(otherAfterConvert, 0u);
    EXPECT_EQ(otherAfterClear, 0u);
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), held) << "the other thread's clear left ours";
    nxzel::Nxzel2VeskxClearMemory();
}

}  // namespace
