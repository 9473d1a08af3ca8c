// What the guard's two halves share: guard.cpp, the same on every system,
// and guard_posix.cpp or guard_windows.cpp, the system's own fault handling,
// watchdog and thread set-up. The records the crossing routines share with
// crossing.S, the address ranges the handlers read, the pool of generated
// code, and what each system file provides to guard.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "host/guard/crossing_layout.h"
#include "host/guard/guard.h"

#if defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif

namespace gh::guard::detail {

struct GuardState;

// guard::CallSpec as gh_guard_enter reads it: a convention or result kind
// that is not 0 means cdecl or a double. gh_guard_returned writes the
// routine's result straight into `result`.
static_assert(offsetof(CallSpec, target) == CALL_TARGET);
static_assert(offsetof(CallSpec, args) == CALL_ARGS);
static_assert(offsetof(CallSpec, count) == CALL_COUNT);
static_assert(offsetof(CallSpec, convention) == CALL_CONVENTION && sizeof(Convention) == 4);
static_assert(offsetof(CallSpec, returns) == CALL_RETURNS && sizeof(Returns) == 4);
static_assert(offsetof(CallSpec, result) == CALL_RESULT);
static_assert(offsetof(CallSpec, push) == CALL_PUSH && kPushedWords == GUARD_PUSHED_WORDS && kPushSize == 3);
static_assert(static_cast<uint32_t>(Convention::Stdcall) == 0 && static_cast<uint32_t>(Convention::Cdecl) == 1);
static_assert(static_cast<uint32_t>(Returns::Integer) == 0 && static_cast<uint32_t>(Returns::Double) == 1);
static_assert(offsetof(Result, outcome) == RESULT_OUTCOME && sizeof(Outcome) == 4);
static_assert(static_cast<uint32_t>(Outcome::Returned) == OUTCOME_RETURNED);
static_assert(static_cast<uint32_t>(Outcome::TooDeep) == OUTCOME_TOO_DEEP);
static_assert(offsetof(Result, eax) == RESULT_EAX && offsetof(Result, edx) == RESULT_EDX);
static_assert(offsetof(Result, st0) == RESULT_ST0);

// One guarded call in progress: the host's state to come back to, the
// watchdog's account, and the module's state while it is inside a host entry.
struct Frame {
    uint32_t        ebx, esi, edi, ebp;  // 0x00
    uint32_t        esp;                 // 0x10 on Windows: the SEH record, just below the return address
    uint32_t        expect_esp;          // 0x14
    uint32_t        return_esp;          // 0x18
    GuardState*     state;               // 0x1c
    const CallSpec* call;                // 0x20
    uint32_t        cw, mxcsr;           // 0x24
    uint32_t        since, paused;       // 0x2c
    uint32_t        overrun;             // 0x34
    uint32_t        in_host;             // 0x38
    uint32_t        module_return;       // 0x3c
    uint32_t        module_cw, module_mxcsr, module_ebx;  // 0x40
    uint32_t        module_ds_es, module_fs_gs;           // 0x4c
    uint32_t        entry_delta;         // 0x54
    uint32_t        module_base;         // 0x58
    uint32_t        reserved;            // 0x5c
};
static_assert(offsetof(Frame, ebx) == FRAME_EBX && offsetof(Frame, esi) == FRAME_ESI);
static_assert(offsetof(Frame, edi) == FRAME_EDI && offsetof(Frame, ebp) == FRAME_EBP);
static_assert(offsetof(Frame, esp) == FRAME_ESP);
static_assert(offsetof(Frame, expect_esp) == FRAME_EXPECT_ESP);
static_assert(offsetof(Frame, return_esp) == FRAME_RETURN_ESP);
static_assert(offsetof(Frame, state) == FRAME_STATE);
static_assert(offsetof(Frame, call) == FRAME_CALL);
static_assert(offsetof(Frame, cw) == FRAME_CW && offsetof(Frame, mxcsr) == FRAME_MXCSR);
static_assert(offsetof(Frame, since) == FRAME_SINCE && offsetof(Frame, paused) == FRAME_PAUSED);
static_assert(offsetof(Frame, overrun) == FRAME_OVERRUN);
static_assert(offsetof(Frame, in_host) == FRAME_IN_HOST);
static_assert(offsetof(Frame, module_return) == FRAME_MODULE_RETURN);
static_assert(offsetof(Frame, module_cw) == FRAME_MODULE_CW);
static_assert(offsetof(Frame, module_mxcsr) == FRAME_MODULE_MXCSR);
static_assert(offsetof(Frame, module_ebx) == FRAME_MODULE_EBX);
static_assert(offsetof(Frame, module_ds_es) == FRAME_MODULE_DS_ES);
static_assert(offsetof(Frame, module_fs_gs) == FRAME_MODULE_FS_GS);
static_assert(offsetof(Frame, entry_delta) == FRAME_ENTRY_DELTA);
static_assert(offsetof(Frame, module_base) == FRAME_MODULE_BASE);
static_assert(sizeof(Frame) == FRAME_SIZE);

// The crossing routines' state. The monitor thread reads it without a lock:
// on Linux a stale value costs it at most one needless signal, which the
// handler on the module thread checks again; on Windows it reads it with the
// module thread suspended.
struct GuardState {
    volatile uint32_t depth;      // 0x00 calls in progress
    volatile uint32_t in_module;  // 0x04
    volatile uint32_t now;        // 0x08
    const void*       return_pad; // 0x0c
    uint32_t          module_sp;  // 0x10
    uint32_t          stack_low, stack_high;  // 0x14
    volatile uint32_t recovering; // 0x1c
    Frame             frames[GUARD_MAX_DEPTH];  // 0x20
    // Host code's alone: the thread of the latest call (no thread has the
    // id -1, the module thread's before the first call), and the bench's
    // call observer. Here, so that a guarded call finds them beside the rest.
    volatile int32_t  module_thread;
    CallObserver      observer;
};
static_assert(offsetof(GuardState, depth) == STATE_DEPTH);
static_assert(offsetof(GuardState, in_module) == STATE_IN_MODULE);
static_assert(offsetof(GuardState, now) == STATE_NOW);
static_assert(offsetof(GuardState, return_pad) == STATE_RETURN_PAD);
static_assert(offsetof(GuardState, module_sp) == STATE_MODULE_SP);
static_assert(offsetof(GuardState, stack_low) == STATE_STACK_LOW && offsetof(GuardState, stack_high) == STATE_STACK_HIGH);
static_assert(offsetof(GuardState, recovering) == STATE_RECOVERING);
static_assert(offsetof(GuardState, frames) == STATE_FRAMES);

// What a host entry stub hands gh_guard_host_entry.
struct HostEntry {
    const void* target;  // 0x00
    GuardState* state;   // 0x04
    const void* copy;    // 0x08 in gh_guard_copy_args, GUARD_COPY_SIZE bytes a word before its end
};
static_assert(offsetof(HostEntry, target) == ENTRY_TARGET && offsetof(HostEntry, state) == ENTRY_STATE);
static_assert(offsetof(HostEntry, copy) == ENTRY_COPY);
static_assert(kHostEntryArguments == GUARD_ENTRY_ARGS);

}  // namespace gh::guard::detail

extern "C" {
// State in EAX, the call in EDX.
__attribute__((regparm(2))) void gh_guard_enter(gh::guard::detail::GuardState* state, const gh::guard::CallSpec* call);
// Where a call that did not return as it should ends: its outcome in EAX.
__attribute__((regparm(1))) void gh_guard_failed(uint32_t outcome);
void gh_guard_returned();
void gh_guard_host_entry();
void gh_guard_host_called();
// The copies of a host entry's argument words, the last first: a host entry
// that copies n words starts GUARD_COPY_SIZE * (GUARD_ENTRY_ARGS - n) bytes in.
extern const char gh_guard_copy_args[];
void gh_guard_host_threw();
void gh_guard_unwound();
[[noreturn]] void gh_guard_unwind(gh::guard::detail::GuardState* state, uint32_t outcome);
extern const char gh_guard_code_begin[], gh_guard_code_end[];
}

namespace gh::guard::detail {

// The host's segment selectors, taken once for the process. On Linux they
// are the same on every thread (each thread's TLS base lives in its own
// descriptor behind the same GS selector); on Windows FS is each thread's
// own, and the system file keeps the module thread's.
struct Selectors {
    uint16_t ds, es, fs, gs;
};
extern Selectors g_host;

// Address ranges the handlers read: plain arrays, no allocation.
struct Range {
    uintptr_t begin, end;
};
// One range per module image: as many as a panel window holds gauges, since
// a gauge's state lives in its module and every gauge is a module of its own.
constexpr size_t kMaxModuleRanges = 256;
extern Range g_module_code[kMaxModuleRanges];
// The slots from the first up to here have been used; the handlers look no
// further. It only grows, and a slot is filled before it is counted.
extern std::atomic<size_t> g_module_slots;
constexpr size_t kMaxStubPages = 16;
extern Range g_stub_pages[kMaxStubPages];

extern std::atomic<uint32_t> g_limit_ms;
// This thread's id once it is prepared (0 before); g_state.module_thread is
// the module thread's.
extern constinit thread_local int32_t t_thread;
extern Fault g_fault;
// Set where the page below the module stack is spent once module code ran
// into it (Windows' guard page); the next call from outside any arms it
// again through arm_stack_guard.
extern volatile bool g_stack_guard_spent;
// Whether this system spends that page at all: Linux's stays without access.
#if defined(_WIN32)
constexpr bool kStackGuardSpends = true;
#else
constexpr bool kStackGuardSpends = false;
#endif

// Fault kinds (Fault::signal), numbered as Linux numbers the signals that
// report them, so that a Fault reads the same on every system.
constexpr int kIllegal = 4, kTrap = 5, kBus = 7, kArithmetic = 8, kSegment = 11, kSystemCall = 31;

constexpr uint32_t kTickMs = 5;

// The module stack: one for the process, since module code runs on one
// thread at a time, with a page below it that has no access. The first
// call's arguments go a little below its top, so that a host entry can
// always read GUARD_ENTRY_ARGS words above the ESP it accepts; a host entry
// refuses an ESP nearer the guard page than a guarded call from inside it
// pushes.
constexpr size_t kModuleStackSize = 1u << 20;
constexpr size_t kStackGuardSize = 4096;
constexpr uint32_t kStackTopPad = 64;
constexpr uint32_t kStackLowMargin = 256;

inline bool inside(const Range* ranges, size_t count, uintptr_t pc) {
    for (size_t i = 0; i < count; ++i)
        if (pc >= ranges[i].begin && pc < ranges[i].end) return true;
    return false;
}

inline bool in_module_code(uintptr_t pc) {
    return inside(g_module_code, g_module_slots.load(std::memory_order_relaxed), pc);
}

// Where unwinding is safe: module code, or the crossing code, which holds
// nothing of the host's.
inline bool unwind_safe(uintptr_t pc) {
    const auto begin = reinterpret_cast<uintptr_t>(gh_guard_code_begin);
    const auto end = reinterpret_cast<uintptr_t>(gh_guard_code_end);
    return in_module_code(pc) || (pc >= begin && pc < end) || inside(g_stub_pages, kMaxStubPages, pc);
}

// One tick of the watchdog's monitor thread: keeps the coarse clock that
// crossings read (`now`, in milliseconds, never 0), and says whether the
// innermost call has spent the limit in module code, so that the module
// thread is to be interrupted.
inline bool watchdog_due(uint32_t now) {
    g_state.now = now;
    const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
    const uint32_t depth = g_state.depth;
    if (limit == 0 || depth == 0 || depth > GUARD_MAX_DEPTH || !g_state.in_module) return false;
    const Frame& f = g_state.frames[depth - 1];
    return now - f.since >= limit;
}

// The watchdog's test of the module thread, interrupted at `pc` (by the
// watchdog's signal on Linux, stopped by the monitor on Windows): true when
// its innermost call has spent the limit in module code and may be unwound
// there and then. A call that spent it in host code, or was interrupted
// where unwinding is not safe, ends at its next return into module code.
inline bool overran(uintptr_t pc) {
    const uint32_t depth = g_state.depth;
    const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
    if (depth == 0 || depth > GUARD_MAX_DEPTH || limit == 0 || g_state.recovering) return false;
    Frame& f = g_state.frames[depth - 1];
    const bool running = g_state.in_module != 0;
    const uint32_t spent = (running ? g_state.now : f.paused) - f.since;
    if (spent < limit) return false;
    if (running && unwind_safe(pc)) return true;
    f.overrun = 1;  // ends the call at its next return into module code
    return false;
}

inline uint32_t address_of(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Generated code: the return pad, the host entry stubs and (on Linux) the
// resume trampolines. Each loads the host's segment registers from
// immediates, or reaches memory through SS, since nothing else can be
// trusted before that.
struct CodeWriter {
    uint8_t* at;
    void byte(uint8_t b) { *at++ = b; }
    void bytes(std::initializer_list<uint8_t> bs) {
        for (uint8_t b : bs) byte(b);
    }
    void word(uint32_t w) {
        std::memcpy(at, &w, 4);
        at += 4;
    }
    // mov $value, %reg (reg: 0 = EAX, 1 = ECX, 2 = EDX), then mov %reg, %sreg.
    void load_segment(uint8_t reg, uint8_t sreg, uint16_t value) {
        byte(0xB8 + reg);
        word(value);
        bytes({0x8E, static_cast<uint8_t>(0xC0 | sreg << 3 | reg)});
    }
    // The host's DS, ES, FS and GS, through `reg`: the system file's, since
    // FS is each thread's own on Windows.
    void load_host_segments(uint8_t reg);
    void jump(const void* target) {
        byte(0xE9);
        word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(at + 4)));
    }
};

constexpr size_t kStubSize = 80;  // code (at most 54 bytes), then its HostEntry in the last 12
static_assert(sizeof(HostEntry) == 12);
constexpr size_t kPageSize = 4096;

struct StubPool {
    std::mutex mutex;
    // By function and the argument words its stub copies.
    std::unordered_map<uint64_t, const void*> made;
    uint8_t* page = nullptr;
    size_t used = kPageSize;
    size_t pages = 0;
};
StubPool& pool();
// A writable slot of kStubSize bytes in the current page, or null; then
// close_slot makes the page executable again.
uint8_t* open_slot(StubPool& p);
bool close_slot(StubPool& p);
const void* make_return_pad(StubPool& p);

[[noreturn]] void out_of_memory(const char* what);

// Each system file's own.
// Once per thread that calls module code, the process's set-up first; sets
// t_thread last.
void prepare_thread();
// The first call on a thread, or the first since module code ran on
// another: false when a call is in progress on another thread.
bool first_call_on_thread();
// The watchdog's monitor thread, started once.
void start_monitor();
// Generated code was written into [at, at + size).
void code_written(void* at, size_t size);
// Arms the page below the module stack again; false when refused.
bool arm_stack_guard();

}  // namespace gh::guard::detail

#if defined(__ELF__)
#pragma GCC visibility pop
#endif
