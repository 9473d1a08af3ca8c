// The guard's host side on Windows: the exception handlers, the watchdog's
// monitor thread, the guard page under the module stack, and each thread's
// and the process's set-up. guard.cpp holds what is the same on every
// system; guard_posix.cpp is this file for Linux, where signals take the
// place of exceptions.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/guard/guard_system.h"
#include "host/guard/pages.h"

extern "C" {
// BLOCK while module code runs (crossing.S): how a host entry tells module
// code's call from host code's.
extern volatile char gh_guard_selector;

[[noreturn]] void gh_guard_lost() {
    std::fputs("gaugehost: module code ran outside the call guard\n", stderr);
    std::abort();
}

EXCEPTION_DISPOSITION gh_guard_seh_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher);
}

namespace gh::guard::detail {
namespace {

// FS, the TEB's, is the module thread's, set as module code moves to
// another thread.
constinit volatile uint32_t g_host_fs = 0;

// A handle that may suspend the module thread and change its context.
constinit HANDLE volatile g_module_handle = nullptr;
// The guard page below the module stack, armed again before the next call
// once module code ran into it (g_stack_guard_spent).
constinit uint8_t* g_stack_guard = nullptr;

thread_local HANDLE t_handle = nullptr;
thread_local uint32_t t_fs = 0;

// Host code is any image the system loaded (the program and its DLLs);
// module images are the guard's own mappings.
bool in_host_code(uintptr_t pc) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(reinterpret_cast<const void*>(pc), &info, sizeof info) == sizeof info &&
           info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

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
    if (kind == 0 || g_state.depth == 0 || t_thread == 0 || t_thread != g_state.module_thread) return false;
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
    if (record->ExceptionCode == EXCEPTION_GUARD_PAGE) g_stack_guard_spent = true;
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

// The watchdog's turn on the module thread, stopped: the same test
// (overran) as Linux's handler makes on the thread itself.
void interrupt_module_thread() {
    const HANDLE thread = g_module_handle;
    if (thread == nullptr || SuspendThread(thread) == static_cast<DWORD>(-1)) return;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    if (GetThreadContext(thread, &c) && overran(c.Eip)) {
        unwind_context(&c, GUARD_OVERRAN);
        if (!SetThreadContext(thread, &c)) g_state.recovering = 0;
    }
    ResumeThread(thread);
}

void monitor() {
    const uint32_t start = monotonic_ms();
    for (;;) {
        Sleep(kTickMs);
        if (watchdog_due(monotonic_ms() - start + 1)) interrupt_module_thread();
    }
}

}  // namespace

// DS, ES and GS from immediates, FS from g_host_fs through SS; 7 bytes each.
void CodeWriter::load_host_segments(uint8_t reg) {
    load_segment(reg, 3, g_host.ds);
    load_segment(reg, 0, g_host.es);
    bytes({0x36, 0x8E, 0x25});  // mov %ss:g_host_fs, %fs
    word(address_of(&g_host_fs));
    load_segment(reg, 5, g_host.gs);
}

void code_written(void* at, size_t size) { FlushInstructionCache(GetCurrentProcess(), at, size); }

namespace {

DWORD WINAPI monitor_thread(void*) {
    monitor();
    return 0;
}

}  // namespace

// A thread of the system's own, with nothing of the C runtime's threads to
// set up or take down: the process may end while it is still starting.
void start_monitor() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (const HANDLE thread = CreateThread(nullptr, 64 * 1024, monitor_thread, nullptr, 0, nullptr))
            CloseHandle(thread);
    });
}

bool arm_stack_guard() {
    DWORD old;
    return VirtualProtect(g_stack_guard, kStackGuardSize, PAGE_READWRITE | PAGE_GUARD, &old) != 0;
}

namespace {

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

}  // namespace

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
    t_thread = static_cast<int32_t>(GetCurrentThreadId());
}

// The first call on a thread, or the first since module code ran on
// another: this thread becomes the module thread, with its own FS.
bool first_call_on_thread() {
    if (t_thread == 0) prepare_thread();
    if (g_state.depth != 0) return false;
    g_state.module_thread = t_thread;
    g_module_handle = t_handle;
    g_host_fs = t_fs;
    return true;
}

}  // namespace gh::guard::detail

namespace gh::guard {

bool blocks_system_calls() { return false; }

// The C runtime runs a console's stop handlers on a thread of their own,
// never inside module code: there is nothing to make fit.
bool keep_signal_handler(int signal) { return signal > 0; }

}  // namespace gh::guard

// The SEH record's handler: what the vectored handler did not take, if it
// is module code's, ends the call all the same.
extern "C" EXCEPTION_DISPOSITION gh_guard_seh_handler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
    return gh::guard::detail::take_fault(record, context) ? ExceptionContinueExecution : ExceptionContinueSearch;
}

