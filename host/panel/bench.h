// Per-cycle cost of gauges on the panel cycle, split between the modules'
// own code (gauge routines, value callbacks) and the host's (evaluation and
// drawing inside the panel services, and the host's own cycle). The split is
// made at every crossing between the two: the host reports its calls into
// module code, and the bench wraps the panel service table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/services/host.h"

namespace gh::bench {

// Allocation calls made so far in the process; supplied by a program that
// counts them (gaugehost replaces malloc), null when nothing counts.
using AllocationCount = uint64_t (*)();

// A host variable swept linearly from `from` to `to` over the measured
// cycles; `whole` rounds each value to the nearest whole number.
struct Sweep {
    uint32_t token = 0;
    double   from = 0.0, to = 0.0;
    bool     whole = false;
};

// Figures of one side, averaged per panel cycle.
struct SideFigures {
    double ns = 0.0;
    std::optional<double> instructions;  // empty: the machine counts none
    double allocations = 0.0;            // empty when allocations are not counted
};

struct Figures {
    uint64_t    cycles = 0;
    SideFigures module;          // gauge routines, value callbacks, and the platform calls they make
    SideFigures host;            // the host's cycle and the panel services
    double      service_calls = 0.0;   // module code calling the panel services
    double      platform_calls = 0.0;  // module code calling the platform layer
    bool        allocations_counted = false;
};

struct Options {
    uint64_t        cycles = 2000;
    uint64_t        warmup = 200;
    AllocationCount allocations = nullptr;
};

// Whether this process can count its own user-space instructions.
bool instructions_countable();
// Whether the process runs under valgrind's callgrind, which the bench then
// tells to collect one side at a time (see docs/benchmarks.md).
bool under_callgrind();

// Measures `cycle` (one panel cycle of whatever the caller drives on `host`,
// e.g. run_cycle of one gauge) after `before(n)` has set up cycle n of
// `cycles` outside the measurement. The host must be the active one and its
// gauges installed and initialized; the host's service call log is turned
// off. `label` names the callgrind dumps.
// Returns nothing, with a one-line message, when the host failed meanwhile.
std::optional<Figures> measure(services::Host& host, const std::function<void(uint64_t n, uint64_t cycles)>& before,
                               const std::function<void()>& cycle, const Options& options,
                               const std::string& label, std::string& error);

// What one crossing costs: a guarded call (guard::call) of an empty routine,
// and a call from module code through a host entry into an empty host
// function and back. Each figure is per call, the loop around the calls
// included.
struct CrossingCost {
    double                ns = 0.0;
    std::optional<double> instructions;  // empty: the machine counts none
};
struct CrossingFigures {
    uint32_t     crossings = 0;
    CrossingCost call;        // the guarded call of the empty routine
    CrossingCost host_entry;  // the host entry, beyond the guarded call it is made in
};
// Times `crossings` guarded calls of each routine, counts their instructions
// where the machine can, and under callgrind runs each loop once more alone,
// dumped as "crossing, <crossings> crossings" (the empty routine) and "host
// entry, <crossings> crossings" (the routine that makes the host entry, the
// guarded call around it included). Empty, with a one-line message, when no
// executable memory could be had or a call did not return ok.
std::optional<CrossingFigures> measure_crossing(uint32_t crossings, std::string& error);

// Sets every sweep's variable for cycle n of `cycles`.
void apply_sweeps(services::Host& host, std::span<const Sweep> sweeps, uint64_t n, uint64_t cycles);

}  // namespace gh::bench
