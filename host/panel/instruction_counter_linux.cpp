// The instruction counter through perf_event_open.
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "host/panel/instruction_counter.h"

namespace gh::bench {

int open_instruction_counter() {
    perf_event_attr attr;
    // Zero leaves `disabled` clear, so counting starts at the open, and `read_format` empty, so a
    // read yields one bare 64-bit count.
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Pid 0 with cpu -1 follows the calling thread across CPUs; failure gives -1, the negative
    // handle callers test for.
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

bool read_instruction_counter(int counter, uint64_t& count) {
    // An error (-1), as from a negative handle, or a short read gives false.
    return read(counter, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void close_instruction_counter(int counter) { close(counter); }

}  // namespace gh::bench
