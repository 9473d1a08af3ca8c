// Every allocation call in gaugehost.exe comes here: the program is linked
// with --wrap=malloc, --wrap=calloc and --wrap=realloc, so that every call of
// them, the C++ library's operator new included, reaches these wrappers,
// which count it and pass it on to the C runtime's own.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/cli/allocations.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
}

namespace {
std::atomic<uint64_t> allocation_calls{0};
uint64_t count_allocations() { return allocation_calls.load(std::memory_order_relaxed); }
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(count, size);
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(block, size);
}

gh::bench::AllocationCount gh::cli::allocation_counter() { return &count_allocations; }

// The Windows heap has no such setting: it takes blocks past its own
// threshold from the system and gives them back when freed, whatever is asked.
void gh::cli::keep_large_blocks_in_heap() {}
