// Failed-condition reports while memory runs out: a replaced operator new that a test can make
// fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "nxsrvis/NXAssert.h"

namespace {

// While set, every allocation fails.
bool g_bFailAllocations = false;

void* allocate(std::size_t size) {
    if (g_bFailAllocations)
        throw std::bad_alloc();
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
// The non-throwing forms share the same allocator, so that every release
// function here matches the allocation it frees (the platform libraries
// allocate with them too); they never fail on purpose.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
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

namespace {

TEST(NXAssertAllocationTest, ReportsNeedNoMemory) {
    // The reporter state exists before memory runs out, as in any process
    // that has reported or set a reporter once.
    NXAssertReporter saved = NXSetAssertReporter(NXAssertReporter());

    testing::internal::CaptureStderr();
    g_bFailAllocations = true;
    EXPECT_NO_THROW(NXASSERTImpl("(*ppv == NULL)", "srvis/xpcom/xpATL/Atlcom", 63));
    g_bFailAllocations = false;
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "NXASSERT failed: (*ppv == NULL) at srvis/xpcom/xpATL/Atlcom:63\n");

    // A reporter that needs memory it cannot get loses that report only.
    std::string seen;
    NXSetAssertReporter([&seen](const char* condition, const char*, int) { seen += condition; });
    g_bFailAllocations = true;
    EXPECT_NO_THROW(NXASSERTImpl("a condition longer than any short-string buffer holds", "p", 1));
    g_bFailAllocations = false;
    EXPECT_EQ(seen, "");
    NXASSERTImpl("next", "p", 2);
    EXPECT_EQ(seen, "next");

    NXSetAssertReporter(saved);
}

}  // namespace
