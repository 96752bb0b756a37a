// The malloc family of a benchmark program: glibc's own allocator, counted.
//
// A definition of malloc in the program interposes on every shared library's
// calls (the C++ runtime's operator new, Xerces, SQLite), so counting here
// counts the whole process. glibc keeps its allocator reachable under the
// __libc_ names for exactly this use.
#include "ZelCountingAllocator.h"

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

// Per thread and without atomics, so that counting adds next to nothing to
// the allocations it counts. The program's own thread-local storage is laid
// out at start, so reaching it never allocates.
thread_local std::uint64_t t_nAllocations = 0;
thread_local std::uint64_t t_nBytes = 0;

void* counted(void* pointer, std::size_t size) noexcept {
    if (pointer) {
        ++t_nAllocations;
        t_nBytes += size;
    }
    return pointer;
}

}  // namespace

namespace nxzel::bench {

std::uint64_t zelAllocationCount() noexcept {
    return t_nAllocations;
}

std::uint64_t zelAllocatedBytes() noexcept {
    return t_nBytes;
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
