// The guard's host side: the records the crossing routines share with
// crossing.S, the fault and watchdog handlers, the monitor thread, and the
// pool of host entry stubs that module code calls instead of host functions.
#include "host/guard/guard.h"

#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
#include <cxxabi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "host/base/files.h"
#include "host/guard/crossing_layout.h"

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

// One guarded call in progress: the host's state to come back to, the
// watchdog's account, and the module's state while it is inside a host entry.
struct Frame {
    uint32_t    ebx, esi, edi, ebp;  // 0x00
    uint32_t    esp;                 // 0x10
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

// The crossing routines' state. The monitor thread reads it without a lock:
// a stale value costs it at most one needless signal, which the handler on
// the module thread checks again.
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

// What a host entry stub hands gh_guard_host_entry.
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

namespace gh::guard {
namespace {

constinit GuardState g_state{};

// The host's segment selectors: the same on every thread (each thread's TLS
// base lives in its own descriptor behind the same GS selector).
struct Selectors {
    uint16_t ds, es, fs, gs;
};
constinit Selectors g_host{};

// Address ranges the handlers read: plain arrays, no allocation.
struct Range {
    uintptr_t begin, end;
};
// One range per module image: as many as a panel window holds gauges, since
// a gauge's state lives in its module and every gauge is a module of its own.
constexpr size_t kMaxModuleRanges = 256;
constinit Range g_module_code[kMaxModuleRanges]{};
// The slots from the first up to here have been used; the handlers look no
// further. It only grows, and a slot is filled before it is counted.
constinit std::atomic<size_t> g_module_slots{0};
constexpr size_t kMaxStubPages = 16;
constinit Range g_stub_pages[kMaxStubPages]{};
// The executable segments of the host program and its libraries.
constexpr size_t kMaxHostRanges = 64;
constinit Range g_host_code[kMaxHostRanges]{};

constinit std::atomic<uint32_t> g_limit_ms{2000};
// The thread of the latest call; none before the first (thread ids are positive).
constinit volatile pid_t g_module_thread = -1;
constinit Fault g_fault{};
constinit CallObserver g_observer = nullptr;
int g_watchdog_signal = 0;

// What the C++ exception that a host function let out said, kept without
// allocating: the exception may well be std::bad_alloc.
constinit char g_thrown[160] = "";

// Why module code is not kept from making system calls on this machine;
// empty when it is. Said once, when module code first runs.
constinit char g_dispatch_problem[160] = "";
constinit bool g_dispatch_told = false;

thread_local pid_t t_thread = 0;  // this thread's id, once it is prepared
// This thread's resume trampoline (see resume_blocked) and where it resumes.
thread_local const uint8_t* t_resume = nullptr;
thread_local uint32_t t_resume_eip = 0;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
constexpr size_t kAltStackSize = 64 * 1024;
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

bool inside(const Range* ranges, size_t count, uintptr_t pc) {
    for (size_t i = 0; i < count; ++i)
        if (pc >= ranges[i].begin && pc < ranges[i].end) return true;
    return false;
}

bool in_module_code(uintptr_t pc) {
    return inside(g_module_code, g_module_slots.load(std::memory_order_relaxed), pc);
}

// Where unwinding is safe: module code, or the crossing code, which holds
// nothing of the host's.
bool unwind_safe(uintptr_t pc) {
    const auto begin = reinterpret_cast<uintptr_t>(gh_guard_code_begin);
    const auto end = reinterpret_cast<uintptr_t>(gh_guard_code_end);
    return in_module_code(pc) || (pc >= begin && pc < end) || inside(g_stub_pages, kMaxStubPages, pc);
}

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
    if (g_state.depth == 0 || t_thread == 0 || t_thread != g_module_thread) return default_action(signal);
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
    const uint32_t depth = g_state.depth;
    const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
    if (depth != 0 && depth <= GUARD_MAX_DEPTH && limit != 0 && t_thread == g_module_thread && !g_state.recovering) {
        Frame& f = g_state.frames[depth - 1];
        const bool running = g_state.in_module != 0;
        const uint32_t spent = (running ? g_state.now : f.paused) - f.since;
        if (spent >= limit) {
            if (running && unwind_safe(interrupted_pc(context))) return unwind_context(context, GUARD_OVERRAN);
            f.overrun = 1;  // ends the call at its next return into module code
        }
    }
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
        const uint32_t now = monotonic_ms() - start + 1;  // never 0
        g_state.now = now;
        const uint32_t limit = g_limit_ms.load(std::memory_order_relaxed);
        const uint32_t depth = g_state.depth;
        if (limit == 0 || depth == 0 || depth > GUARD_MAX_DEPTH || !g_state.in_module) continue;
        const Frame& f = g_state.frames[depth - 1];
        if (now - f.since >= limit && g_module_thread > 0)
            syscall(SYS_tgkill, getpid(), g_module_thread, g_watchdog_signal);
    }
}

uint32_t address_of(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Generated code: the return pad, the host entry stubs and the resume
// trampolines. Each loads the host's segment registers from immediates, or
// reaches memory through SS, since nothing else can be trusted before that.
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
    void load_host_segments(uint8_t reg) {
        load_segment(reg, 3, g_host.ds);
        load_segment(reg, 0, g_host.es);
        load_segment(reg, 4, g_host.fs);
        load_segment(reg, 5, g_host.gs);
    }
    void jump(const void* target) {
        byte(0xE9);
        word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(at + 4)));
    }
};

constexpr size_t kStubSize = 64;  // code (at most 54 bytes), then its HostEntry in the last 8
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

// A writable slot of kStubSize bytes in the current page, or null.
uint8_t* open_slot(StubPool& p) {
    if (p.used + kStubSize > kPageSize) {
        if (p.pages == kMaxStubPages) return nullptr;
        void* page = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return nullptr;
        p.page = static_cast<uint8_t*>(page);
        p.used = 0;
        const auto begin = reinterpret_cast<uintptr_t>(page);
        g_stub_pages[p.pages++] = {begin, begin + kPageSize};
    } else if (mprotect(p.page, kPageSize, PROT_READ | PROT_WRITE) != 0) {
        return nullptr;
    }
    uint8_t* slot = p.page + p.used;
    p.used += kStubSize;
    return slot;
}

bool close_slot(StubPool& p) { return mprotect(p.page, kPageSize, PROT_READ | PROT_EXEC) == 0; }

// Where module routines return: loads the host's segments, then
// gh_guard_returned with ECX = the state. EAX and EDX (the result) are kept.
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

// Keeps the module's DS and ES in EAX and its FS and GS in ECX, loads the
// host's segments, and enters gh_guard_host_entry with EDX = this stub's
// HostEntry. It writes no memory, so that nothing lands where a module's
// stray ESP points. EAX, ECX and EDX are free: both calling conventions
// pass every argument on the stack.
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

[[noreturn]] void out_of_memory(const char* what) {
    std::fprintf(stderr, "gaugehost: no memory for %s\n", what);
    std::abort();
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

const char* fault_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "a memory access fault";
        case SIGBUS:  return "a bus error";
        case SIGILL:  return "an illegal instruction";
        case SIGFPE:  return "an arithmetic fault";
        case SIGTRAP: return "a breakpoint trap";
        default:      return "a signal";
    }
}

}  // namespace

namespace {

__attribute__((noinline)) void failed(Result& r, uint32_t outcome, const CallSpec& spec, Frame& f) {
    f.overrun = 0;
    switch (outcome) {
        case GUARD_RETURNED: r.outcome = Outcome::Overran; break;  // the limit passed in host code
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

// The first call on a thread: prepares it, and says once for the process
// when module code cannot be kept from making system calls.
__attribute__((noinline)) bool first_call_on_thread() {
    if (t_thread == 0) prepare_thread();
    if (g_state.depth != 0) return false;
    g_module_thread = t_thread;
    if (g_dispatch_problem[0] != '\0' && !g_dispatch_told) {
        g_dispatch_told = true;
        std::fprintf(stderr, "gaugehost: warning: %s, so module code is not kept from making system calls\n",
                     g_dispatch_problem);
    }
    return true;
}

}  // namespace

Result call(const void* routine, const uint32_t* args, uint32_t count, Convention convention, Returns returns) {
    Result r;
    if (g_module_thread != t_thread) [[unlikely]] {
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
            if (r.fault.signal == SIGSYS) {
                // The instruction that entered the kernel: in module code, or in the vDSO it called.
                std::snprintf(line, sizeof line, "module code made system call %d (at 0x%08x)", r.fault.syscall, r.fault.pc);
                return line;
            }
            const bool memory = r.fault.signal == SIGSEGV || r.fault.signal == SIGBUS;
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

bool active() { return g_state.depth != 0 && g_module_thread == t_thread; }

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

// The unwinder's way into the crossing: a C++ exception that leaves the host
// function of a host entry is caught in gh_guard_host_entry's frame, and the
// guarded call ends with Outcome::Threw. Exceptions of other languages, and
// forced unwinding, pass on.
extern "C" _Unwind_Reason_Code gh_guard_personality(int version, _Unwind_Action actions, _Unwind_Exception_Class kind,
                                                    _Unwind_Exception* exception, _Unwind_Context* context) {
    constexpr _Unwind_Exception_Class kCxx = 0x474e5543432b2b00;  // "GNUCC++" and the kind of C++ exception
    if (version != 1 || (actions & _UA_FORCE_UNWIND) != 0 || (kind & ~_Unwind_Exception_Class{0xFF}) != kCxx)
        return _URC_CONTINUE_UNWIND;
    if (_Unwind_GetIP(context) != reinterpret_cast<uintptr_t>(&gh_guard_host_called)) return _URC_CONTINUE_UNWIND;
    if ((actions & _UA_SEARCH_PHASE) != 0) return _URC_HANDLER_FOUND;
    _Unwind_SetGR(context, __builtin_eh_return_data_regno(0), reinterpret_cast<_Unwind_Word>(exception));
    _Unwind_SetIP(context, reinterpret_cast<uintptr_t>(&gh_guard_host_threw));
    return _URC_INSTALL_CONTEXT;
}

// Takes the exception gh_guard_personality landed, keeps what it says, and
// frees it.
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
