// Control of the replaced global operator new that allocation-failure test programs link.
#pragma once

namespace zeltest {

// Only a program linked with zeltest_failing_allocator has these. Its
// throwing operator new and new[] throw std::bad_alloc when told to; the
// non-throwing forms share the same allocator and never fail on purpose, so
// every release function matches the allocation it frees. One thread at a
// time arms and disarms.

// The allocation with this number from now on (counted from 0) fails, once.
void failAllocationNumber(long allocation);
// Every throwing allocation fails until stopFailingAllocations().
void failEveryAllocation();
void stopFailingAllocations();
// Whether the failure armed by failAllocationNumber has happened.
bool armedFailureHappened();

}  // namespace zeltest
