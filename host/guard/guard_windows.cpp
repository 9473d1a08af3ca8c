// The guard's host side on Windows: the records the crossing routines share
// with crossing.S, the exception handlers, the watchdog's monitor thread and
// the pool of host entry stubs. guard.cpp is the same for Linux, where
// signals take the place of exceptions.
//
// - What module code raises comes to a vectored handler first; the crossing
//   also links an SEH record on the host's stack whose handler does the same,
//   should a vectored handler installed later pass the exception on. Either
//   sends the thread into gh_guard_unwound, so the call ends with the same
//   outcome, and the same Fault, as on Linux.
// - Windows delivers an exception on the faulting thread's own stack, and has
//   no stack of its own for it: module code that points ESP at memory it
//   cannot write and then faults ends the process, where Linux's alternate
//   signal stack still catches it.
// - The watchdog's monitor thread stops the module thread with
//   SuspendThread, reads its context, and unwinds only when the PC lies in
//   module code (or the crossing); otherwise the call ends at its next return
//   into module code, as on Linux.
// - Windows has no counterpart of syscall user dispatch: module code is not
//   kept from the system.
// - Under Wine each thread has an FS selector of its own, so the generated
//   code loads FS from memory (g_host_fs, the module thread's), not from an
//   immediate.
#include <windows.h>

#include <unwind.h>
#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/guard/crossing_layout.h"
#include "host/guard/guard.h"
#include "host/guard/pages.h"

namespace gh::guard {
namespace {

struct GuardState;

// What the host asks gh_guard_enter for.
struct CallSpec {
    const void*     target;          // 0x00
    const uint32_t* args;            // 0x04
    uint32_t        count;           // 0x08
    uint32_t        pops;            // 0x0c bytes the callee pops
    uint32_t        returns_double;  // 0x10
};
static_assert(offsetof(CallSpec, target) == CALL_TARGET);
static_assert(offsetof(CallSpec, args) == CALL_ARGS);
static_assert(offsetof(CallSpec, count) == CALL_COUNT);
static_assert(offsetof(CallSpec, pops) == CALL_POPS);
static_assert(offsetof(CallSpec, returns_double) == CALL_DOUBLE);

// One guarded call in progress (see guard.cpp).
struct Frame {
    uint32_t    ebx, esi, edi, ebp;  // 0x00
    uint32_t    esp;                 // 0x10 here: the SEH record, just below the return address
    uint32_t    expect_esp;          // 0x14
    uint32_t    return_esp;          // 0x18
    GuardState* state;               // 0x1c
    uint32_t    eax, edx;            // 0x20
    double      st0;                 // 0x28
    uint32_t    cw, mxcsr;           // 0x30
    uint32_t    returns_double;      // 0x38
    uint32_t    since, paused;       // 0x3c
    uint32_t    overrun;             // 0x44
    uint32_t    in_host;             // 0x48
    uint32_t    module_return;       // 0x4c
    uint32_t    module_cw, module_mxcsr, module_ebx;  // 0x50
    uint32_t    module_ds_es, module_fs_gs;           // 0x5c
    uint32_t    module_esp;          // 0x64
    uint32_t    module_base;         // 0x68
    uint32_t    reserved;            // 0x6c
};
static_assert(offsetof(Frame, ebx) == FRAME_EBX && offsetof(Frame, esi) == FRAME_ESI);
static_assert(offsetof(Frame, edi) == FRAME_EDI && offsetof(Frame, ebp) == FRAME_EBP);
static_assert(offsetof(Frame, esp) == FRAME_ESP);
static_assert(offsetof(Frame, expect_esp) == FRAME_EXPECT_ESP);
static_assert(offsetof(Frame, return_esp) == FRAME_RETURN_ESP);
static_assert(offsetof(Frame, state) == FRAME_STATE);
static_assert(offsetof(Frame, eax) == FRAME_EAX && offsetof(Frame, edx) == FRAME_EDX);
static_assert(offsetof(Frame, st0) == FRAME_ST0);
static_assert(offsetof(Frame, cw) == FRAME_CW && offsetof(Frame, mxcsr) == FRAME_MXCSR);
static_assert(offsetof(Frame, returns_double) == FRAME_DOUBLE);
static_assert(offsetof(Frame, since) == FRAME_SINCE && offsetof(Frame, paused) == FRAME_PAUSED);
static_assert(offsetof(Frame, overrun) == FRAME_OVERRUN);
static_assert(offsetof(Frame, in_host) == FRAME_IN_HOST);
static_assert(offsetof(Frame, module_return) == FRAME_MODULE_RETURN);
static_assert(offsetof(Frame, module_cw) == FRAME_MODULE_CW);
static_assert(offsetof(Frame, module_mxcsr) == FRAME_MODULE_MXCSR);
static_assert(offsetof(Frame, module_ebx) == FRAME_MODULE_EBX);
static_assert(offsetof(Frame, module_ds_es) == FRAME_MODULE_DS_ES);
static_assert(offsetof(Frame, module_fs_gs) == FRAME_MODULE_FS_GS);
static_assert(offsetof(Frame, module_esp) == FRAME_MODULE_ESP);
static_assert(offsetof(Frame, module_base) == FRAME_MODULE_BASE);
static_assert(sizeof(Frame) == FRAME_SIZE);

// The crossing routines' state. The monitor thread reads it with the module
// thread suspended.
struct GuardState {
    volatile uint32_t depth;      // 0x00 calls in progress
    volatile uint32_t in_module;  // 0x04
    volatile uint32_t now;        // 0x08
    const void*       return_pad; // 0x0c
    uint32_t          module_sp;  // 0x10
    uint32_t          stack_low, stack_high;  // 0x14
    volatile uint32_t recovering; // 0x1c
    Frame             frames[GUARD_MAX_DEPTH];  // 0x20
};
static_assert(offsetof(GuardState, depth) == STATE_DEPTH);
static_assert(offsetof(GuardState, in_module) == STATE_IN_MODULE);
static_assert(offsetof(GuardState, now) == STATE_NOW);
static_assert(offsetof(GuardState, return_pad) == STATE_RETURN_PAD);
static_assert(offsetof(GuardState, module_sp) == STATE_MODULE_SP);
static_assert(offsetof(GuardState, stack_low) == STATE_STACK_LOW && offsetof(GuardState, stack_high) == STATE_STACK_HIGH);
static_assert(offsetof(GuardState, recovering) == STATE_RECOVERING);
static_assert(offsetof(GuardState, frames) == STATE_FRAMES);

struct HostEntry {
    const void* target;  // 0x00
    GuardState* state;   // 0x04
};
static_assert(offsetof(HostEntry, target) == ENTRY_TARGET && offsetof(HostEntry, state) == ENTRY_STATE);
static_assert(kHostEntryArguments == GUARD_ENTRY_ARGS);

}  // namespace
}  // namespace gh::guard

extern "C" {
uint32_t gh_guard_enter(gh::guard::GuardState* state, const gh::guard::CallSpec* call);
void gh_guard_returned();
void gh_guard_host_entry();
void gh_guard_host_called();
void gh_guard_host_threw();
void gh_guard_unwound();
[[noreturn]] void gh_guard_unwind(gh::guard::GuardState* state, uint32_t outcome);
extern const char gh_guard_code_begin[], gh_guard_code_end[];
// BLOCK while module code runs (crossing.S): how a host entry tells module
// code's call from host code's.
extern volatile char gh_guard_selector;

[[noreturn]] void gh_guard_lost() {
    std::fputs("gaugehost: module code ran outside the call guard\n", stderr);
    std::abort();
}

EXCEPTION_DISPOSITION gh_guard_seh_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher);
}

namespace gh::guard {
namespace {

constinit GuardState g_state{};

struct Selectors {
    uint16_t ds, es, fs, gs;
};
// DS, ES and GS are the same on every thread; FS, the TEB's, is the module
// thread's, set as module code moves to another thread.
constinit Selectors g_host{};
constinit volatile uint32_t g_host_fs = 0;

struct Range {
    uintptr_t begin, end;
};
constexpr size_t kMaxModuleRanges = 256;
constinit Range g_module_code[kMaxModuleRanges]{};
constinit std::atomic<size_t> g_module_slots{0};
constexpr size_t kMaxStubPages = 16;
constinit Range g_stub_pages[kMaxStubPages]{};

constinit std::atomic<uint32_t> g_limit_ms{2000};
// The thread of the latest call (0: none yet; Windows has no thread 0), and a
// handle that may suspend it and change its context.
constinit volatile DWORD g_module_thread = 0;
constinit HANDLE volatile g_module_handle = nullptr;
constinit Fault g_fault{};
constinit CallObserver g_observer = nullptr;
constinit char g_thrown[160] = "";
// The guard page below the module stack, armed again before the next call
// once module code ran into it.
constinit uint8_t* g_stack_guard = nullptr;
constinit volatile bool g_stack_guard_hit = false;

thread_local DWORD t_thread = 0;
thread_local HANDLE t_handle = nullptr;
thread_local uint32_t t_fs = 0;

// Fault kinds, numbered as Linux numbers the signals that report them, so
// that a Fault reads the same on both systems.
constexpr int kIllegal = 4, kTrap = 5, kBus = 7, kArithmetic = 8, kSegment = 11;

constexpr uint32_t kTickMs = 5;
constexpr size_t kModuleStackSize = 1u << 20;
constexpr size_t kStackGuardSize = 4096;
constexpr uint32_t kStackTopPad = 64;
constexpr uint32_t kStackLowMargin = 256;

bool inside(const Range* ranges, size_t count, uintptr_t pc) {
    for (size_t i = 0; i < count; ++i)
        if (pc >= ranges[i].begin && pc < ranges[i].end) return true;
    return false;
}

bool in_module_code(uintptr_t pc) {
    return inside(g_module_code, g_module_slots.load(std::memory_order_relaxed), pc);
}

bool unwind_safe(uintptr_t pc) {
    const auto begin = reinterpret_cast<uintptr_t>(gh_guard_code_begin);
    const auto end = reinterpret_cast<uintptr_t>(gh_guard_code_end);
    return in_module_code(pc) || (pc >= begin && pc < end) || inside(g_stub_pages, kMaxStubPages, pc);
}

// Host code is any image the system loaded (the program and its DLLs);
// module images are the guard's own mappings.
bool in_host_code(uintptr_t pc) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(reinterpret_cast<const void*>(pc), &info, sizeof info) == sizeof info &&
           info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

uint32_t address_of(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Makes the thread resume in gh_guard_unwound, which ends the innermost call.
void unwind_context(CONTEXT* c, uint32_t outcome) {
    g_state.recovering = 1;
    c->Eip = address_of(reinterpret_cast<const void*>(&gh_guard_unwound));
    c->Ecx = address_of(&g_state);
    c->Eax = outcome;
    c->Esp = g_state.frames[g_state.depth - 1].esp;
    c->SegDs = g_host.ds;
    c->SegEs = g_host.es;
    c->SegFs = g_host_fs;
    c->SegGs = g_host.gs;
    c->EFlags &= ~static_cast<DWORD>(GUARD_EFLAGS_CLEAR);
}

// The fault kind of an exception code; 0 for exceptions that are not
// faults of the processor (a debug print, a C++ runtime's own), which pass on.
int fault_kind(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_GUARD_PAGE:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:    return kSegment;  // Linux: a general protection fault
        case EXCEPTION_DATATYPE_MISALIGNMENT:    return kBus;
        case EXCEPTION_ILLEGAL_INSTRUCTION:      return kIllegal;
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_SINGLE_STEP:              return kTrap;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case 0xC00002B4:  // STATUS_FLOAT_MULTIPLE_FAULTS
        case 0xC00002B5:  // STATUS_FLOAT_MULTIPLE_TRAPS
            return kArithmetic;
        default: return 0;
    }
}

[[noreturn]] void recovery_failed(DWORD code, uintptr_t pc) {
    std::fprintf(stderr,
                 "gaugehost: the call guard faulted (exception 0x%08lx at 0x%08x) while recovering from module code\n",
                 static_cast<unsigned long>(code), static_cast<unsigned>(pc));
    std::fflush(stderr);
    ExitProcess(1);
}

// Both handlers: true when the exception was module code's (or the host's
// while it served module code) and the thread now resumes in the crossing.
bool take_fault(EXCEPTION_RECORD* record, CONTEXT* context) {
    const int kind = fault_kind(record->ExceptionCode);
    if (kind == 0 || g_state.depth == 0 || t_thread == 0 || t_thread != g_module_thread) return false;
    uintptr_t pc = record->ExceptionCode == EXCEPTION_BREAKPOINT
                       ? reinterpret_cast<uintptr_t>(record->ExceptionAddress)
                       : static_cast<uintptr_t>(context->Eip);
    if (g_state.recovering) recovery_failed(record->ExceptionCode, pc);
    // icebp reports the instruction after it.
    if (record->ExceptionCode == EXCEPTION_SINGLE_STEP && in_module_code(pc - 1) &&
        *reinterpret_cast<const uint8_t*>(pc - 1) == 0xF1)
        --pc;
    g_fault = {};
    g_fault.signal = kind;
    g_fault.pc = static_cast<uint32_t>(pc);
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        g_fault.address = static_cast<uint32_t>(record->ExceptionInformation[1]);
    g_fault.place = unwind_safe(pc) ? Place::Module : in_host_code(pc) ? Place::Host : Place::Unmapped;
    if (record->ExceptionCode == EXCEPTION_GUARD_PAGE) g_stack_guard_hit = true;
    unwind_context(context, GUARD_FAULTED);
    return true;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
    return take_fault(e->ExceptionRecord, e->ContextRecord) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

uint32_t monotonic_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The watchdog's turn on the module thread, stopped: the same test as
// Linux's handler makes on the thread itself.
void interrupt_module_thread() {
    const HANDLE thread = g_module_handle;
    if (thread == nullptr || SuspendThread(thread) == static_cast<DWORD>(-1)) return;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    const uint32_t depth = g_state.depth;
    const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
    if (GetThreadContext(thread, &c) && depth != 0 && depth <= GUARD_MAX_DEPTH && limit != 0 && !g_state.recovering) {
        Frame& f = g_state.frames[depth - 1];
        const bool running = g_state.in_module != 0;
        const uint32_t spent = (running ? g_state.now : f.paused) - f.since;
        if (spent >= limit) {
            if (running && unwind_safe(c.Eip)) {
                unwind_context(&c, GUARD_OVERRAN);
                if (!SetThreadContext(thread, &c)) g_state.recovering = 0;
            } else {
                f.overrun = 1;  // ends the call at its next return into module code
            }
        }
    }
    ResumeThread(thread);
}

void monitor() {
    const uint32_t start = monotonic_ms();
    for (;;) {
        Sleep(kTickMs);
        const uint32_t now = monotonic_ms() - start + 1;  // never 0
        g_state.now = now;
        const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
        const uint32_t depth = g_state.depth;
        if (limit == 0 || depth == 0 || depth > GUARD_MAX_DEPTH || !g_state.in_module) continue;
        const Frame& f = g_state.frames[depth - 1];
        if (now - f.since >= limit) interrupt_module_thread();
    }
}

// Generated code: the return pad and the host entry stubs (see guard.cpp).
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
    void load_segment(uint8_t reg, uint8_t sreg, uint16_t value) {
        byte(0xB8 + reg);
        word(value);
        bytes({0x8E, static_cast<uint8_t>(0xC0 | sreg << 3 | reg)});
    }
    // DS, ES and GS from immediates, FS from g_host_fs through SS; 7 bytes each.
    void load_host_segments(uint8_t reg) {
        load_segment(reg, 3, g_host.ds);
        load_segment(reg, 0, g_host.es);
        bytes({0x36, 0x8E, 0x25});  // mov %ss:g_host_fs, %fs
        word(address_of(&g_host_fs));
        load_segment(reg, 5, g_host.gs);
    }
    void jump(const void* target) {
        byte(0xE9);
        word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(at + 4)));
    }
};

constexpr size_t kStubSize = 64;
constexpr size_t kPageSize = 4096;

struct StubPool {
    std::mutex mutex;
    std::unordered_map<const void*, const void*> made;
    uint8_t* page = nullptr;
    size_t used = kPageSize;
    size_t pages = 0;
};
StubPool& pool() {
    static StubPool p;
    return p;
}

uint8_t* open_slot(StubPool& p) {
    if (p.used + kStubSize > kPageSize) {
        if (p.pages == kMaxStubPages) return nullptr;
        void* page = map_pages(kPageSize, Rights::ReadWrite);
        if (page == nullptr) return nullptr;
        p.page = static_cast<uint8_t*>(page);
        p.used = 0;
        const auto begin = reinterpret_cast<uintptr_t>(page);
        g_stub_pages[p.pages++] = {begin, begin + kPageSize};
    } else if (!protect_pages(p.page, kPageSize, Rights::ReadWrite)) {
        return nullptr;
    }
    uint8_t* slot = p.page + p.used;
    p.used += kStubSize;
    return slot;
}

bool close_slot(StubPool& p) {
    FlushInstructionCache(GetCurrentProcess(), p.page, kPageSize);
    return protect_pages(p.page, kPageSize, Rights::ReadExecute);
}

const void* make_return_pad(StubPool& p) {
    uint8_t* slot = open_slot(p);
    if (slot == nullptr) return nullptr;
    CodeWriter w{slot};
    w.load_host_segments(1);
    w.byte(0xB9);
    w.word(address_of(&g_state));
    w.jump(reinterpret_cast<const void*>(&gh_guard_returned));
    return close_slot(p) ? slot : nullptr;
}

const void* make_host_entry(StubPool& p, const void* target) {
    uint8_t* slot = open_slot(p);
    if (slot == nullptr) return nullptr;
    auto* entry = reinterpret_cast<HostEntry*>(slot + kStubSize - sizeof(HostEntry));
    entry->target = target;
    entry->state = &g_state;
    CodeWriter w{slot};
    w.bytes({0x8C, 0xD8, 0xC1, 0xE0, 0x10, 0x66, 0x8C, 0xC0});  // mov %ds, %eax; shl $16, %eax; mov %es, %ax
    w.bytes({0x8C, 0xE1, 0xC1, 0xE1, 0x10, 0x66, 0x8C, 0xE9});  // mov %fs, %ecx; shl $16, %ecx; mov %gs, %cx
    w.load_host_segments(2);
    w.byte(0xBA);
    w.word(address_of(entry));
    w.jump(reinterpret_cast<const void*>(&gh_guard_host_entry));
    return close_slot(p) ? slot : nullptr;
}

DWORD WINAPI monitor_thread(void*) {
    monitor();
    return 0;
}

// A thread of the system's own, with nothing of the C runtime's threads to
// set up or take down: the process may end while it is still starting.
void start_monitor() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (const HANDLE thread = CreateThread(nullptr, 64 * 1024, monitor_thread, nullptr, 0, nullptr))
            CloseHandle(thread);
    });
}

[[noreturn]] void out_of_memory(const char* what) {
    std::fprintf(stderr, "gaugehost: no memory for %s\n", what);
    std::abort();
}

bool arm_stack_guard() {
    DWORD old;
    return VirtualProtect(g_stack_guard, kStackGuardSize, PAGE_READWRITE | PAGE_GUARD, &old) != 0;
}

// The module stack, with a guard page below it and a page with no access
// below that. Windows writes an exception's record onto the faulting stack:
// the first touch of the guard page faults and clears its guard, so that the
// record of a stack that ran over fits in the page, where a page with no
// access would end the process.
void map_module_stack() {
    auto* block = static_cast<uint8_t*>(map_pages(2 * kStackGuardSize + kModuleStackSize, Rights::ReadWrite));
    if (block == nullptr || !protect_pages(block, kStackGuardSize, Rights::None)) out_of_memory("the module stack");
    g_stack_guard = block + kStackGuardSize;
    if (!arm_stack_guard()) out_of_memory("the module stack");
    uint8_t* low = g_stack_guard + kStackGuardSize;
    const uint32_t top = address_of(low + kModuleStackSize);
    g_state.module_sp = top - kStackTopPad;
    g_state.stack_low = address_of(low) + kStackLowMargin;
    g_state.stack_high = top - 4 - 4 * GUARD_ENTRY_ARGS;
}

void prepare_process() {
    asm volatile("movw %%ds, %0\n\tmovw %%es, %1\n\tmovw %%fs, %2\n\tmovw %%gs, %3"
                 : "=m"(g_host.ds), "=m"(g_host.es), "=m"(g_host.fs), "=m"(g_host.gs));
    g_host_fs = g_host.fs;
    if (AddVectoredExceptionHandler(1, on_exception) == nullptr) out_of_memory("the call guard's handler");
    map_module_stack();
    StubPool& p = pool();
    std::lock_guard lock(p.mutex);
    g_state.return_pad = make_return_pad(p);
    if (g_state.return_pad == nullptr) out_of_memory("the call guard");
}

__attribute__((noinline)) void prepare_thread() {
    static std::once_flag process;
    std::call_once(process, prepare_process);
    uint16_t fs;
    asm volatile("movw %%fs, %0" : "=m"(fs));
    t_fs = fs;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &t_handle,
                         THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION,
                         FALSE, 0))
        t_handle = nullptr;
    if (g_limit_ms.load() != 0) start_monitor();
    t_thread = GetCurrentThreadId();
}

const char* fault_name(int kind) {
    switch (kind) {
        case kSegment:    return "a memory access fault";
        case kBus:        return "a bus error";
        case kIllegal:    return "an illegal instruction";
        case kArithmetic: return "an arithmetic fault";
        case kTrap:       return "a breakpoint trap";
        default:          return "a signal";
    }
}

__attribute__((noinline)) void failed(Result& r, uint32_t outcome, const CallSpec& spec, Frame& f) {
    f.overrun = 0;
    switch (outcome) {
        case GUARD_RETURNED: r.outcome = Outcome::Overran; break;
        case GUARD_FAULTED:
            r.outcome = Outcome::Faulted;
            r.fault = g_fault;
            break;
        case GUARD_OVERRAN: r.outcome = Outcome::Overran; break;
        case GUARD_UNWOUND: r.outcome = Outcome::Unwound; break;
        case GUARD_BAD_STACK:
            r.outcome = Outcome::BadStack;
            r.expected = static_cast<int32_t>(spec.pops);
            r.popped = static_cast<int32_t>(f.return_esp - f.module_base + 4 * spec.count);
            break;
        case GUARD_STRAY_STACK:
            r.outcome = Outcome::StrayStack;
            r.fault = {};
            r.fault.address = f.return_esp;
            break;
        case GUARD_THREW: r.outcome = Outcome::Threw; break;
        default: r.outcome = Outcome::TooDeep; break;
    }
}

// The first call on a thread, or the first since module code ran on
// another: this thread becomes the module thread, with its own FS.
__attribute__((noinline)) bool first_call_on_thread() {
    if (t_thread == 0) prepare_thread();
    if (g_state.depth != 0) return false;
    g_module_thread = t_thread;
    g_module_handle = t_handle;
    g_host_fs = t_fs;
    return true;
}

}  // namespace

Result call(const void* routine, const uint32_t* args, uint32_t count, Convention convention, Returns returns) {
    Result r;
    if (g_module_thread != t_thread || t_thread == 0) [[unlikely]] {
        if (!first_call_on_thread()) {
            r.outcome = Outcome::WrongThread;
            return r;
        }
    }
    const CallSpec spec{.target = routine,
                        .args = args,
                        .count = count,
                        .pops = convention == Convention::Stdcall ? 4 * count : 0,
                        .returns_double = returns == Returns::Double};
    if (g_stack_guard_hit && g_state.depth == 0) [[unlikely]]
        g_stack_guard_hit = !arm_stack_guard();
    if (g_observer) g_observer(true);
    const uint32_t outcome = gh_guard_enter(&g_state, &spec);
    if (g_observer) g_observer(false);
    Frame& f = g_state.frames[g_state.depth];
    r.eax = f.eax;
    r.edx = f.edx;
    r.st0 = f.st0;
    if (outcome == GUARD_RETURNED && f.overrun == 0) [[likely]]
        r.outcome = Outcome::Returned;
    else
        failed(r, outcome, spec, f);
    return r;
}

std::string describe(const Result& r) {
    char line[224];
    switch (r.outcome) {
        case Outcome::Returned:
            return "module code returned";
        case Outcome::Faulted: {
            const bool memory = r.fault.signal == kSegment || r.fault.signal == kBus;
            char address[32] = "";
            if (memory) std::snprintf(address, sizeof address, " (address 0x%08x)", r.fault.address);
            const char* name = fault_name(r.fault.signal);
            switch (r.fault.place) {
                case Place::Module:
                    std::snprintf(line, sizeof line, "module code at 0x%08x raised %s%s", r.fault.pc, name, address);
                    break;
                case Place::Host:
                    std::snprintf(line, sizeof line, "host code at 0x%08x raised %s%s while serving module code",
                                  r.fault.pc, name, address);
                    break;
                case Place::Unmapped:
                    std::snprintf(line, sizeof line, "module code jumped to 0x%08x, which raised %s%s", r.fault.pc,
                                  name, address);
                    break;
            }
            return line;
        }
        case Outcome::Overran:
            std::snprintf(line, sizeof line, "module code ran longer than the watchdog's %g s",
                          static_cast<double>(g_limit_ms.load()) / 1000.0);
            return line;
        case Outcome::Unwound:
            return "host code gave up on the call into module code";
        case Outcome::BadStack:
            std::snprintf(line, sizeof line, "module code returned popping %d bytes of arguments, not %d", r.popped,
                          r.expected);
            return line;
        case Outcome::StrayStack:
            std::snprintf(line, sizeof line,
                          "module code called host code with its stack pointer at 0x%08x, outside the module stack",
                          r.fault.address);
            return line;
        case Outcome::Threw:
            std::snprintf(line, sizeof line, "host code failed while serving module code: %s", g_thrown);
            return line;
        case Outcome::TooDeep:
            std::snprintf(line, sizeof line, "calls into module code nested deeper than %d", GUARD_MAX_DEPTH);
            return line;
        case Outcome::WrongThread:
            return "module code is already running on another thread";
    }
    return "module code failed";
}

bool add_module_code(const void* begin, size_t size) {
    const auto from = reinterpret_cast<uintptr_t>(begin);
    const size_t used = g_module_slots.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kMaxModuleRanges; ++i) {
        Range& r = g_module_code[i];
        if (r.begin != r.end) continue;
        r.end = from + size;
        r.begin = from;
        if (i >= used) g_module_slots.store(i + 1, std::memory_order_release);
        return true;
    }
    return false;
}

void remove_module_code(const void* begin) {
    const auto from = reinterpret_cast<uintptr_t>(begin);
    const size_t used = g_module_slots.load(std::memory_order_relaxed);
    for (size_t i = 0; i < used; ++i)
        if (Range& r = g_module_code[i]; r.begin == from && r.begin != r.end) r = {0, 0};
}

const void* host_entry(const void* host_function) {
    if (t_thread == 0) prepare_thread();
    StubPool& p = pool();
    std::lock_guard lock(p.mutex);
    if (auto it = p.made.find(host_function); it != p.made.end()) return it->second;
    const void* stub = make_host_entry(p, host_function);
    if (stub != nullptr) p.made.emplace(host_function, stub);
    return stub;
}

bool active() { return g_state.depth != 0 && g_module_thread == t_thread && t_thread != 0; }

void set_call_observer(CallObserver observer) { g_observer = observer; }

void unwind() {
    if (!active()) {
        std::fprintf(stderr, "gaugehost: host code gave up on a module call outside any\n");
        std::abort();
    }
    gh_guard_unwind(&g_state, GUARD_UNWOUND);
}

void set_watchdog_limit(std::chrono::milliseconds limit) {
    g_limit_ms.store(static_cast<uint32_t>(limit.count()));
    if (limit.count() != 0 && t_thread != 0) start_monitor();
}

std::chrono::milliseconds watchdog_limit() { return std::chrono::milliseconds(g_limit_ms.load()); }

bool blocks_system_calls() { return false; }

// The C runtime runs a console's stop handlers on a thread of their own,
// never inside module code: there is nothing to make fit.
bool keep_signal_handler(int signal) { return signal > 0; }

}  // namespace gh::guard

// The SEH record's handler: what the vectored handler did not take, if it
// is module code's, ends the call all the same.
extern "C" EXCEPTION_DISPOSITION gh_guard_seh_handler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
    return gh::guard::take_fault(record, context) ? ExceptionContinueExecution : ExceptionContinueSearch;
}

extern "C" _Unwind_Reason_Code gh_guard_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                                                    _Unwind_Exception* exception, _Unwind_Context* context) {
    constexpr _Unwind_Exception_Class kCxx = 0x474e5543432b2b00;
    if (version != 1 || (actions & _UA_FORCE_UNWIND) != 0 || (kind & ~_Unwind_Exception_Class{0xFF}) != kCxx)
        return _URC_CONTINUE_UNWIND;
    if (_Unwind_GetIP(context) != reinterpret_cast<uintptr_t>(&gh_guard_host_called)) return _URC_CONTINUE_UNWIND;
    if ((actions & _UA_SEARCH_PHASE) != 0) return _URC_HANDLER_FOUND;
    _Unwind_SetGR(context, __builtin_eh_return_data_regno(0), reinterpret_cast<_Unwind_Word>(exception));
    _Unwind_SetIP(context, reinterpret_cast<uintptr_t>(&gh_guard_host_threw));
    return _URC_INSTALL_CONTEXT;
}

extern "C" __attribute__((force_align_arg_pointer)) void gh_guard_caught(void* exception) {
    using gh::guard::g_thrown;
    __cxxabiv1::__cxa_begin_catch(exception);
    try {
        throw;
    } catch (const std::bad_alloc&) {
        std::snprintf(g_thrown, sizeof g_thrown, "it ran out of memory");
    } catch (const std::exception& e) {
        std::snprintf(g_thrown, sizeof g_thrown, "%s", e.what());
    } catch (...) {
        std::snprintf(g_thrown, sizeof g_thrown, "an exception that says nothing");
    }
    __cxxabiv1::__cxa_end_catch();
}
