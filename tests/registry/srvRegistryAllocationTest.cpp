// Registry calls that run out of memory part-way: the registry open before stays open and usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "support/CZelRegistryTest.h"

namespace {

// While armed, the allocation with this number (counted from 0) fails.
bool g_bArmed = false;
long g_nAllocationsLeft = 0;

void* allocate(std::size_t size) {
    if (g_bArmed && g_nAllocationsLeft-- == 0) {
        g_bArmed = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zeltest {
namespace {

using CZelRegistryAllocationTest = CZelRegistryTest;

TEST_F(CZelRegistryAllocationTest, OpeningThatRunsOutOfMemoryKeepsTheOpenRegistryAndItsKey) {
    const std::string first = m_scratch.file("first.db");
    const std::string second = m_scratch.file("second.db");
    ASSERT_EQ(srvOpenRegistry(first), S_OK) << srvGetLastRegistryError();
    srvHKEY key = openRootKey();

    // Fails each allocation of the open in turn, until it needs no more.
    nxRESULT opened = E_OUTOFMEMORY;
    for (long n = 0; opened != S_OK; ++n) {
        ASSERT_LT(n, 100000) << "the open never succeeds";
        g_nAllocationsLeft = n;
        g_bArmed = true;
        opened = srvOpenRegistry(second);
        const bool failed = !g_bArmed;
        g_bArmed = false;
        if (opened == S_OK)
            break;
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_TRUE(failed) << "a failure without a failed allocation: " << opened;
        EXPECT_EQ(opened, E_OUTOFMEMORY) << srvGetLastRegistryError();
        std::string where;
        ASSERT_EQ(srvGetRegistryLocation(where), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(where, first);
        ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libA.so",
                                   guidText(kClassA)),
                  S_OK)
            << "the key of the registry open before still works: " << srvGetLastRegistryError();
    }
    std::string where;
    EXPECT_EQ(srvGetRegistryLocation(where), S_OK);
    EXPECT_EQ(where, second);
    EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libA.so",
                               guidText(kClassA)),
              SRV_E_KEY_CLOSED);
}

}  // namespace
}  // namespace zeltest
