#include "host/guard/guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>

#include <ucontext.h>

namespace gh::guard {
namespace {

// One per guarded call, innermost first; a fault or an unwind jumps back to
// the innermost one.
struct Frame {
    sigjmp_buf env;
    Frame*     prev;
};
Frame* g_innermost = nullptr;
CallObserver g_observer = nullptr;

// What the fault handler saw, for the outcome once the guard has unwound.
volatile sig_atomic_t g_fault_signal = 0;
uintptr_t g_fault_pc = 0, g_fault_address = 0;

constexpr int kUnwound = 1;
constexpr int kFaulted = 2;

// A processor fault (bad address, bad instruction, division by zero) inside a
// guarded call unwinds to that guard; anywhere else it stays fatal, with the
// default action.
void on_fault(int signal, siginfo_t* info, void* context) {
    if (g_innermost == nullptr) {
        std::signal(signal, SIG_DFL);
        return;  // the faulting instruction runs again and ends the process
    }
    g_fault_signal = signal;
    g_fault_pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
    g_fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    siglongjmp(g_innermost->env, kFaulted);
}

const char* fault_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "a memory access fault";
        case SIGBUS:  return "a bus error";
        case SIGILL:  return "an illegal instruction";
        default:      return "an arithmetic fault";
    }
}

}  // namespace

// SA_NODEFER: the guard does not restore the signal mask when it unwinds.
void install_fault_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &action, nullptr);
}

__attribute__((noinline)) Outcome call(void (*fn)(void*), void* context) {
    install_fault_handler();
    Frame frame;
    frame.prev = g_innermost;
    g_innermost = &frame;
    if (g_observer) g_observer(true);
    if (const int how = sigsetjmp(frame.env, 0); how != 0) {
        g_innermost = frame.prev;
        if (g_observer) g_observer(false);
        Outcome outcome;
        if (how == kFaulted) {
            outcome = {.ending = Ending::Faulted,
                       .signal = g_fault_signal,
                       .pc = static_cast<uint32_t>(g_fault_pc),
                       .address = static_cast<uint32_t>(g_fault_address)};
        } else {
            outcome.ending = Ending::Unwound;
        }
        g_fault_signal = 0;
        return outcome;
    }
    fn(context);
    g_innermost = frame.prev;
    if (g_observer) g_observer(false);
    return {};
}

bool active() { return g_innermost != nullptr; }

void unwind() { siglongjmp(g_innermost->env, kUnwound); }

std::string describe(const Outcome& outcome) {
    char text[128];
    std::snprintf(text, sizeof text, "module code at 0x%08x raised %s (address 0x%08x)", outcome.pc,
                  fault_name(outcome.signal), outcome.address);
    return text;
}

void set_call_observer(CallObserver observer) { g_observer = observer; }

}  // namespace gh::guard
