// The guard's host side that is the same on every system: the guarded call
// and what it reports, the module code ranges, the pool of host entry stubs
// that module code calls instead of host functions, and the catching of a
// C++ exception at a host entry. guard_posix.cpp and guard_windows.cpp hold
// each system's fault handling, watchdog and thread set-up.
#include "host/guard/guard.h"

#include <unwind.h>
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "host/guard/guard_system.h"
#include "host/guard/pages.h"

namespace gh::guard::detail {

// Each frame names its state from the start, so that a call need not.
static_assert(GUARD_MAX_DEPTH == 8);
constinit GuardState g_state{.frames = {{.state = &g_state}, {.state = &g_state}, {.state = &g_state},
                                        {.state = &g_state}, {.state = &g_state}, {.state = &g_state},
                                        {.state = &g_state}, {.state = &g_state}},
                             .module_thread = -1,
                             .observer = nullptr};
constinit Selectors g_host{};
constinit Range g_module_code[kMaxModuleRanges]{};
constinit std::atomic<size_t> g_module_slots{0};
constinit Range g_stub_pages[kMaxStubPages]{};
constinit std::atomic<uint32_t> g_limit_ms{2000};
constinit thread_local int32_t t_thread = 0;
constinit Fault g_fault{};
constinit volatile bool g_stack_guard_spent = false;

// What the C++ exception that a host function let out said, kept without
// allocating: the exception may well be std::bad_alloc.
constinit char g_thrown[160] = "";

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
    code_written(p.page, kPageSize);
    return protect_pages(p.page, kPageSize, Rights::ReadExecute);
}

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

[[noreturn]] void out_of_memory(const char* what) {
    std::fprintf(stderr, "gaugehost: no memory for %s\n", what);
    std::abort();
}

namespace {

// Keeps the module's DS and ES in EAX and its FS and GS in ECX, loads the
// host's segments, and enters gh_guard_host_entry with EDX = this stub's
// HostEntry. It writes no memory, so that nothing lands where a module's
// stray ESP points. EAX, ECX and EDX are free: both calling conventions
// pass every argument on the stack.
const void* make_host_entry(StubPool& p, const void* target, uint32_t arguments) {
    uint8_t* slot = open_slot(p);
    if (slot == nullptr) return nullptr;
    auto* entry = reinterpret_cast<HostEntry*>(slot + kStubSize - sizeof(HostEntry));
    entry->target = target;
    entry->state = &g_state;
    entry->copy = gh_guard_copy_args + GUARD_COPY_SIZE * (GUARD_ENTRY_ARGS - arguments);
    CodeWriter w{slot};
    w.bytes({0x8C, 0xD8, 0xC1, 0xE0, 0x10, 0x66, 0x8C, 0xC0});  // mov %ds, %eax; shl $16, %eax; mov %es, %ax
    w.bytes({0x8C, 0xE1, 0xC1, 0xE1, 0x10, 0x66, 0x8C, 0xE9});  // mov %fs, %ecx; shl $16, %ecx; mov %gs, %cx
    w.load_host_segments(2);
    w.byte(0xBA);
    w.word(address_of(entry));
    w.jump(reinterpret_cast<const void*>(&gh_guard_host_entry));
    return close_slot(p) ? slot : nullptr;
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

}  // namespace
}  // namespace gh::guard::detail

// A call that did not return as it should, from the crossing: its frame,
// just left, still names its CallSpec. (A call too deep had no frame; the
// crossing told its Result itself.)
extern "C" void gh_guard_failed(uint32_t outcome) {
    using namespace gh::guard;
    using namespace gh::guard::detail;
    Frame& f = g_state.frames[g_state.depth];
    const CallSpec& spec = *f.call;
    Result& r = *spec.result;
    f.overrun = 0;
    switch (outcome) {
        case GUARD_FAULTED:
            r.outcome = Outcome::Faulted;
            r.fault = g_fault;
            break;
        case GUARD_OVERRAN: r.outcome = Outcome::Overran; break;  // in module code, or the limit passed in host code
        case GUARD_UNWOUND: r.outcome = Outcome::Unwound; break;
        case GUARD_BAD_STACK:
            r.outcome = Outcome::BadStack;
            r.expected = spec.convention == Convention::Cdecl ? 0 : static_cast<int32_t>(4 * spec.count);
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

namespace gh::guard::detail {
namespace {

// A call that needs more than the crossing: the first on this thread (or the
// first since module code ran on another), one the bench observes, or one
// that must arm the stack's guard page again first.
__attribute__((noinline)) void call_slowly(const CallSpec& spec) {
    Result& r = *spec.result;
    if (g_state.module_thread != t_thread && !first_call_on_thread()) {
        r.outcome = Outcome::WrongThread;
        return;
    }
    if (g_stack_guard_spent && g_state.depth == 0) g_stack_guard_spent = !arm_stack_guard();
    const CallObserver observer = g_state.observer;
    if (observer) observer(true);
    gh_guard_enter(&g_state, &spec);
    if (observer) observer(false);
}

}  // namespace

// The crossing fills in the Result, and returns to this call's caller.
void call(GuardState* state, const CallSpec& spec) {
    if (state->module_thread != t_thread || state->observer != nullptr || (kStackGuardSpends && g_stack_guard_spent))
        [[unlikely]]
        return call_slowly(spec);
    return gh_guard_enter(state, &spec);
}

}  // namespace gh::guard::detail

namespace gh::guard {

using namespace detail;

std::string describe(const Result& r) {
    char line[224];
    switch (r.outcome) {
        case Outcome::Returned:
            return "module code returned";
        case Outcome::Faulted: {
            if (r.fault.signal == kSystemCall) {
                // The instruction that entered the kernel: in module code, or in the vDSO it called.
                std::snprintf(line, sizeof line, "module code made system call %d (at 0x%08x)", r.fault.syscall, r.fault.pc);
                return line;
            }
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

const void* host_entry(const void* host_function, uint32_t arguments) {
    if (arguments > kHostEntryArguments) return nullptr;
    if (t_thread == 0) prepare_thread();
    StubPool& p = pool();
    std::lock_guard lock(p.mutex);
    const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host_function)) << 8 | arguments;
    if (auto it = p.made.find(key); it != p.made.end()) return it->second;
    const void* stub = make_host_entry(p, host_function, arguments);
    if (stub != nullptr) p.made.emplace(key, stub);
    return stub;
}

bool active() { return g_state.depth != 0 && g_state.module_thread == t_thread; }

void set_call_observer(CallObserver observer) { g_state.observer = observer; }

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
    using gh::guard::detail::g_thrown;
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
