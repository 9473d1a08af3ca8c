// The call guard against hostile machine code: tiny routines in executable
// memory, registered as module code, that fault, trap, hang, or leave the CPU
// in a state host code cannot run in. The same file is built for Windows
// (windows/CMakeLists.txt) and run under Wine, where the signal numbers a
// Fault holds are the guard's own, as Linux numbers them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/guard/code_page.h"
#include "host/guard/crossing_layout.h"
#include "host/guard/guard.h"

namespace gh {
namespace {

using namespace std::chrono_literals;
using guard::Outcome;
using Bytes = std::vector<uint8_t>;

// Little-endian 32-bit immediate.
Bytes imm(const void* p) {
    const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// mov $fn, %eax; call *%eax
Bytes call_through(const void* fn) { return cat({{0xB8}, imm(fn), {0xFF, 0xD0}}); }

// A routine in its own executable page, registered as module code.
using Code = guard::CodePage;

// The CPU state host code relies on, as far as a test can read it.
struct CpuState {
    uint16_t cw, sw_top, tags, ds, es, fs, gs;
    uint32_t mxcsr, flags;
    bool operator==(const CpuState&) const = default;
};
CpuState read_state() {
    alignas(16) uint8_t fx[512];
    CpuState s{};
    asm volatile("fxsave %0" : "=m"(fx));
    std::memcpy(&s.cw, fx, 2);
    uint16_t sw;
    std::memcpy(&sw, fx + 2, 2);
    s.sw_top = (sw >> 11) & 7;
    s.tags = fx[4];
    std::memcpy(&s.mxcsr, fx + 24, 4);
    asm volatile("movw %%ds, %0\n\tmovw %%es, %1\n\tmovw %%fs, %2\n\tmovw %%gs, %3"
                 : "=m"(s.ds), "=m"(s.es), "=m"(s.fs), "=m"(s.gs));
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    s.flags = flags & 0x40500;  // trap, direction, alignment check
    return s;
}

thread_local int t_counter = 0;
volatile double g_numerator = 2.0, g_denominator = 3.0;

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override { guard::set_watchdog_limit(200ms); }
    void TearDown() override { guard::set_watchdog_limit(2000ms); }
};

TEST_F(GuardTest, FaultsAndTrapsEndTheCallNotTheProcess) {
    struct Case {
        const char* label;
        Bytes       code;
        int         signal;
        guard::Place place;
        size_t      pc_offset;  // where the fault must be reported, within the routine
    };
    const Case cases[] = {
        {"ud2",                     {0x0F, 0x0B},                         SIGILL,  guard::Place::Module,   0},
        {"int3",                    {0x90, 0xCC, 0xC3},                   SIGTRAP, guard::Place::Module,   1},
        {"icebp",                   {0xF1, 0xC3},                         SIGTRAP, guard::Place::Module,   0},
        {"trap flag set",           {0x9C, 0x81, 0x0C, 0x24, 0, 1, 0, 0, 0x9D, 0x90, 0x90, 0xC3}, SIGTRAP, guard::Place::Module, SIZE_MAX},
        {"load from 0x10",          {0xA1, 0x10, 0, 0, 0, 0xC3},          SIGSEGV, guard::Place::Module,   0},
        {"divide by zero",          {0x31, 0xC9, 0xF7, 0xF1, 0xC3},       SIGFPE,  guard::Place::Module,   2},
        // Unmask division by zero, divide, and let fwait raise it.
        {"unmasked x87 exception",  {0xDB, 0xE2, 0x68, 0x7B, 0x03, 0, 0, 0xD9, 0x2C, 0x24, 0xD9, 0xE8, 0xD9, 0xEE,
                                     0xDE, 0xF9, 0x9B, 0x58, 0xC3},       SIGFPE,  guard::Place::Module,   16},
#if !defined(_WIN32)
        // Windows delivers an exception on the faulting thread's own stack:
        // with ESP zeroed there is none, and the process ends.
        {"stack pointer zeroed",    {0x31, 0xE4, 0x50, 0xC3},             SIGSEGV, guard::Place::Module,   2},
#endif
        {"jump to address 0",       {0x31, 0xC0, 0xFF, 0xE0},             SIGSEGV, guard::Place::Unmapped, SIZE_MAX},
    };
    for (const Case& c : cases) {
        const Code code(c.code);
        const CpuState before = read_state();
        const guard::Result r = guard::call(code.start());
        EXPECT_EQ(read_state(), before) << c.label << ": host CPU state after the fault";
        ASSERT_EQ(r.outcome, Outcome::Faulted) << c.label << ": " << guard::describe(r);
        EXPECT_EQ(r.fault.signal, c.signal) << c.label;
        EXPECT_EQ(r.fault.place, c.place) << c.label << ": " << guard::describe(r);
        if (c.pc_offset != SIZE_MAX) {
            EXPECT_EQ(r.fault.pc, code.address(c.pc_offset)) << c.label;
        }
        EXPECT_FALSE(guard::active()) << c.label;
    }
    const Code load(Bytes{0xA1, 0x10, 0, 0, 0, 0xC3});
    const std::string line = guard::describe(guard::call(load.start()));
    EXPECT_NE(line.find("raised a memory access fault (address 0x00000010)"), std::string::npos) << line;
}

TEST_F(GuardTest, HostStateIsBackWhateverTheRoutineLeftBehind) {
    struct Case {
        const char* label;
        Bytes       code;
    };
    const Case cases[] = {
        {"gs = 0",                  {0x31, 0xC0, 0x8E, 0xE8, 0xC3}},
        {"ds, es, fs = 0",          {0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0xC3}},
        {"x87 truncation, single precision", {0x68, 0x7F, 0x0C, 0, 0, 0xD9, 0x2C, 0x24, 0x58, 0xC3}},
        // fnclex, all x87 exceptions unmasked, and one left pending from 1 / 0.
        {"x87 exception pending",   {0xDB, 0xE2, 0x68, 0x40, 0x03, 0, 0, 0xD9, 0x2C, 0x24, 0xD9, 0xE8, 0xD9, 0xEE,
                                     0xDE, 0xF9, 0x58, 0xC3}},
        {"x87 stack full",          {0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xE8,
                                     0xD9, 0xE8, 0xD9, 0xE8, 0xC3}},
        {"MXCSR unmasked, toward zero", {0x68, 0x00, 0x60, 0, 0, 0x0F, 0xAE, 0x14, 0x24, 0x58, 0xC3}},
        {"direction flag set",      {0xFD, 0xC3}},
        {"alignment check set",     {0x9C, 0x81, 0x0C, 0x24, 0, 0, 4, 0, 0x9D, 0xC3}},
        {"callee-saved clobbered",  {0x31, 0xDB, 0x31, 0xF6, 0x31, 0xFF, 0x31, 0xED, 0xC3}},
    };
    for (const Case& c : cases) {
        const Code code(c.code);
        const double quotient = g_numerator / g_denominator;
        const CpuState before = read_state();
        const guard::Result r = guard::call(code.start());
        EXPECT_EQ(r.outcome, Outcome::Returned) << c.label << ": " << guard::describe(r);
        EXPECT_EQ(read_state(), before) << c.label;
        // Host code runs as before: TLS, libc, and x87 arithmetic to the last bit.
        ++t_counter;
        errno = 0;
        EXPECT_EQ(std::to_string(t_counter), std::to_string(t_counter)) << c.label;
        const double again = g_numerator / g_denominator;
        EXPECT_EQ(std::memcmp(&again, &quotient, sizeof again), 0) << c.label << ": 2/3 came out different";
    }
}

TEST_F(GuardTest, ArgumentsResultsAndTheStackPointerFollowTheConvention) {
    // mov 4(%esp), %eax; add 8(%esp), %eax; then the return
    const Bytes add = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08};
    struct Case {
        const char*       label;
        Bytes             ret;
        guard::Convention convention;
        Outcome           outcome;
        int32_t           popped;
        int32_t           expected;  // what the convention pops, reported with a bad stack
    };
    const Case cases[] = {
        {"stdcall, ret 8",  {0xC2, 8, 0},  guard::Convention::Stdcall, Outcome::Returned, 8,  8},
        {"cdecl, ret",      {0xC3},        guard::Convention::Cdecl,   Outcome::Returned, 0,  0},
        {"stdcall, ret",    {0xC3},        guard::Convention::Stdcall, Outcome::BadStack, 0,  8},
        {"stdcall, ret 12", {0xC2, 12, 0}, guard::Convention::Stdcall, Outcome::BadStack, 12, 8},
        {"cdecl, ret 8",    {0xC2, 8, 0},  guard::Convention::Cdecl,   Outcome::BadStack, 8,  0},
    };
    for (const Case& c : cases) {
        const Code code(cat({add, c.ret}));
        const uint32_t args[] = {40, 2};
        const guard::Result r = guard::call(code.start(), args, 2, c.convention, guard::Returns::Integer);
        ASSERT_EQ(r.outcome, c.outcome) << c.label << ": " << guard::describe(r);
        if (r.ok()) {
            EXPECT_EQ(r.eax, 42u) << c.label;
        } else {
            EXPECT_EQ(r.popped, c.popped) << c.label << ": " << guard::describe(r);
            EXPECT_EQ(r.expected, c.expected) << c.label << ": " << guard::describe(r);
        }
    }
    const Code one(Bytes{0xD9, 0xE8, 0xC3});  // fld1; ret
    const guard::Result r = guard::call(one.start(), nullptr, 0, guard::Convention::Stdcall, guard::Returns::Double);
    ASSERT_TRUE(r.ok()) << guard::describe(r);
    EXPECT_EQ(r.st0, 1.0);
}

TEST_F(GuardTest, EveryArgumentWordArrivesInItsPlace) {
    // Around the counts the crossing pushes unrolled (up to 8) and by its
    // loop, in both conventions.
    for (const auto convention : {guard::Convention::Stdcall, guard::Convention::Cdecl}) {
        for (const uint32_t count : {1u, 7u, 8u, 9u, 16u}) {
            const bool cdecl = convention == guard::Convention::Cdecl;
            // mov 4(%esp), %edx (the first); mov 4*count(%esp), %eax (the last); ret 4*count, or ret
            const auto last = static_cast<uint8_t>(4 * count);
            Bytes bytes{0x8B, 0x54, 0x24, 0x04, 0x8B, 0x44, 0x24, last};
            const Bytes ret = cdecl ? Bytes{0xC3} : Bytes{0xC2, last, 0};
            const Code code(cat({bytes, ret}));
            uint32_t args[16];
            for (uint32_t i = 0; i < count; ++i) args[i] = 100 + i;
            const guard::Result r = guard::call(code.start(), args, count, convention, guard::Returns::Integer);
            ASSERT_EQ(r.outcome, Outcome::Returned) << count << " words, cdecl " << cdecl << ": " << guard::describe(r);
            EXPECT_EQ(r.edx, 100u) << count << " words, cdecl " << cdecl << ": the first";
            EXPECT_EQ(r.eax, 100 + count - 1) << count << " words, cdecl " << cdecl << ": the last";
        }
    }
}

// What a host entry saw of the CPU when module code called it.
CpuState g_seen;
uint32_t __attribute__((stdcall)) doubling_service(uint32_t x) {
    g_seen = read_state();
    ++t_counter;
    return static_cast<uint32_t>(std::to_string(x * 2).size() == 2 ? x * 2 : 0);
}
uint32_t __attribute__((cdecl)) adding_function(uint32_t a, uint32_t b) { return a + b; }
uint16_t g_module_cw = 0;

TEST_F(GuardTest, HostEntriesRunInTheHostsStateAndGiveTheModuleItsOwnBack) {
    const CpuState host = read_state();
    const void* entry = guard::host_entry(reinterpret_cast<const void*>(&doubling_service));
    ASSERT_NE(entry, nullptr);
    // gs = 0, truncating x87, direction flag set; then doubling_service(21);
    // then the module's own gs into EDX and control word into g_module_cw.
    const Code code(cat({{0x31, 0xC0, 0x8E, 0xE8},
                         {0x68, 0x7F, 0x0C, 0, 0, 0xD9, 0x2C, 0x24, 0x58},
                         {0xFD, 0x6A, 21},
                         call_through(entry),
                         {0x8C, 0xEA},
                         {0xD9, 0x3D}, imm(&g_module_cw),
                         {0xFC, 0xC3}}));
    const guard::Result r = guard::call(code.start());
    ASSERT_EQ(r.outcome, Outcome::Returned) << guard::describe(r);
    EXPECT_EQ(r.eax, 42u);
    EXPECT_EQ(g_seen, host) << "the service ran in module state";
    EXPECT_EQ(r.edx, 0u) << "the module's own gs was not given back";
    EXPECT_EQ(g_module_cw, 0x0C7F) << "the module's own x87 control word was not given back";
    EXPECT_EQ(read_state(), host);

    // A cdecl function: the module pops the arguments itself.
    const void* adding = guard::host_entry(reinterpret_cast<const void*>(&adding_function));
    const Code cdecl_caller(cat({{0x6A, 2, 0x6A, 40}, call_through(adding), {0x83, 0xC4, 8, 0xC3}}));
    const guard::Result sum = guard::call(cdecl_caller.start());
    ASSERT_EQ(sum.outcome, Outcome::Returned) << guard::describe(sum);
    EXPECT_EQ(sum.eax, 42u);
}

uint32_t __attribute__((stdcall)) seven_service() { return 7; }
uint32_t __attribute__((stdcall)) digits_service(uint32_t a, uint32_t b, uint32_t c) { return a * 100 + b * 10 + c; }

TEST_F(GuardTest, AHostEntryToldItsArgumentsCopiesThoseAndMovesTheStackByWhatWasPopped) {
    struct Case {
        const char* label;
        const void* function;
        uint32_t    arguments;
        Bytes       module_pops;  // after the call: nothing, or add $12, %esp
        uint32_t    result;
    };
    const Case cases[] = {
        {"stdcall, none of 3",   reinterpret_cast<const void*>(&seven_service),   0, {0x83, 0xC4, 12},   7},
        {"stdcall, all 3",       reinterpret_cast<const void*>(&digits_service),  3, {},                 123},
        {"stdcall, the default", reinterpret_cast<const void*>(&digits_service),  guard::kHostEntryArguments, {}, 123},
        {"cdecl, 2 of 3 pushed", reinterpret_cast<const void*>(&adding_function), 2, {0x83, 0xC4, 12},   3},
    };
    for (const Case& c : cases) {
        const void* entry = guard::host_entry(c.function, c.arguments);
        ASSERT_NE(entry, nullptr) << c.label;
        // push 3; push 2; push 1; call the entry; then what the module pops; ret
        const Code caller(cat({{0x6A, 3, 0x6A, 2, 0x6A, 1}, call_through(entry), c.module_pops, {0xC3}}));
        const guard::Result r = guard::call(caller.start());
        ASSERT_EQ(r.outcome, Outcome::Returned) << c.label << ": " << guard::describe(r);
        EXPECT_EQ(r.eax, c.result) << c.label;
    }
    const void* digits = reinterpret_cast<const void*>(&digits_service);
    EXPECT_EQ(guard::host_entry(digits, 3), guard::host_entry(digits, 3));
    EXPECT_NE(guard::host_entry(digits, 3), guard::host_entry(digits)) << "one stub served two counts";
    EXPECT_EQ(guard::host_entry(digits, guard::kHostEntryArguments + 1), nullptr);
}

uint32_t __attribute__((stdcall)) reading_service(const volatile uint32_t* p) { return *p; }
uint32_t __attribute__((stdcall)) giving_up_service() { guard::unwind(); }
const void* g_inner = nullptr;
guard::Result g_inner_result;
uint32_t __attribute__((stdcall)) nesting_service() {
    g_inner_result = guard::call(g_inner);
    return 7;
}

TEST_F(GuardTest, FailuresInsideHostEntriesEndOnlyTheirOwnCall) {
    // A bad pointer the module handed the host: the fault is the host's own.
    const Code bad_pointer(cat({{0x6A, 0x10}, call_through(guard::host_entry(reinterpret_cast<const void*>(&reading_service))), {0xC3}}));
    const guard::Result read = guard::call(bad_pointer.start());
    ASSERT_EQ(read.outcome, Outcome::Faulted) << guard::describe(read);
    EXPECT_EQ(read.fault.place, guard::Place::Host);
    EXPECT_NE(guard::describe(read).find("host code at"), std::string::npos) << guard::describe(read);

    const Code giving_up(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&giving_up_service))), {0xC3}}));
    EXPECT_EQ(guard::call(giving_up.start()).outcome, Outcome::Unwound);
    EXPECT_FALSE(guard::active());

    // A hang in a call made from inside a host entry ends that call only.
    const Code hang(Bytes{0xEB, 0xFE});
    g_inner = hang.start();
    const Code outer(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&nesting_service))), {0xC3}}));
    const guard::Result r = guard::call(outer.start());
    EXPECT_EQ(g_inner_result.outcome, Outcome::Overran) << guard::describe(g_inner_result);
    ASSERT_EQ(r.outcome, Outcome::Returned) << guard::describe(r);
    EXPECT_EQ(r.eax, 7u);
}

// Calls g_inner again from inside each call, until the guard refuses one.
guard::Result g_refused{};
uint32_t __attribute__((stdcall)) recursing_service() {
    const guard::Result r = guard::call(g_inner);
    if (!r.ok()) g_refused = r;
    return r.ok() ? r.eax + 1 : 0;
}

TEST_F(GuardTest, CallsNestedDeeperThanTheGuardKeepsAreRefusedAndTheOthersReturn) {
    const Code recursing(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&recursing_service))), {0xC3}}));
    g_inner = recursing.start();
    g_refused = {};
    const guard::Result r = guard::call(recursing.start());
    ASSERT_EQ(r.outcome, Outcome::Returned) << guard::describe(r);
    EXPECT_EQ(g_refused.outcome, Outcome::TooDeep) << guard::describe(g_refused);
    EXPECT_EQ(r.eax, static_cast<uint32_t>(GUARD_MAX_DEPTH - 1)) << "calls that fitted";
    EXPECT_FALSE(guard::active());
    // The guard is as it was: a plain call still returns.
    const Code one(Bytes{0xB8, 1, 0, 0, 0, 0xC3});
    EXPECT_EQ(guard::call(one.start()).eax, 1u);
}

uint32_t __attribute__((stdcall)) slow_service() {
    std::this_thread::sleep_for(400ms);
    return 0;
}
std::atomic<bool> g_spin_done{false};
void __attribute__((cdecl)) spin_in_host() {
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    g_spin_done = true;
}
uint32_t __attribute__((stdcall)) quick_service() { return 0; }

TEST_F(GuardTest, WatchdogCountsOnlyModuleTimeAndUnwindsOnlyModuleCode) {
    const Code hang(Bytes{0xEB, 0xFE});
    const guard::Result hung = guard::call(hang.start());
    EXPECT_EQ(hung.outcome, Outcome::Overran) << guard::describe(hung);
    EXPECT_NE(guard::describe(hung).find("watchdog"), std::string::npos);

    // 400 ms inside a host entry, against a 200 ms limit.
    const Code waits(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&slow_service))), {0xC3}}));
    EXPECT_EQ(guard::call(waits.start()).outcome, Outcome::Returned);

    // A loop that calls a host entry forever: module time adds up across the calls.
    const Code loop(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&quick_service))), {0xEB, 0xF7}}));
    EXPECT_EQ(guard::call(loop.start()).outcome, Outcome::Overran);

    // Host code reached past a host entry: the limit passes there, the host
    // function finishes, and the call ends on the way back.
    g_spin_done = false;
    const Code spins(cat({call_through(reinterpret_cast<const void*>(&spin_in_host)), {0xC3}}));
    EXPECT_EQ(guard::call(spins.start()).outcome, Outcome::Overran);
    EXPECT_TRUE(g_spin_done) << "the watchdog unwound host code";
}

uint32_t __attribute__((stdcall)) waiting_service(std::atomic<int>* step) {
    *step = 1;
    while (*step != 2) std::this_thread::yield();
    return 0;
}

TEST_F(GuardTest, ModuleCodeRunsOnOneThreadAndOnlyThatOneIsInterrupted) {
    // A hang on a second thread while this one spins in host code.
    const Code hang(Bytes{0xEB, 0xFE});
    guard::Result hung{};
    std::thread worker([&] { hung = guard::call(hang.start()); });
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    worker.join();
    EXPECT_EQ(hung.outcome, Outcome::Overran) << guard::describe(hung);

    std::atomic<int> step{0};
    const Code waits(cat({{0x68}, imm(&step),
                          call_through(guard::host_entry(reinterpret_cast<const void*>(&waiting_service))), {0xC3}}));
    guard::Result waited{};
    std::thread other([&] { waited = guard::call(waits.start()); });
    while (step != 1) std::this_thread::yield();
    const Code ret(Bytes{0xC3});
    EXPECT_EQ(guard::call(ret.start()).outcome, Outcome::WrongThread);
    step = 2;
    other.join();
    EXPECT_EQ(waited.outcome, Outcome::Returned) << guard::describe(waited);
    EXPECT_EQ(guard::call(ret.start()).outcome, Outcome::Returned);
}

uint32_t __attribute__((stdcall)) pid_service() { return static_cast<uint32_t>(getpid()); }
void __attribute__((cdecl)) spin_then_return() {
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST_F(GuardTest, ModuleCodeMakesNoSystemCall) {
    if (!guard::blocks_system_calls()) GTEST_SKIP() << "the kernel does not dispatch system calls";
    const Bytes getpid_by_int80 = {0xB8, 20, 0, 0, 0, 0xCD, 0x80, 0xC3};
    struct Case {
        const char* label;
        Bytes       code;
        int         syscall;
    };
    const Case cases[] = {
        {"int 0x80, getpid",            getpid_by_int80,                                      20},
        {"int 0x80, exit",              {0xB8, 1, 0, 0, 0, 0x31, 0xDB, 0xCD, 0x80, 0xC3},    1},
        // mov $39, %eax (mkdir); call *%gs:0x10, as libc enters the kernel
        {"the vDSO's entry, mkdir",     {0xB8, 39, 0, 0, 0, 0x65, 0xFF, 0x15, 0x10, 0, 0, 0, 0xC3}, 39},
        // Host code reached past a host entry: the watchdog's signal comes
        // and returns into it, and module code is still refused afterwards.
        {"after a signal returned into it", cat({call_through(reinterpret_cast<const void*>(&spin_then_return)), getpid_by_int80}), 20},
    };
    for (const Case& c : cases) {
        const Code code(c.code);
        const guard::Result r = guard::call(code.start());
        ASSERT_EQ(r.outcome, Outcome::Faulted) << c.label << ": " << guard::describe(r);
        EXPECT_EQ(r.fault.signal, SIGSYS) << c.label;
        EXPECT_EQ(r.fault.syscall, c.syscall) << c.label;
        EXPECT_NE(guard::describe(r).find("made system call " + std::to_string(c.syscall)), std::string::npos)
            << guard::describe(r);
    }
    // Host code that module code called through a host entry makes its own.
    const Code asks(cat({call_through(guard::host_entry(reinterpret_cast<const void*>(&pid_service))), {0xC3}}));
    const guard::Result r = guard::call(asks.start());
    ASSERT_EQ(r.outcome, Outcome::Returned) << guard::describe(r);
    EXPECT_EQ(r.eax, static_cast<uint32_t>(getpid()));
}

alignas(16) uint32_t g_planted_stack[64];
const void* g_nested = nullptr;
uint32_t __attribute__((stdcall)) nested_service(uint32_t x) {
    const guard::Result inner = guard::call(g_nested, {x});
    return inner.ok() ? inner.eax + 1 : 0;
}
struct Flag {
    bool* set;
    ~Flag() { *set = true; }
};
bool g_unwound_frame = false;
uint32_t __attribute__((stdcall)) throwing_service(uint32_t what) {
    Flag flag{&g_unwound_frame};
    if (what == 1) throw std::runtime_error("the device went away");
    throw std::bad_alloc();
}

TEST_F(GuardTest, ModuleCodeRunsOnItsOwnStackAndHostCodeOnTheHosts) {
    // The module's stack is not the host's: a routine at the top of its own
    // reads, far from this frame.
    const Code esp(Bytes{0x89, 0xE0, 0xC3});  // mov %esp, %eax
    const guard::Result at = guard::call(esp.start());
    ASSERT_TRUE(at.ok()) << guard::describe(at);
    const auto here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&at));
    EXPECT_GT(here > at.eax ? here - at.eax : at.eax - here, 1u << 16) << "module code ran on the host's stack";

    // Below the module stack lies a page that has no access.
    const Code deep(Bytes{0x81, 0xEC, 0, 0, 0x10, 0, 0x50, 0x81, 0xC4, 4, 0, 0x10, 0, 0xC3});  // sub $1 MiB, %esp; push
    const guard::Result over = guard::call(deep.start());
    ASSERT_EQ(over.outcome, Outcome::Faulted) << guard::describe(over);
    EXPECT_EQ(over.fault.place, guard::Place::Module);

    // A host entry called with ESP elsewhere is refused, and writes nothing there.
    std::memset(g_planted_stack, 0, sizeof g_planted_stack);
    const void* doubling = guard::host_entry(reinterpret_cast<const void*>(&doubling_service));
    const Code stray(cat({{0xBC}, imm(&g_planted_stack[32]), {0x6A, 21}, call_through(doubling), {0xC3}}));
    const guard::Result refused = guard::call(stray.start());
    ASSERT_EQ(refused.outcome, Outcome::StrayStack) << guard::describe(refused);
    EXPECT_NE(guard::describe(refused).find("outside the module stack"), std::string::npos) << guard::describe(refused);
    // Words 30 and 31 hold what the module pushed itself: the argument and the return address.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(g_planted_stack[i], 0u) << "word " << i << " below the stray ESP was written";

    // Nested: module code, a service, module code again and a host entry
    // from there; each level's stack is intact when it gets control back.
    const Code inner(cat({{0x8B, 0x44, 0x24, 0x04, 0x50}, call_through(doubling), {0xC2, 4, 0}}));  // doubling(arg)
    g_nested = inner.start();
    const void* nesting = guard::host_entry(reinterpret_cast<const void*>(&nested_service));
    // push $0x1234 (a marker); doubling via nested(20); pop the marker into EDX
    const Code outer(cat({{0x68, 0x34, 0x12, 0, 0, 0x6A, 20}, call_through(nesting), {0x5A, 0xC3}}));
    const guard::Result nested = guard::call(outer.start());
    ASSERT_EQ(nested.outcome, Outcome::Returned) << guard::describe(nested);
    EXPECT_EQ(nested.eax, 41u);
    EXPECT_EQ(nested.edx, 0x1234u) << "the inner call wrote over the outer call's stack";
}

TEST_F(GuardTest, AnExceptionFromHostCodeEndsTheCallAtTheHostEntry) {
    const void* throwing = guard::host_entry(reinterpret_cast<const void*>(&throwing_service));
    struct Case {
        uint8_t     what;
        const char* message;
    };
    const Case cases[] = {{1, "host code failed while serving module code: the device went away"},
                          {2, "host code failed while serving module code: it ran out of memory"}};
    for (const Case& c : cases) {
        g_unwound_frame = false;
        const Code code(cat({{0x6A, c.what}, call_through(throwing), {0xC3}}));
        const guard::Result r = guard::call(code.start());
        ASSERT_EQ(r.outcome, Outcome::Threw) << guard::describe(r);
        EXPECT_EQ(guard::describe(r), c.message);
        EXPECT_TRUE(g_unwound_frame) << "the host frames between the throw and the entry were not unwound";
        EXPECT_FALSE(guard::active());
    }
    const Code ret(Bytes{0xC3});
    EXPECT_EQ(guard::call(ret.start()).outcome, Outcome::Returned);
}

}  // namespace
}  // namespace gh
