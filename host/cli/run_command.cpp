// `gaugehost run`: a timed scenario on a panel, its snapshots written as one
// contact sheet and, with --wav, everything the panel made audible.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "host/cli/commands.h"
#include "host/base/text.h"
#include "host/panel/contact_sheet.h"
#include "host/panel/scenario.h"

namespace gh::cli {

int run_scenario_file(const RunOptions& o) {
    panel::Scenario scenario;
    std::string error;
    if (!panel::read_scenario(o.scenario, scenario, error)) return report(error), kExitBadInput;
    const bool has_snapshot = std::any_of(scenario.steps.begin(), scenario.steps.end(),
                                          [](const panel::ScenarioStep& s) { return s.kind == panel::StepKind::Snapshot; });
    if (!o.output.empty() && !has_snapshot)
        return report(o.scenario + ": no snapshot step, so there is no contact sheet to write"), kExitBadInput;

    if (auto problem = same_output_problem(o.output, o.sound.wav_output); !problem.empty())
        return report(problem), kExitBadInput;
    // The gauges of the panel the scenario names, else of the scenario's own folder.
    std::string gauge_dir = o.gauge_dir;
    if (gauge_dir.empty() &&
        !find_default_gauges(scenario.panel_path.empty() ? o.scenario : scenario.panel_path, gauge_dir))
        return kExitBadInput;

    SoundSession sound(o.sound);
    panel::ScenarioHooks hooks = panel::sound_platform_hooks();
    hooks.module_source = [&](const std::string& path, std::string&) { return sound.panel_module_file(path); };
    hooks.on_start = [&](panel::Panel& panel) { sound.apply(panel.host().session()); };
    // The modules are gone: every sound object handed to one must be released.
    std::vector<std::string> sound_problems;
    hooks.on_unloaded = [&](const platform::Session& session) { sound_problems = session.sound().object_problems(); };
    panel::ScenarioRun run = panel::run_scenario(scenario, gauge_dir, hooks, o.full_redraw);
    if (auto problem = sound.untaken_fault_problem(); run.status != panel::RunStatus::BadInput && !problem.empty())
        return report(problem), kExitBadInput;
    if (run.status != panel::RunStatus::BadInput)
        for (auto& problem : sound_problems) run.problems.push_back(std::move(problem));
    if (run.status == panel::RunStatus::Ok && !run.problems.empty()) run.status = panel::RunStatus::Failed;
    for (const auto& problem : run.problems) report(problem);
    if (run.status == panel::RunStatus::BadInput) return kExitBadInput;

    // A failed run writes nothing: its sheet and sound would show a run that
    // did not happen as asked, so the targets stay as they were.
    int status = run.status == panel::RunStatus::Ok ? kExitOk : kExitRunFailed;
    if (status == kExitOk && !o.output.empty() &&
        !write_png_file(panel::contact_sheet(run.frames, scenario.columns), o.output, error))
        report(error), status = kExitRunFailed;
    if (status == kExitOk && !sound.finish_capture(error)) report(error), status = kExitRunFailed;
    if (status == kExitOk && o.output.empty())
        report("no -o given, so no contact sheet is written (" + std::to_string(run.frames.size()) +
               (run.frames.size() == 1 ? " snapshot" : " snapshots") + " taken)");
    std::printf("%s: %llu cycles, %zu snapshots\n", base::printable(o.scenario).c_str(),
                static_cast<unsigned long long>(scenario.last_cycle + 1), run.frames.size());
    return status;
}

void declare_run_options(CLI::App& command, RunOptions& o) {
    command.add_option("scenario", o.scenario, "Scenario file")->required()->check(existing_file());
    command.add_option("-o,--output", o.output, "Contact sheet PNG to write")->check(output_path_problem);
    declare_found_gauge_dir(command, o.gauge_dir);
    declare_sound_options(command, o.sound);
    declare_full_redraw(command, o.full_redraw);
    command.footer("The scenario holds the rest: its steps count cycles from 0, and a fault step takes only the "
                   "faults that act at run time (" + platform::sound_fault_names(true) + ").");
}

}  // namespace gh::cli
