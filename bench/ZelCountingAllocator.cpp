// The malloc family of a benchmark program: glibc's own allocator, counted.
//
// A definition of malloc in the program interposes on every shared library's
// calls (the C++ runtime's operator new, Xerces, SQLite), so counting here
// counts the whole process. glibc keeps its allocator reachable under the
// __libc_ names for exactly this use.
#include "ZelCountingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::uint64_t> g_nAllocations{0};
std::atomic<std::uint64_t> g_nBytes{0};

void* counted(void* pointer, std::size_t size) noexcept {
    if (pointer) {
        g_nAllocations.fetch_add(1, std::memory_order_relaxed);
        g_nBytes.fetch_add(size, std::memory_order_relaxed);
    }
    return pointer;
}

}  // namespace

namespace nxzel::bench {

std::uint64_t zelAllocationCount() noexcept {
    return g_nAllocations.load(std::memory_order_relaxed);
}

std::uint64_t zelAllocatedBytes() noexcept {
    return g_nBytes.load(std::memory_order_relaxed);
}

}  // namespace nxzel::bench

extern "C" {

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size), count * size);
}

void* realloc(void* pointer, std::size_t size) {
    return counted(__libc_realloc(pointer, size), size);
}

void free(void* pointer) {
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = counted(__libc_memalign(alignment, size), size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"
