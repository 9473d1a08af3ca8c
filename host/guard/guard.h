// The call guard: every call from host code into module code, and every call
// back from module code into host code, crosses here.
//
// - A processor fault or trap in module code (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
//   SIGTRAP) ends the guarded call instead of the process.
// - Module code makes no system call: with Linux's syscall user dispatch, a
//   system call it makes, with `int 0x80` or through the vDSO, raises SIGSYS
//   and ends the call. Where the kernel refuses the dispatch, the first call
//   into module code says so on stderr, and module code runs without it.
// - Module code runs on a stack of its own, with a page below it that has no
//   access; host code never runs on it. A host entry copies the arguments to
//   the host's stack, and refuses a call whose ESP lies outside the module
//   stack.
// - Whatever CPU state module code leaves behind, host code gets its own back
//   before any of it runs: the segment registers, the x87 control word, stack
//   and tags, MXCSR, the direction, trap and alignment-check flags, and the
//   callee-saved EBX, ESI, EDI and EBP. ESP must come back where the calling
//   convention puts it; a routine that pops the wrong number of bytes has
//   failed.
// - A watchdog bounds the wall time module code spends on one call, not
//   counting the time it spends inside host entries. It ends the call only
//   while module code runs; when the limit passes in host code it waits for
//   the return into module code.
//
// - A C++ exception that a host function called from module code lets out
//   ends the guarded call at the host entry; it never unwinds into module
//   frames.
//
// Module code runs on one thread at a time: a call from a second thread while
// one is in progress is refused, and only that thread is ever interrupted.
// What is out of reach: module code that writes on purpose into host memory
// it was never given, or that changes SS or CS; only a process per module
// would stop that.
//
// On Windows (guard_windows.cpp) exceptions take the place of signals, with
// the same outcomes, and two things differ: nothing keeps module code from
// the system, and module code that points ESP at memory it cannot write and
// then faults ends the process, since Windows delivers an exception on the
// faulting stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace gh::guard {

enum class Convention {
    Stdcall,  // the callee pops its arguments: `ret 4 * count`
    Cdecl,    // the caller pops them: `ret`
};

enum class Returns { Integer, Double };

enum class Outcome {
    Returned,     // the routine returned as its convention says
    Faulted,      // a processor fault or trap; see Result::fault
    Overran,      // the watchdog's limit passed
    Unwound,      // host code gave up on the call through unwind()
    BadStack,     // the routine popped the wrong number of argument bytes
    TooDeep,      // calls nested deeper than the guard keeps
    WrongThread,  // module code is running on another thread
    StrayStack,   // module code called a host entry with ESP outside its stack; see Result::fault.address
    Threw,        // the host function of a host entry threw a C++ exception
};

// Where the faulting instruction lies.
enum class Place {
    Module,    // in module code (or in the guard's crossing code on its behalf)
    Host,      // in host code: the host's own fault while it served module code
    Unmapped,  // nowhere: module code jumped there
};

struct Fault {
    int      signal;
    uint32_t pc;       // the faulting instruction (for a trap: the trap instruction)
    uint32_t address;  // the address a memory fault names
    Place    place;
    int      syscall;  // SIGSYS: the number of the system call module code made
};

// Only the fields of the outcome are set: a guarded call is on every panel
// cycle, several times per gauge.
struct Result {
    Outcome  outcome;
    uint32_t eax, edx;  // an integer result (Returned)
    double   st0;       // a double result, when Returns::Double was asked for (Returned)
    Fault    fault;     // Faulted; StrayStack: the stray ESP in fault.address
    int32_t  popped;    // BadStack: the bytes the routine popped ...
    int32_t  expected;  // ... and the bytes its convention pops
    bool ok() const { return outcome == Outcome::Returned; }
};

// One guarded call: module code at `target`, with `count` 32-bit arguments
// pushed right to left; its outcome lands in `*result`. `push` is where the
// crossing starts pushing them, as the count and the convention say
// (push_start gives it). The record stays where it is until the call is over.
struct CallSpec {
    const void*     target;
    const uint32_t* args;
    uint32_t        count;
    Convention      convention;
    Returns         returns;
    Result*         result;
    const void*     push;
};

#if defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif
namespace detail {
// The crossing's pushes of a call's argument words onto the module stack,
// the last first, kPushedWords at most, each kPushSize bytes of code, for
// the callee to pop them (stdcall) or the caller (cdecl); and the loop that
// pushes more, for either.
inline constexpr uint32_t kPushedWords = 8, kPushSize = 3;
extern "C" const char gh_guard_push_args[], gh_guard_push_cdecl[], gh_guard_push_many[];
// The guard's state: one for the process (guard_system.h).
struct GuardState;
extern GuardState g_state;
// Makes the call `spec` describes; `state` is g_state, in EAX, and `spec` in
// EDX, so that the call needs no address of its own.
__attribute__((regparm(2))) void call(GuardState* state, const CallSpec& spec);
}  // namespace detail
#if defined(__ELF__)
#pragma GCC visibility pop
#endif

constexpr const void* push_start(uint32_t count, Convention convention) {
    using namespace detail;
    const char* pushes = convention == Convention::Cdecl ? gh_guard_push_cdecl : gh_guard_push_args;
    return count <= kPushedWords ? pushes + kPushSize * (kPushedWords - count) : gh_guard_push_many;
}

// Calls module code at `routine` with 32-bit arguments, pushed right to left.
inline Result call(const void* routine, const uint32_t* args, uint32_t count, Convention convention, Returns returns) {
    Result r;
    detail::call(&detail::g_state,
                 CallSpec{.target = routine,
                          .args = args,
                          .count = count,
                          .convention = convention,
                          .returns = returns,
                          .result = &r,
                          .push = push_start(count, convention)});
    return r;
}
inline Result call(const void* routine, std::initializer_list<uint32_t> args = {},
                   Convention convention = Convention::Stdcall, Returns returns = Returns::Integer) {
    return call(routine, args.begin(), static_cast<uint32_t>(args.size()), convention, returns);
}

// One line for a result that is not ok, such as "module code at 0x64581003
// raised an illegal instruction"; the caller says which routine it called.
std::string describe(const Result& result);

// The mapped module images. A fault is blamed on module code, and the
// watchdog ends a call, only for an instruction inside one of them (or inside
// the guard's own crossing code). The guard keeps 256 at once, as many as a
// panel window holds gauges; false when it keeps no more.
bool add_module_code(const void* begin, size_t size);
void remove_module_code(const void* begin);

// The most arguments a host function called through a host entry may take.
inline constexpr uint32_t kHostEntryArguments = 8;

// The address module code must call instead of `host_function`: a stub that
// restores the host's CPU state, pauses the watchdog, calls the function on
// the host's stack with copies of `arguments` words from the module's stack
// (kHostEntryArguments when the caller does not know how many the function
// takes), moves the module's ESP by what the function popped of them (so
// either calling convention works) and then gives module code back its own
// x87 control word, MXCSR and segment registers. Made once per function and
// count; null when no memory could be had for it, or for more than
// kHostEntryArguments words.
const void* host_entry(const void* host_function, uint32_t arguments = kHostEntryArguments);
template <typename F>
F* host_entry(F* host_function) {
    return reinterpret_cast<F*>(const_cast<void*>(host_entry(reinterpret_cast<const void*>(host_function))));
}

// True inside a guarded call (in module code or in a host entry it called).
bool active();
// From host code inside a host entry: gives up on the innermost guarded call,
// which then returns Outcome::Unwound. Destructors of the host frames in
// between do not run.
[[noreturn]] void unwind();

// Told true just before a guarded call starts and false when it ends; null
// for none. Lets a bench split a cycle's cost between the host and the modules.
using CallObserver = void (*)(bool entering);
void set_call_observer(CallObserver observer);

// The watchdog's limit on the module code of one call; zero turns it off.
// 2 s until set.
void set_watchdog_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds watchdog_limit();

// Whether module code is kept from making system calls: false where the
// kernel refused the dispatch (prepares this thread for module code).
bool blocks_system_calls();

// Makes the handler now installed for `signal` fit to run while module code
// runs: it runs with system calls allowed, on the thread's signal stack, and
// interrupted module code resumes with them blocked again. Call it after
// each sigaction() or signal() that installs one of the host's handlers.
// False when no handler is installed for `signal`.
bool keep_signal_handler(int signal);

}  // namespace gh::guard
