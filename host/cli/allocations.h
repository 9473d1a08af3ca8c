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

// Keeps large freed blocks in the heap for the next ones, where the
// allocator would hand each back to the system: the live bench frees a frame
// of megabytes every cycle, and a block handed back faults and is cleared
// anew, page by page, for the next frame. Nothing where the allocator has no
// such setting.
void keep_large_blocks_in_heap();

}  // namespace gh::cli
