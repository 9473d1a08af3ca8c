// The five gauge modules gaugehost knows by name: the one place below which
// no layer names a specific gauge. The bench measures each alone and lays
// them out side by side when it has no panel.cfg.
#pragma once

#include <span>
#include <string_view>

#include "host/panel/bench.h"

namespace gh::cli {

struct KnownModule {
    const char*                   module;  // file name without ".gau"
    const char*                   gauge;   // its one gauge
    std::span<const bench::Sweep> sweeps;  // what the bench moves to exercise it
};

// In the order the panel shows them.
std::span<const KnownModule> known_modules();

// The module of that name (as in "Corvane.gau"), or null.
const KnownModule* find_known_module(std::string_view module);

}  // namespace gh::cli
