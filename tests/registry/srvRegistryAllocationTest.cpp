// Registry calls that run out of memory part-way: the registry open before stays open and usable.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "support/CZelRegistryTest.h"
#include "support/ZelFailingAllocator.h"

namespace zeltest {
namespace {

using CZelRegistryAllocationTest = CZelRegistryTest;

// Opening another registry must be all or nothing: until it succeeds, the registry already open
// and the keys taken from it have to keep working.
TEST_F(CZelRegistryAllocationTest, OpeningThatRunsOutOfMemoryKeepsTheOpenRegistryAndItsKey) {
    const std::string first = m_scratch.file("first.db");
    const std::string second = m_scratch.file("second.db");
    ASSERT_EQ(srvOpenRegistry(first), S_OK) << srvGetLastRegistryError();
    srvHKEY key = openRootKey();

    // Fails each allocation of the open in turn, until it needs no more.
    nxRESULT opened = E_OUTOFMEMORY;
    for (long n = 0; opened != S_OK; ++n) {
        // Upper bound that turns an open which keeps failing into a test failure instead of an
        // endless loop.
        ASSERT_LT(n, 100000) << "the open never succeeds";
        failAllocationNumber(n);
        opened = srvOpenRegistry(second);
        // Read while the failure is still armed, then disarmed at once, because the checks and
        // messages below allocate memory themselves.
        const bool failed = armedFailureHappened();
        stopFailingAllocations();
        if (opened == S_OK)
            break;
        SCOPED_TRACE("allocation " + std::to_string(n));
        // Rules out an open that failed for some other reason, which would make the E_OUTOFMEMORY
        // check meaningless.
        ASSERT_TRUE(failed) << "a failure without a failed allocation: " << opened;
        EXPECT_EQ(opened, E_OUTOFMEMORY) << srvGetLastRegistryError();
        std::string where;
        ASSERT_EQ(srvGetRegistryLocation(where), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(where, first);
        // Uses the key taken before the loop, so it would fail if the aborted open had closed the
        // first registry and reopened it.
        ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libA.so",
                                   guidText(kClassA)),
                  S_OK)
            << "the key of the registry open before still works: " << srvGetLastRegistryError();
    }
    std::string where;
    EXPECT_EQ(srvGetRegistryLocation(where), S_OK);
    EXPECT_EQ(where, second);
    // Once the open succeeds, the old key is refused instead of silently writing to the second
    // registry.
    EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libA.so",
                               guidText(kClassA)),
              SRV_E_KEY_CLOSED);
}

}  // namespace
}  // namespace zeltest
