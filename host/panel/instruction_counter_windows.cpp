// Windows counts no instructions for a program: the bench shows n/a.
#include "host/panel/instruction_counter.h"

namespace gh::bench {

int open_instruction_counter() { return -1; }

bool read_instruction_counter(int, uint64_t&) { return false; }

void close_instruction_counter(int) {}

}  // namespace gh::bench
