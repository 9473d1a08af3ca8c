// `gaugehost run`: a timed scenario on a panel, its snapshots written as one
// contact sheet and, with --wav, everything the panel made audible.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/cli/commands.h"
#include "host/panel/contact_sheet.h"
#include "host/panel/scenario.h"
#include "host/platform/sound_platform.h"

namespace gh::cli {
namespace {

struct ScenarioOptions {
    std::string scenario;
    std::string output;
    std::string wav_output;
    std::string gauge_dir = "dist/gauges";
};

// A scenario's fault step arms one fault of the sound device model, from the
// next call the module makes on. Faults that alter the module file cannot
// apply to a module already loaded.
bool inject_sound_fault(std::string_view name, std::string& why) {
    platform::SoundFaults faults = platform::sound_faults();
    platform::ModuleFault module_fault = platform::ModuleFault::None;
    if (!platform::apply_fault_name(std::string(name), faults, module_fault)) {
        why = "unknown sound fault (no-device, cooperative-level, create-buffer, lock, restore, play-lost, refill)";
        return false;
    }
    if (module_fault != platform::ModuleFault::None) {
        why = "alters the module file, so it cannot apply once the module is loaded";
        return false;
    }
    platform::set_sound_faults(faults);
    return true;
}

int run_scenario_command(const ScenarioOptions& o) {
    Scenario scenario;
    std::string error;
    if (!read_scenario(o.scenario, scenario, error)) return report(error), kExitBadInput;
    const bool has_snapshot = std::any_of(scenario.steps.begin(), scenario.steps.end(),
                                          [](const ScenarioStep& s) { return s.kind == StepKind::Snapshot; });
    if (!o.output.empty() && !has_snapshot)
        return report(o.scenario + ": no snapshot step, so there is no contact sheet to write"), kExitBadInput;

    platform::reset_sound_platform();
    ScenarioHooks hooks;
    hooks.inject_fault = inject_sound_fault;
    hooks.after_cycle = [](uint64_t cycle) { platform::advance_sound_clock(cycle + 1); };
    ScenarioRun run = run_scenario(scenario, o.gauge_dir, hooks);

    // The panel is gone: every sound object handed to a module must be released.
    for (auto& problem : platform::sound_object_problems()) run.problems.push_back(std::move(problem));
    if (run.status == RunStatus::Ok && !run.problems.empty()) run.status = RunStatus::Failed;
    for (const auto& problem : run.problems) report(problem);
    if (run.status == RunStatus::BadInput) return kExitBadInput;

    int status = run.status == RunStatus::Ok ? kExitOk : kExitRunFailed;
    if (!o.output.empty() && !write_png(contact_sheet(run.frames, scenario.columns), o.output, error)) {
        report(error);
        status = kExitRunFailed;
    }
    if (!o.wav_output.empty() && !platform::write_capture_wav(o.wav_output, error)) {
        report(error);
        status = kExitRunFailed;
    }
    std::printf("%s: %llu cycles, %zu snapshots\n", o.scenario.c_str(),
                static_cast<unsigned long long>(scenario.last_cycle + 1), run.frames.size());
    return status;
}

}  // namespace

Subcommand add_run_command(CLI::App& app) {
    auto o = std::make_shared<ScenarioOptions>();
    CLI::App* command = app.add_subcommand(
        "run", "Run a timed scenario (docs/scenarios.md) and write its snapshots as a contact sheet PNG");
    command->add_option("scenario", o->scenario, "Scenario file")->required()->check(CLI::ExistingFile);
    command->add_option("-o,--output", o->output, "Contact sheet PNG to write");
    command->add_option("--wav", o->wav_output, "Write everything the panel made audible as a WAV file");
    command->add_option("--gauges", o->gauge_dir, "Folder holding the .gau modules")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    return {command, [o] { return run_scenario_command(*o); }};
}

}  // namespace gh::cli
