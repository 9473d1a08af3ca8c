// Counting every allocation call gaugehost makes, so that the bench can
// count those made on the panel cycle: glibc's allocator behind the
// program's own malloc (allocations_glibc.cpp), or the C runtime's behind
// the linker's wrapped malloc on Windows (allocations_windows.cpp).
#pragma once

#include "host/panel/bench.h"

namespace gh::cli {

// The count so far, through the function returned; null when this build
// counts nothing (one with AddressSanitizer, which keeps its own allocator).
bench::AllocationCount allocation_counter();

}  // namespace gh::cli
