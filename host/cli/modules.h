// The gauges gaugehost knows by name, as each module folder declares them
// (gauges/<folder>/module.cmake; the build makes the table): the one place
// below which no layer names a specific gauge. The bench measures each alone
// and lays them out side by side when it has no panel.cfg; the live bench's
// page offers their tokens over their ranges; inspect, render --trace and the
// page show what each gauge does with each token it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/panel/bench.h"
#include "host/serve/token_range.h"
#include "host/services/host.h"

namespace gh::cli {

// A token a gauge uses: what the gauge does with it, and how the live
// bench's page offers it, in the units the gauge reads (Zendor's RPM runs 0
// to 100 although its needle table is in dial units, token 354 names a
// marker beacon, token 67 is a flag), or none for the page's default range.
struct KnownToken {
    uint32_t                         token;
    const char*                      label;  // "fuel flow, pounds per hour"
    std::optional<serve::TokenRange> range;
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

// The token of that gauge as the table declares it, or null.
const KnownToken* find_known_token(std::string_view gauge, uint32_t token);

// How the page offers a token that gauge reads; none when the table does not say.
std::optional<serve::TokenRange> known_range(std::string_view gauge, uint32_t token);

// What that gauge does with the token; none when the table does not say.
std::optional<std::string> known_label(std::string_view gauge, uint32_t token);

// A service call of that gauge as a trace prints it: a call given a variable
// also names its token and what the gauge does with it,
// "BindVar(0x6a003010) token 73: the lamp variable: ...".
std::string traced_call(const services::ServiceCall& call, std::string_view gauge);

}  // namespace gh::cli
