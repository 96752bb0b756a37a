// A replaced global operator new that a test can make fail at a chosen allocation.
#include "support/ZelFailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

// The throwing forms of operator new go through allocate(), which checks a global mode and
// countdown before it calls malloc; the non-throwing forms call malloc directly. A numbered
// failure resets the mode as it throws, and armedFailureHappened() reads the outcome from that
// mode.
enum class EFailing { eNone, eNumbered, eEvery };

EFailing g_failing = EFailing::eNone;
long g_allocationsLeft = 0;

void* allocate(std::size_t size) {
    if (g_failing == EFailing::eEvery)
        throw std::bad_alloc();
    // The count is tested before it drops: armed with 2, two allocations pass and the third finds
    // 0 and throws.
    if (g_failing == EFailing::eNumbered && g_allocationsLeft-- == 0) {
        g_failing = EFailing::eNone;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory here, so one byte is
    // requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

namespace zeltest {

void failAllocationNumber(long allocation) {
    g_allocationsLeft = allocation;
    g_failing = EFailing::eNumbered;
}

void failEveryAllocation() {
    g_failing = EFailing::eEvery;
}

void stopFailingAllocations() {
    g_failing = EFailing::eNone;
}

bool armedFailureHappened() {
    // Also true after stopFailingAllocations(), so ask before stopping.
    return g_failing != EFailing::eNumbered;
}

}  // namespace zeltest

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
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
