// The five gauge modules gaugehost knows by name: the one place below which
// no layer names a specific gauge. The bench measures each alone and lays
// them out side by side when it has no panel.cfg.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/panel/bench.h"
#include "host/serve/token_range.h"

namespace gh::cli {

// A token a module reads, as the live bench's page offers it, in the units
// the gauge reads: Zendor's RPM runs 0 to 100 although its needle table is
// in dial units, token 354 names a marker beacon, token 67 is a flag.
struct KnownToken {
    uint32_t          token;
    serve::TokenRange range;
};

struct KnownModule {
    const char*                   module;  // file name without ".gau"
    const char*                   gauge;   // its one gauge
    std::span<const bench::Sweep> sweeps;  // what the bench moves to exercise it
    std::span<const KnownToken>   tokens;  // what the live bench's sliders span
};

// In the order the panel shows them.
std::span<const KnownModule> known_modules();

// The module of that name (as in "Corvane.gau"), or null.
const KnownModule* find_known_module(std::string_view module);

}  // namespace gh::cli
