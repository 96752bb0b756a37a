// Counts the heap allocations of each thread, for benchmarks that report allocations per call.
#pragma once

#include <cstdint>

namespace zelbench {

// Only a program linked with ZelCountingAllocator.cpp has this: it replaces
// the global operator new and delete (every form) with malloc and free plus
// a count kept per thread, so counting costs no atomic operation and no
// lock. The number of allocations this thread has made through operator new
// since it started; allocations made by the libraries the program loads
// count too, since they use the same operator new.
std::uint64_t allocationsOfThisThread() noexcept;

}  // namespace zelbench
