// Lookups in the table of known gauges that the build writes from the
// modules' declarations: a gauge by name, and a token range it offers.
#include "host/cli/modules.h"

namespace gh::cli {

const KnownGauge* find_known_gauge(std::string_view gauge) {
    for (const KnownGauge& g : known_gauges())
        if (gauge == g.gauge) return &g;
    return nullptr;
}

std::optional<serve::TokenRange> known_range(std::string_view gauge, uint32_t token) {
    if (const KnownGauge* g = find_known_gauge(gauge))
        for (const KnownToken& t : g->tokens)
            if (t.token == token) return t.range;
    return std::nullopt;
}

}  // namespace gh::cli
