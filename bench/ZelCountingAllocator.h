// Heap allocations of a benchmark program, counted by its own malloc family.
#pragma once

#include <cstdint>

namespace nxzel::bench {

// Every malloc, calloc, realloc, aligned allocation and so every operator new
// that the calling thread has made (in the program or any of its shared
// libraries) since it started.
std::uint64_t zelAllocationCount() noexcept;
// The bytes those calls asked for.
std::uint64_t zelAllocatedBytes() noexcept;

// The allocations and bytes of a stretch of one thread's work.
class CZelAllocationScope {
  public:
    CZelAllocationScope() noexcept
        : m_nStartCount(zelAllocationCount()), m_nStartBytes(zelAllocatedBytes()) {}
    std::uint64_t allocations() const noexcept { return zelAllocationCount() - m_nStartCount; }
    std::uint64_t bytes() const noexcept { return zelAllocatedBytes() - m_nStartBytes; }

  private:
    std::uint64_t m_nStartCount;
    std::uint64_t m_nStartBytes;
};

}  // namespace nxzel::bench
