// What one crossing into module code costs: a guarded call of an empty
// routine, and a call from module code through a host entry into an empty
// host function. Prints nanoseconds per crossing; under callgrind,
// script/bench-crossing turns the same runs into exact instruction counts.
//
//   crossing_bench [CROSSINGS]
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/guard/guard.h"

namespace {

uint32_t __attribute__((stdcall)) empty_host_function(uint32_t) { return 0; }

// Module code in executable memory, registered with the guard.
const uint8_t* map_code(const uint8_t* bytes, size_t size) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("crossing_bench: mmap");
        std::exit(1);
    }
    std::memcpy(p, bytes, size);
    gh::guard::add_module_code(p, 4096);
    return static_cast<const uint8_t*>(p);
}

// The measured loops, by name for callgrind's --toggle-collect.
extern "C" __attribute__((noinline)) void bench_empty_routine(const void* routine, long n) {
    for (long i = 0; i < n; ++i) gh::guard::call(routine);
}

extern "C" __attribute__((noinline)) void bench_host_entry(const void* routine, long n) {
    for (long i = 0; i < n; ++i) gh::guard::call(routine);
}

template <typename F>
double ns_per(F&& run, long n) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (n <= 0) {
        std::fprintf(stderr, "crossing_bench: CROSSINGS must be a positive number\n");
        return 2;
    }
    static const uint8_t ret[] = {0xC3};
    const void* empty = map_code(ret, sizeof ret);

    // push $0; call *entry; ret (the entry pops its argument)
    const auto* entry = reinterpret_cast<const void*>(gh::guard::host_entry(&empty_host_function));
    uint8_t caller[] = {0x6A, 0x00, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3};
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    std::memcpy(caller + 3, &address, 4);
    const void* calling = map_code(caller, sizeof caller);

    // Once each before measuring: the first call prepares the thread.
    gh::guard::call(empty);
    gh::guard::call(calling);
    const double routine_ns = ns_per([&] { bench_empty_routine(empty, n); }, n);
    const double entry_ns = ns_per([&] { bench_host_entry(calling, n); }, n) - routine_ns;
    std::printf("guarded call of an empty routine: %.1f ns\n", routine_ns);
    std::printf("host entry from module code:      %.1f ns\n", entry_ns);
    return 0;
}
