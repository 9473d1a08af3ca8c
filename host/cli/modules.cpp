#include "host/cli/modules.h"

namespace gh::cli {
namespace {

// Each gauge over its whole range, the way a flight moves it; Halvex stays
// dark, its steady state, with one volume call per cycle.
const bench::Sweep halvex_sweeps[]  = {{.token = 73,  .from = 100.0, .to = 100.0, .whole = false}, {.token = 2, .from = 0.0, .to = 0.0, .whole = false}};
const bench::Sweep corvane_sweeps[] = {{.token = 138, .from = 0.0,   .to = 12000.0, .whole = false}};
const bench::Sweep tessaly_sweeps[] = {{.token = 354, .from = 0.0,   .to = 3.0,   .whole = true}};
const bench::Sweep mirrow_sweeps[]  = {{.token = 67,  .from = 0.0,   .to = 1.0,   .whole = true}};
const bench::Sweep zendor_sweeps[]  = {{.token = 624, .from = 0.0,   .to = 100.0, .whole = false}, {.token = 643, .from = 0.0, .to = 90.0, .whole = false}};

using serve::TokenRange;
const KnownToken halvex_tokens[] = {
    {.token = 73,  .range = {.kind = TokenRange::Continuous, .low = 0, .high = 500,   .choices = {}}},
    {.token = 2,   .range = {.kind = TokenRange::Continuous, .low = 0, .high = 65536, .choices = {}}},
    {.token = 335, .range = {.kind = TokenRange::Whole,      .low = 0, .high = 3,     .choices = {}}},
};
const KnownToken corvane_tokens[] = {
    {.token = 138, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 12000, .choices = {}}},
};
const KnownToken tessaly_tokens[] = {
    {.token = 354, .range = {.kind = TokenRange::Choice, .low = 0, .high = 3, .choices = {"none", "outer", "middle", "inner"}}},
};
const KnownToken mirrow_tokens[] = {
    {.token = 67,  .range = {.kind = TokenRange::Flag, .low = 0, .high = 1, .choices = {}}},
};
const KnownToken zendor_tokens[] = {
    {.token = 624, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 100, .choices = {}}},
    {.token = 643, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 100, .choices = {}}},
};

const KnownModule known[] = {
    {.module = "Halvex",  .gauge = "Halvex",             .sweeps = halvex_sweeps,  .tokens = halvex_tokens},
    {.module = "Corvane", .gauge = "Fuel",               .sweeps = corvane_sweeps, .tokens = corvane_tokens},
    {.module = "Tessaly", .gauge = "Pellwick omi lites", .sweeps = tessaly_sweeps, .tokens = tessaly_tokens},
    {.module = "Mirrow",  .gauge = "Mirrow",             .sweeps = mirrow_sweeps,  .tokens = mirrow_tokens},
    {.module = "Zendor",  .gauge = "Zendor",             .sweeps = zendor_sweeps,  .tokens = zendor_tokens},
};

}  // namespace

std::span<const KnownModule> known_modules() { return known; }

const KnownModule* find_known_module(std::string_view module) {
    for (const KnownModule& m : known)
        if (module == m.module) return &m;
    return nullptr;
}

}  // namespace gh::cli
