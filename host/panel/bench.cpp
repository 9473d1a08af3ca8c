// The bench's meter: a clock (the time-stamp counter), an optional
// user-space instruction counter (instruction_counter.h), the allocation count and
// the measured host's count of platform calls, read at every crossing
// between host and module code and charged to the side that ran since the
// last crossing.
#include "host/panel/bench.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "host/guard/code_page.h"
#include "host/guard/guard.h"
#include "host/panel/instruction_counter.h"
#include "host/platform/session.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define GH_HAVE_CALLGRIND 1
#else
#define GH_HAVE_CALLGRIND 0
#endif

namespace gh::bench {
namespace {

enum Side : uint8_t { HostSide = 0, ModuleSide = 1 };

struct SideTotals {
    uint64_t ticks = 0, instructions = 0, allocations = 0, platform_calls = 0, segments = 0;
};

// Crossings nest (host → gauge routine → service → value callback → service),
// never deeper than a few levels.
constexpr int kMaxNesting = 32;

struct Meter {
    bool            active = false;
    Side            side = HostSide;
    Side            stack[kMaxNesting] = {};
    int             depth = 0;
    uint64_t        tick_mark = 0, instruction_mark = 0, allocation_mark = 0;
    uint64_t        calls_mark = 0;  // the session's platform call count at the last mark
    const platform::Session* session = nullptr;  // the measured host's
    SideTotals      totals[2];
    uint64_t        service_calls = 0;
    int             perf_fd = -1;    // >= 0: count instructions in this pass
    bool            callgrind = false;
    Side            collect_side = ModuleSide;  // the side callgrind collects
    AllocationCount allocations = nullptr;
};

constinit Meter meter;

// The service table entries as the host filled them, called by the probes.
void* original_services[kPanelServiceCount];

uint64_t read_instructions() {
    uint64_t count = 0;
    if (!read_instruction_counter(meter.perf_fd, count)) return meter.instruction_mark;
    return count;
}

void toggle_collection() {
#if GH_HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

// Charges everything since the last mark to the running side and marks anew.
void charge() {
    const uint64_t now = __rdtsc();
    SideTotals& t = meter.totals[meter.side];
    t.ticks += now - meter.tick_mark;
    t.segments += 1;
    if (meter.allocations) {
        const uint64_t a = meter.allocations();
        t.allocations += a - meter.allocation_mark;
        meter.allocation_mark = a;
    }
    const uint64_t calls = meter.session->calls();
    t.platform_calls += calls - meter.calls_mark;
    meter.calls_mark = calls;
    if (meter.perf_fd >= 0) {
        const uint64_t i = read_instructions();
        t.instructions += i - meter.instruction_mark;
        meter.instruction_mark = i;
    }
}

void switch_to(Side next) {
    if (meter.callgrind && (meter.side == meter.collect_side) != (next == meter.collect_side)) toggle_collection();
    meter.side = next;
    meter.tick_mark = __rdtsc();
}

void enter(Side next) {
    if (!meter.active || meter.depth >= kMaxNesting) return;
    charge();
    meter.stack[meter.depth++] = meter.side;
    switch_to(next);
}

void leave() {
    if (!meter.active || meter.depth == 0) return;
    charge();
    switch_to(meter.stack[--meter.depth]);
}

void observe_module_call(bool entering) {
    if (entering) enter(ModuleSide);
    else leave();
}

// A probe in the service table, reached through a host entry of its own as
// every host function is: the module's call into the host is host time. It
// calls the service's own entry from host code, which needs no crossing.
template <uint32_t Entry, typename Fn>
struct ServiceProbe;

template <uint32_t Entry, typename... Args>
struct ServiceProbe<Entry, uint32_t(GAUGE_API*)(Args...)> {
    static uint32_t GAUGE_API __attribute__((force_align_arg_pointer)) call(Args... args) {
        ++meter.service_calls;
        enter(HostSide);
        const uint32_t result = reinterpret_cast<uint32_t(GAUGE_API*)(Args...)>(original_services[Entry])(args...);
        leave();
        return result;
    }
};

struct Probe {
    uint32_t entry;
    void*    probe;
};

// Every service the modules use, each with a probe of its own signature.
const Probe service_probes[] = {
#define BENCH_SERVICE_PROBE(name, number, arguments, parameters) \
    {.entry = name##Entry, .probe = reinterpret_cast<void*>(&ServiceProbe<name##Entry, name##Fn>::call)},
    GAUGE_PANEL_SERVICES(BENCH_SERVICE_PROBE)
#undef BENCH_SERVICE_PROBE
};

// While it lives, the host's service table runs through the probes and the
// host reports its calls into module code.
class Instrumented {
public:
    explicit Instrumented(services::Host& host) : services_(*host.services()) {
        for (const Probe& p : service_probes) {
            original_services[p.entry] = services_.entry[p.entry];
            if (const void* entry = guard::host_entry(p.probe)) services_.entry[p.entry] = const_cast<void*>(entry);
        }
        guard::set_call_observer(&observe_module_call);
    }
    ~Instrumented() {
        guard::set_call_observer(nullptr);
        for (const Probe& p : service_probes) services_.entry[p.entry] = original_services[p.entry];
    }
    Instrumented(const Instrumented&) = delete;
    Instrumented& operator=(const Instrumented&) = delete;

private:
    PanelServices& services_;
};

void start_cycle() {
    meter.side = HostSide;
    meter.depth = 0;
    if (meter.allocations) meter.allocation_mark = meter.allocations();
    meter.calls_mark = meter.session->calls();
    if (meter.perf_fd >= 0) meter.instruction_mark = read_instructions();
    meter.active = true;
    if (meter.callgrind && meter.collect_side == HostSide) toggle_collection();
    meter.tick_mark = __rdtsc();
}

void end_cycle() {
    charge();
    if (meter.callgrind && meter.side == meter.collect_side) toggle_collection();
    meter.active = false;
}

// What the meter itself costs per segment: crossings with nothing between.
SideTotals segment_overhead() {
    constexpr int kCrossings = 2000;
    const SideTotals before = meter.totals[HostSide];
    const SideTotals before_module = meter.totals[ModuleSide];
    start_cycle();
    for (int i = 0; i < kCrossings; ++i) {
        enter(ModuleSide);
        leave();
    }
    end_cycle();
    SideTotals t;
    const SideTotals& h = meter.totals[HostSide];
    const SideTotals& m = meter.totals[ModuleSide];
    const uint64_t segments = (h.segments - before.segments) + (m.segments - before_module.segments);
    t.ticks = ((h.ticks - before.ticks) + (m.ticks - before_module.ticks)) / segments;
    t.instructions = ((h.instructions - before.instructions) + (m.instructions - before_module.instructions)) / segments;
    meter.totals[HostSide] = before;
    meter.totals[ModuleSide] = before_module;
    return t;
}

struct Pass {
    SideTotals totals[2];
    uint64_t   service_calls = 0;
    double     ns_per_tick = 0.0;
};

// With `collect`, callgrind collects meter.collect_side during the cycles
// (and not during the meter's own calibration).
bool run_pass(services::Host& host, const std::function<void(uint64_t, uint64_t)>& before, const std::function<void()>& cycle,
              uint64_t cycles, Pass& pass, bool collect = false) {
    const SideTotals overhead = segment_overhead();
    meter.callgrind = collect;
    meter.totals[HostSide] = meter.totals[ModuleSide] = {};
    meter.service_calls = 0;
    uint64_t ticks = 0;
    std::chrono::nanoseconds elapsed{0};
    for (uint64_t n = 0; n < cycles; ++n) {
        before(n, cycles);
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t c0 = __rdtsc();
        start_cycle();
        cycle();
        end_cycle();
        ticks += __rdtsc() - c0;
        elapsed += std::chrono::steady_clock::now() - t0;
        if (host.failed()) return meter.callgrind = false, false;
    }
    meter.callgrind = false;
    for (int s = 0; s < 2; ++s) {
        SideTotals t = meter.totals[s];
        t.ticks -= std::min(t.ticks, overhead.ticks * t.segments);
        t.instructions -= std::min(t.instructions, overhead.instructions * t.segments);
        pass.totals[s] = t;
    }
    pass.service_calls = meter.service_calls;
    pass.ns_per_tick = ticks ? static_cast<double>(elapsed.count()) / static_cast<double>(ticks) : 0.0;
    return true;
}

}  // namespace

bool instructions_countable() {
    const int fd = open_instruction_counter();
    if (fd < 0) return false;
    close_instruction_counter(fd);
    return true;
}

bool under_callgrind() {
#if GH_HAVE_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

std::optional<Figures> measure(services::Host& host, const std::function<void(uint64_t, uint64_t)>& before,
                               const std::function<void()>& cycle, const Options& options, const std::string& label,
                               std::string& error) {
    Instrumented probes(host);
    meter = Meter{};
    meter.session = &host.session();
    meter.allocations = options.allocations;
    // The service call log would grow with every cycle and count as host work.
    host.set_call_log(false);
    auto fail = [&](const std::string& what) -> std::optional<Figures> {
        error = label + ": " + what + (host.errors().empty() ? "" : ": " + host.errors().front());
        return std::nullopt;
    };

    Pass warm, timed;
    if (!run_pass(host, before, cycle, options.warmup, warm)) return fail("failed while warming up");
    if (!run_pass(host, before, cycle, options.cycles, timed)) return fail("failed while timed");

    Figures f;
    const double n = static_cast<double>(options.cycles);
    f.cycles = options.cycles;
    f.allocations_counted = options.allocations != nullptr;
    const SideTotals& m = timed.totals[ModuleSide];
    const SideTotals& h = timed.totals[HostSide];
    f.module.ns = static_cast<double>(m.ticks) * timed.ns_per_tick / n;
    f.host.ns = static_cast<double>(h.ticks) * timed.ns_per_tick / n;
    f.service_calls = static_cast<double>(timed.service_calls) / n;
    f.platform_calls = static_cast<double>(m.platform_calls + h.platform_calls) / n;
    f.module.allocations = static_cast<double>(m.allocations) / n;
    f.host.allocations = static_cast<double>(h.allocations) / n;

    if (const int fd = open_instruction_counter(); fd >= 0) {
        meter.perf_fd = fd;
        Pass counted;
        const bool ok = run_pass(host, before, cycle, options.cycles, counted);
        close_instruction_counter(fd);
        meter.perf_fd = -1;
        if (!ok) return fail("failed while counting instructions");
        f.module.instructions = static_cast<double>(counted.totals[ModuleSide].instructions) / n;
        f.host.instructions = static_cast<double>(counted.totals[HostSide].instructions) / n;
    }

#if GH_HAVE_CALLGRIND
    if (under_callgrind()) {
        // One pass per side, each dumped under its own name; the dump's
        // instruction total divided by the cycles is the exact figure.
        for (const Side side : {ModuleSide, HostSide}) {
            meter.collect_side = side;
            CALLGRIND_ZERO_STATS;
            Pass collected;
            const bool ok = run_pass(host, before, cycle, options.cycles, collected, true);
            const std::string dump = label + (side == ModuleSide ? " module" : " host") + ", " +
                                     std::to_string(options.cycles) + " cycles";
            CALLGRIND_DUMP_STATS_AT(dump.c_str());
            if (!ok) return fail("failed under callgrind");
        }
    }
#endif
    return f;
}

namespace {

uint32_t __attribute__((stdcall)) empty_host_function(uint32_t) { return 0; }

// The measured loop; not inlined, so that its cost is the same in every pass.
__attribute__((noinline)) bool guarded_calls(const void* routine, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!guard::call(routine).ok()) return false;
    return true;
}

// `n` guarded calls of `routine`, timed, counted where the machine can, and
// under callgrind run once more alone and dumped as "<dump>, <n> crossings".
bool time_crossings(const void* routine, uint32_t n, const char* dump, CrossingCost& cost) {
    // Once before measuring: the first call prepares the thread.
    bool ok = guarded_calls(routine, 1);
    const auto t0 = std::chrono::steady_clock::now();
    ok &= guarded_calls(routine, n);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - t0;
    cost.ns = spent.count() / static_cast<double>(n);
    if (const int fd = open_instruction_counter(); fd >= 0) {
        meter.perf_fd = fd;
        const uint64_t before = read_instructions();
        ok &= guarded_calls(routine, n);
        const uint64_t after = read_instructions();
        close_instruction_counter(fd);
        meter.perf_fd = -1;
        cost.instructions = static_cast<double>(after - before) / static_cast<double>(n);
    }
#if GH_HAVE_CALLGRIND
    if (under_callgrind()) {
        CALLGRIND_ZERO_STATS;
        toggle_collection();
        ok &= guarded_calls(routine, n);
        toggle_collection();
        const std::string name = std::string(dump) + ", " + std::to_string(n) + " crossings";
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
#else
    (void)dump;
#endif
    return ok;
}

}  // namespace

std::optional<CrossingFigures> measure_crossing(uint32_t crossings, std::string& error) {
    static constexpr uint8_t kReturn[] = {0xC3};
    const guard::CodePage empty(kReturn);
    // push $0; mov $entry, %eax; call *%eax; ret (the entry pops its argument)
    const void* entry = guard::host_entry(reinterpret_cast<const void*>(&empty_host_function));
    uint8_t caller[] = {0x6A, 0x00, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3};
    const auto entry_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    std::memcpy(caller + 3, &entry_address, sizeof entry_address);
    const guard::CodePage calling(caller);
    if (!empty.ok() || !calling.ok() || entry == nullptr)
        return error = "crossing: the measured routines could not be made module code", std::nullopt;

    CrossingFigures f;
    f.crossings = crossings;
    CrossingCost around;  // the guarded call that makes the host entry
    if (!time_crossings(empty.start(), crossings, "crossing", f.call))
        return error = "crossing: a guarded call of the empty routine did not return", std::nullopt;
    if (!time_crossings(calling.start(), crossings, "host entry", around))
        return error = "crossing: a guarded call through a host entry did not return", std::nullopt;
    f.host_entry.ns = around.ns - f.call.ns;
    if (around.instructions && f.call.instructions)
        f.host_entry.instructions = *around.instructions - *f.call.instructions;
    return f;
}

void apply_sweeps(services::Host& host, std::span<const Sweep> sweeps, uint64_t n, uint64_t cycles) {
    const double at = cycles > 1 ? static_cast<double>(n) / static_cast<double>(cycles - 1) : 0.0;
    for (const Sweep& s : sweeps) {
        const double v = s.from + (s.to - s.from) * at;
        host.set_token(s.token, s.whole ? std::nearbyint(v) : v);
    }
}

}  // namespace gh::bench
