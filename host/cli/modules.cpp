// Lookups in the table of known gauges that the build writes from the
// modules' declarations: a gauge by name, and a token range it offers.
#include "host/cli/modules.h"

namespace gh::cli {

const KnownGauge* find_known_gauge(std::string_view gauge) {
    for (const KnownGauge& g : known_gauges())
        if (gauge == g.gauge) return &g;
    return nullptr;
}

const KnownToken* find_known_token(std::string_view gauge, uint32_t token) {
    if (const KnownGauge* g = find_known_gauge(gauge))
        for (const KnownToken& t : g->tokens)
            if (t.token == token) return &t;
    return nullptr;
}

std::optional<serve::TokenRange> known_range(std::string_view gauge, uint32_t token) {
    if (const KnownToken* t = find_known_token(gauge, token)) return t->range;
    return std::nullopt;
}

std::optional<std::string> known_label(std::string_view gauge, uint32_t token) {
    if (const KnownToken* t = find_known_token(gauge, token)) return std::string(t->label);
    return std::nullopt;
}

std::string traced_call(const services::ServiceCall& call, std::string_view gauge) {
    if (!call.token) return call.text;
    std::string text = call.text + " token " + std::to_string(*call.token);
    if (const KnownToken* t = find_known_token(gauge, *call.token)) text += std::string(": ") + t->label;
    return text;
}

}  // namespace gh::cli
