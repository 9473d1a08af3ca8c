// Every allocation call in gaugehost goes through here, so that the bench can
// count them. glibc's own allocator does the work. A build with
// AddressSanitizer keeps its own allocator and counts nothing.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/cli/allocations.h"

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {
std::atomic<uint64_t> allocation_calls{0};
uint64_t count_allocations() { return allocation_calls.load(std::memory_order_relaxed); }
}  // namespace

extern "C" void* malloc(size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

gh::bench::AllocationCount gh::cli::allocation_counter() { return &count_allocations; }
#else
gh::bench::AllocationCount gh::cli::allocation_counter() { return nullptr; }
#endif

// Large blocks stay in the heap rather than being mapped and unmapped one by
// one, and the heap's top is given back only past 64 MiB unused.
void gh::cli::keep_large_blocks_in_heap() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
