// The system's count of the instructions this thread runs in user space,
// where it has one: Linux's perf_event_open (instruction_counter_linux.cpp);
// Windows gives a program no such counter (instruction_counter_windows.cpp),
// so the bench shows n/a there.
#pragma once

#include <cstdint>

namespace gh::bench {

// A counter started now, as a handle >= 0; negative when there is none.
int open_instruction_counter();
// The instructions counted since the counter was opened; false when it cannot be read.
bool read_instruction_counter(int counter, uint64_t& count);
void close_instruction_counter(int counter);

}  // namespace gh::bench
