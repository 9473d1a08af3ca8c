// The gauges gaugehost knows by name, as each module folder declares them
// (gauges/<folder>/module.cmake; the build makes the table): the one place
// below which no layer names a specific gauge. The bench measures each alone
// and lays them out side by side when it has no panel.cfg; the live bench's
// page offers their tokens over their ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/panel/bench.h"
#include "host/serve/token_range.h"

namespace gh::cli {

// A token a gauge reads, as the live bench's page offers it, in the units
// the gauge reads: Zendor's RPM runs 0 to 100 although its needle table is
// in dial units, token 354 names a marker beacon, token 67 is a flag.
struct KnownToken {
    uint32_t          token;
    serve::TokenRange range;
};

struct KnownGauge {
    const char*                   module;  // the module's file name without ".gau"
    const char*                   gauge;   // the name in its gauge header
    std::span<const bench::Sweep> sweeps;  // what the bench moves to exercise it
    std::span<const KnownToken>   tokens;  // what the live bench's sliders span
};

// In the order of the module folders, each module's gauges in its order.
std::span<const KnownGauge> known_gauges();

// The gauge of that name, as its gauge header gives it, or null. A renamed
// copy of a module keeps its gauges' names, so it is found all the same.
const KnownGauge* find_known_gauge(std::string_view gauge);

// How the page offers a token that gauge reads; none when the table does not say.
std::optional<serve::TokenRange> known_range(std::string_view gauge, uint32_t token);

}  // namespace gh::cli
