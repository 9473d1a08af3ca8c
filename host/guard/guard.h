// The call guard. Every call from the host into module code (an entry
// routine, a gauge routine, a value callback, a mouse function) runs inside
// one, so that a processor fault in module code, or a panel service the host
// cannot return from, comes back to the host as an outcome instead of ending
// the process.
#pragma once

#include <cstdint>
#include <string>

namespace gh::guard {

enum class Ending {
    Returned,  // the call returned
    Unwound,   // the host left it through unwind()
    Faulted,   // module code raised a processor fault
};

struct Outcome {
    Ending   ending = Ending::Returned;
    int      signal = 0;   // Faulted: SIGSEGV, SIGBUS, SIGILL or SIGFPE
    uint32_t pc = 0;       // Faulted: the faulting instruction
    uint32_t address = 0;  // Faulted: the address the fault names
    bool returned() const { return ending == Ending::Returned; }
};

// Installs the handler for processor faults, once per process, on a stack of
// its own so that a module that overran its stack is caught too. A fault
// outside any guarded call stays fatal, with the default action. call()
// installs it on first use.
void install_fault_handler();

// Calls fn(context) inside a new innermost guard and says how it ended.
// Guarded calls nest: a fault or an unwind leaves only the innermost one.
Outcome call(void (*fn)(void*), void* context);

// Whether a guarded call is running.
bool active();

// Leaves the innermost guarded call at once; its call() returns Unwound.
// Only while active(): a panel service uses it when it cannot return to the
// module code that called it.
[[noreturn]] void unwind();

// "module code at 0x6a0010f3 raised a memory access fault (address 0x00000000)".
std::string describe(const Outcome& outcome);

// Told true just before a guarded call starts and false when it returns or is
// left; null for none. Lets a bench split a cycle's cost between the host and
// the modules.
using CallObserver = void (*)(bool entering);
void set_call_observer(CallObserver observer);

}  // namespace gh::guard
