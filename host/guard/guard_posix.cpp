// The guard's host side on Linux: the fault, system call and watchdog
// handlers (signals), the monitor thread, the resume trampolines, syscall
// user dispatch, and each thread's and the process's set-up. guard.cpp holds
// what is the same on every system.
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "host/base/files.h"
#include "host/guard/guard_system.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define GH_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define GH_UNDER_VALGRIND() false
#endif

// Syscall user dispatch (Linux 5.11), for C libraries that do not name it yet.
#ifndef PR_SET_SYSCALL_USER_DISPATCH
#define PR_SET_SYSCALL_USER_DISPATCH 59
#define PR_SYS_DISPATCH_ON 1
#endif

extern "C" {
// This thread's selector byte for syscall user dispatch (crossing.S).
extern __thread volatile char gh_guard_selector __attribute__((visibility("hidden")));

// Module code called a host entry while its guarded call was already inside
// one: host code called module code past the guard, and there is no frame to
// go back to.
[[noreturn]] void gh_guard_lost() {
    static const char message[] = "gaugehost: module code ran outside the call guard\n";
    [[maybe_unused]] auto written = write(2, message, sizeof message - 1);
    std::abort();
}
}

namespace gh::guard::detail {

static_assert(kIllegal == SIGILL && kTrap == SIGTRAP && kBus == SIGBUS && kArithmetic == SIGFPE &&
              kSegment == SIGSEGV && kSystemCall == SIGSYS);

namespace {

// The executable segments of the host program and its libraries.
constexpr size_t kMaxHostRanges = 64;
constinit Range g_host_code[kMaxHostRanges]{};
int g_watchdog_signal = 0;

// Why module code is not kept from making system calls on this machine;
// empty when it is. Said once, when module code first runs.
constinit char g_dispatch_problem[160] = "";
constinit bool g_dispatch_told = false;

// This thread's resume trampoline (see resume_blocked) and where it resumes.
thread_local const uint8_t* t_resume = nullptr;
thread_local uint32_t t_resume_eip = 0;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
constexpr size_t kAltStackSize = 64 * 1024;

// Every handler starts here. The host's GS first: TLS, the stack protector
// and glibc's pointer guard all go through it, and module code may have left
// anything there. Then system calls are allowed, before anything that makes
// one, the handler's own sigreturn included. Returns what the selector said.
__attribute__((always_inline)) inline char enter_handler() {
    asm volatile("movw %0, %%gs" : : "m"(g_host.gs) : "memory");
    const char was = gh_guard_selector;
    gh_guard_selector = GUARD_ALLOW;
    return was;
}

// The length of the resume trampoline (make_resume).
constexpr uintptr_t kResumeSize = 15;

// A handler that interrupted code running with system calls blocked returns
// through this thread's trampoline, which blocks them again and then jumps
// to where the code was. Interrupted inside the trampoline itself, it starts
// the trampoline over: the address it resumes at is already kept.
void resume_blocked(ucontext_t* context) {
    greg_t* r = context->uc_mcontext.gregs;
    const auto pc = static_cast<uintptr_t>(r[REG_EIP]);
    const auto trampoline = reinterpret_cast<uintptr_t>(t_resume);
    if (trampoline == 0) return;
    if (pc < trampoline || pc >= trampoline + kResumeSize) t_resume_eip = static_cast<uint32_t>(pc);
    r[REG_EIP] = static_cast<greg_t>(trampoline);
}

// Where the interrupted code was: a signal taken in the resume trampoline,
// even before its first instruction, interrupted the code it resumes.
uintptr_t interrupted_pc(const ucontext_t* context) {
    const auto pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
    const auto trampoline = reinterpret_cast<uintptr_t>(t_resume);
    return trampoline != 0 && pc >= trampoline && pc < trampoline + kResumeSize ? t_resume_eip : pc;
}

// Makes sigreturn resume in gh_guard_unwound, which ends the innermost call.
void unwind_context(ucontext_t* context, uint32_t outcome) {
    greg_t* r = context->uc_mcontext.gregs;
    g_state.recovering = 1;  // until the frame is restored: a fault before then is the guard's own
    r[REG_EIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&gh_guard_unwound));
    r[REG_ECX] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&g_state));
    r[REG_EAX] = static_cast<greg_t>(outcome);
    r[REG_ESP] = static_cast<greg_t>(g_state.frames[g_state.depth - 1].esp);
    r[REG_DS] = g_host.ds;
    r[REG_ES] = g_host.es;
    r[REG_FS] = g_host.fs;
    r[REG_GS] = g_host.gs;
    r[REG_EFL] &= ~GUARD_EFLAGS_CLEAR;
}

// A fault outside any guarded call, or on another thread, keeps its default
// action: the process ends as it would without the guard.
void default_action(int signal) {
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// A fault while the guard was still recovering from an earlier one: going
// back would only fault again, so the run ends here, in one line.
[[noreturn]] void recovery_failed(int signal, uintptr_t pc) {
    char line[160];
    const int n = std::snprintf(line, sizeof line,
                                "gaugehost: the call guard faulted (signal %d at 0x%08x) while recovering from "
                                "module code\n",
                                signal, static_cast<unsigned>(pc));
    [[maybe_unused]] auto written = write(2, line, n > 0 ? static_cast<size_t>(n) : 0);
    _exit(1);
}

__attribute__((no_stack_protector)) void on_fault(int signal, siginfo_t* info, void* raw) {
    enter_handler();
    auto* context = static_cast<ucontext_t*>(raw);
    if (g_state.depth == 0 || t_thread == 0 || t_thread != g_state.module_thread) return default_action(signal);
    uintptr_t pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
    if (g_state.recovering) recovery_failed(signal, pc);
    // int3 and icebp report the instruction after them, and so does int 0x80.
    if (signal == SIGTRAP && in_module_code(pc - 1)) {
        const uint8_t before = *reinterpret_cast<const uint8_t*>(pc - 1);
        if (before == 0xCC || before == 0xF1) --pc;
    }
    if (signal == SIGSYS && in_module_code(pc - 2) && *reinterpret_cast<const uint16_t*>(pc - 2) == 0x80CD) pc -= 2;
    g_fault.signal = signal;
    g_fault.pc = static_cast<uint32_t>(pc);
    g_fault.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    g_fault.syscall = signal == SIGSYS ? info->si_syscall : 0;
    // A system call is the module's whatever code made it: it came while
    // module code ran, and libc's way in goes through the vDSO.
    g_fault.place = signal == SIGSYS || unwind_safe(pc)            ? Place::Module
                    : inside(g_host_code, kMaxHostRanges, pc) ? Place::Host
                                                              : Place::Unmapped;
    unwind_context(context, GUARD_FAULTED);
}

// Sent by the monitor thread to the module thread only. Checks the account
// again: the monitor read it without a lock.
__attribute__((no_stack_protector)) void on_watchdog(int, siginfo_t*, void* raw) {
    const char was = enter_handler();
    auto* context = static_cast<ucontext_t*>(raw);
    if (t_thread == g_state.module_thread && overran(interrupted_pc(context))) return unwind_context(context, GUARD_OVERRAN);
    if (was == GUARD_BLOCK) resume_blocked(context);
}

// The host's own handlers (keep_signal_handler), each run through here.
constexpr int kMaxSignal = 65;
constinit struct sigaction g_kept[kMaxSignal]{};

__attribute__((no_stack_protector)) void on_host_signal(int signal, siginfo_t* info, void* raw) {
    const char was = enter_handler();
    if (signal > 0 && signal < kMaxSignal) {
        const struct sigaction& kept = g_kept[signal];
        if ((kept.sa_flags & SA_SIGINFO) != 0) kept.sa_sigaction(signal, info, raw);
        else if (kept.sa_handler != SIG_DFL && kept.sa_handler != SIG_IGN) kept.sa_handler(signal);
    }
    if (was == GUARD_BLOCK) {
        gh_guard_selector = GUARD_ALLOW;  // the handler may have set it; the trampoline blocks again
        resume_blocked(static_cast<ucontext_t*>(raw));
    }
}

uint32_t monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
}

// Keeps the coarse clock that crossings read, and signals the module thread
// when its innermost call has spent the limit in module code.
void monitor() {
    const uint32_t start = monotonic_ms();
    const timespec tick{0, kTickMs * 1000000};
    for (;;) {
        nanosleep(&tick, nullptr);
        if (watchdog_due(monotonic_ms() - start + 1) && g_state.module_thread > 0)
            syscall(SYS_tgkill, getpid(), g_state.module_thread, g_watchdog_signal);
    }
}

}  // namespace

void CodeWriter::load_host_segments(uint8_t reg) {
    load_segment(reg, 3, g_host.ds);
    load_segment(reg, 0, g_host.es);
    load_segment(reg, 4, g_host.fs);
    load_segment(reg, 5, g_host.gs);
}

// Writing code needs nothing more on x86.
void code_written(void*, size_t) {}

// The page below the module stack has no access, and stays so.
bool arm_stack_guard() { return true; }

namespace {

// This thread's resume trampoline: blocks system calls through the
// thread's own selector, then jumps to t_resume_eip, both reached through
// SS, touching no register and no flag.
const uint8_t* make_resume(StubPool& p) {
    uint8_t* slot = open_slot(p);
    if (slot == nullptr) return nullptr;
    CodeWriter w{slot};
    w.bytes({0x36, 0xC6, 0x05});  // movb $GUARD_BLOCK, %ss:selector
    w.word(address_of(&gh_guard_selector));
    w.byte(GUARD_BLOCK);
    w.bytes({0x36, 0xFF, 0x25});  // jmp *%ss:t_resume_eip
    w.word(address_of(&t_resume_eip));
    static_assert(kResumeSize == 8 + 7);
    return close_slot(p) ? slot : nullptr;
}

}  // namespace

// The monitor is started with every signal blocked, so that a signal meant
// for the process (Ctrl-C, SIGTERM) is never taken on the monitor's thread.
void start_monitor() {
    static std::once_flag started;
    std::call_once(started, [] {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        std::thread(monitor).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
}

namespace {

int add_host_code(dl_phdr_info* info, size_t, void* next) {
    auto& n = *static_cast<size_t*>(next);
    for (int i = 0; i < info->dlpi_phnum && n < kMaxHostRanges; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        g_host_code[n++] = {begin, begin + segment.p_memsz};
    }
    return 0;
}

// The module stack, with its guard page below.
void map_module_stack() {
    void* block = mmap(nullptr, kStackGuardSize + kModuleStackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (block == MAP_FAILED) out_of_memory("the module stack");
    auto* low = static_cast<uint8_t*>(block) + kStackGuardSize;
    if (mprotect(low, kModuleStackSize, PROT_READ | PROT_WRITE) != 0) out_of_memory("the module stack");
    const uint32_t top = address_of(low + kModuleStackSize);
    g_state.module_sp = top - kStackTopPad;
    g_state.stack_low = address_of(low) + kStackLowMargin;
    g_state.stack_high = top - 4 - 4 * GUARD_ENTRY_ARGS;
}

// Once per process: the host's selectors and code, the handlers, the module
// stack and the return pad.
void prepare_process() {
    size_t host_ranges = 0;
    dl_iterate_phdr(add_host_code, &host_ranges);
    asm volatile("movw %%ds, %0\n\tmovw %%es, %1\n\tmovw %%fs, %2\n\tmovw %%gs, %3"
                 : "=m"(g_host.ds), "=m"(g_host.es), "=m"(g_host.fs), "=m"(g_host.gs));
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
    g_watchdog_signal = SIGRTMIN + 2;
    action.sa_sigaction = on_watchdog;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigaction(g_watchdog_signal, &action, nullptr);
    map_module_stack();
    // The output writer's stop handlers, installed already or later.
    base::set_signal_handler_hook(&keep_signal_handler);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) keep_signal_handler(s);
    StubPool& p = pool();
    std::lock_guard lock(p.mutex);
    g_state.return_pad = make_return_pad(p);
    if (g_state.return_pad == nullptr) out_of_memory("the call guard");
}

// Module code on this thread makes no system call: the kernel raises SIGSYS
// instead while the thread's selector says BLOCK. Valgrind would pass the
// request on and then have its own system calls refused, so under valgrind
// it is not made.
void dispatch_system_calls() {
    if (GH_UNDER_VALGRIND()) {
        std::snprintf(g_dispatch_problem, sizeof g_dispatch_problem, "under valgrind");
        return;
    }
    const auto selector = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&gh_guard_selector));
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0UL, 0UL, selector) != 0)
        std::snprintf(g_dispatch_problem, sizeof g_dispatch_problem, "the kernel refused to dispatch system calls (%s)",
                      std::strerror(errno));
}

}  // namespace

// Once per thread that calls module code: its id for the watchdog, an
// alternate signal stack, so that a module that wrecked its stack is caught,
// the system call dispatch and the resume trampoline.
__attribute__((noinline)) void prepare_thread() {
    static std::once_flag process;
    std::call_once(process, prepare_process);
    stack_t current{};
    sigaltstack(nullptr, &current);
    if ((current.ss_flags & SS_DISABLE) != 0 || current.ss_size < kAltStackSize) {
        void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) out_of_memory("a signal stack");
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = kAltStackSize;
        sigaltstack(&alternate, nullptr);
    }
    {
        StubPool& p = pool();
        std::lock_guard lock(p.mutex);
        t_resume = make_resume(p);
        if (t_resume == nullptr) out_of_memory("the call guard");
    }
    dispatch_system_calls();
    if (g_limit_ms.load() != 0) start_monitor();
    t_thread = static_cast<pid_t>(syscall(SYS_gettid));
}

// The first call on a thread: prepares it, and says once for the process
// when module code cannot be kept from making system calls.
bool first_call_on_thread() {
    if (t_thread == 0) prepare_thread();
    if (g_state.depth != 0) return false;
    g_state.module_thread = t_thread;
    if (g_dispatch_problem[0] != '\0' && !g_dispatch_told) {
        g_dispatch_told = true;
        std::fprintf(stderr, "gaugehost: warning: %s, so module code is not kept from making system calls\n",
                     g_dispatch_problem);
    }
    return true;
}

}  // namespace gh::guard::detail

namespace gh::guard {

using namespace detail;

bool blocks_system_calls() {
    if (t_thread == 0) prepare_thread();
    return g_dispatch_problem[0] == '\0';
}

bool keep_signal_handler(int signal) {
    if (signal <= 0 || signal >= kMaxSignal) return false;
    struct sigaction now{};
    if (sigaction(signal, nullptr, &now) != 0) return false;
    const bool handler = (now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (!handler || ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_host_signal)) return handler;
    g_kept[signal] = now;
    struct sigaction wrapped = now;
    wrapped.sa_sigaction = on_host_signal;
    wrapped.sa_flags = (now.sa_flags & ~SA_RESETHAND) | SA_SIGINFO | SA_ONSTACK;
    return sigaction(signal, &wrapped, nullptr) == 0;
}

}  // namespace gh::guard
