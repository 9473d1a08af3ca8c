// libFuzzer target for the scenario parser. Whatever the text, the parser
// either gives steps in cycle order within the run's bounds or one short line
// that names the file and holds no byte that would reach a terminal raw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/panel/scenario.h"

namespace {

bool printable_line(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    gh::panel::Scenario scenario;
    std::string error;
    if (!gh::panel::parse_scenario(text, "test.scenario", scenario, error)) {
        if (error.rfind("test.scenario", 0) != 0 || !printable_line(error) || error.size() > 512) __builtin_trap();
        return 0;
    }
    if (scenario.panel_path.empty() == scenario.gauges.empty()) __builtin_trap();
    if (scenario.gauges.size() > gh::panel::kMaxWindowGauges || scenario.last_cycle > gh::panel::kMaxScenarioCycle) __builtin_trap();
    if (scenario.columns < 0 || scenario.columns > gh::panel::kMaxSheetColumns) __builtin_trap();
    size_t snapshots = 0;
    uint64_t cycle = 0;
    for (const gh::panel::ScenarioStep& step : scenario.steps) {
        if (step.cycle < cycle || step.cycle > scenario.last_cycle) __builtin_trap();
        cycle = step.cycle;
        if (step.kind == gh::panel::StepKind::Snapshot) ++snapshots;
        if (step.kind == gh::panel::StepKind::Ramp && (step.over == 0 || step.cycle + step.over > scenario.last_cycle))
            __builtin_trap();
        if (step.kind == gh::panel::StepKind::Click &&
            (step.x < 0 || step.y < 0 || step.x > gh::panel::kMaxGaugeSize || step.y > gh::panel::kMaxGaugeSize))
            __builtin_trap();
        if ((step.kind == gh::panel::StepKind::Set || step.kind == gh::panel::StepKind::Ramp) && step.token == 0) __builtin_trap();
    }
    if (snapshots > gh::panel::kMaxSnapshots) __builtin_trap();
    return 0;
}
