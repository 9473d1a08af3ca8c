// Plays a scenario on a panel: its steps cycle by cycle, ramps included,
// the sound faults it injects, and a snapshot of the panel where it asks.
#include "host/panel/scenario.h"

#include <algorithm>
#include <map>

#include "host/base/text.h"
#include "host/panel/background.h"
#include "host/platform/sound_platform.h"

namespace gh::panel {

using base::excerpt;

// A straight line from value to target. From 10 to 20 over 4 cycles, elapsed 1 gives 12.5. The
// first test returns the target exactly and also keeps a zero length out of the division.
double ramp_value(const ScenarioStep& ramp, uint64_t elapsed) {
    if (elapsed >= ramp.over) return ramp.target;
    return ramp.value + (ramp.target - ramp.value) * (static_cast<double>(elapsed) / static_cast<double>(ramp.over));
}

namespace {

// The sound platform's faults with `name` added, when a running panel can take it.
bool add_sound_fault(std::string_view name, platform::SoundFaults& faults, std::string& why) {
    // Set by apply_fault_name when the name stands for a change to the module file.
    platform::ModuleFault module_fault = platform::ModuleFault::None;
    if (!platform::apply_fault_name(name, faults, module_fault)) {
        why = "unknown sound fault (" + platform::sound_fault_names(true) + ")";
        return false;
    }
    // A fault that alters the module file cannot apply to a module already loaded.
    if (module_fault != platform::ModuleFault::None) {
        why = "alters the module file, so it cannot apply once the module is loaded";
        return false;
    }
    return true;
}

}  // namespace

// Both hooks go through add_sound_fault, so a name that passes the check up front is judged by the
// same rules when its step comes.
ScenarioHooks sound_platform_hooks() {
    ScenarioHooks hooks;
    // From the next call the module makes on.
    hooks.inject_fault = [](platform::Session& session, std::string_view name, std::string& why) {
        // Works on a copy of the session's faults: those injected earlier stay in force, and a
        // refused name changes nothing.
        platform::SoundFaults faults = session.sound().faults();
        if (!add_sound_fault(name, faults, why)) return false;
        session.sound().set_faults(faults);
        return true;
    };
    hooks.check_fault = [](std::string_view name, std::string& why) {
        // A throwaway set, since only the verdict on the name matters and no session is needed.
        platform::SoundFaults faults;
        return add_sound_fault(name, faults, why);
    };
    return hooks;
}

// Checks come first, in the order their facts become known: fault names, the panel's configuration
// and background, clicked modules once the panel is loaded, then click positions and snapshot
// totals once it is started. Only then do the cycles run. BadInput marks a scenario that cannot be
// played as written, Failed one that ran into problems; both leave messages in `problems`.
ScenarioRun run_scenario(const Scenario& scenario, const std::string& gauge_dir, const ScenarioHooks& hooks,
                         bool full_redraw) {
    ScenarioRun run;
    auto at_line = [&](const ScenarioStep& step, const std::string& message) {
        return scenario.file + ":" + std::to_string(step.line) + ": " + message;
    };

    // Without a check_fault hook names go unchecked here, and a bad one shows up only when its
    // step is played.
    for (const ScenarioStep& step : scenario.steps) {
        std::string why;
        if (step.kind == StepKind::Fault && hooks.check_fault && !hooks.check_fault(step.name, why)) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(at_line(step, "fault " + excerpt(step.name) + ": " + why));
            return run;
        }
    }

    // Must outlive `window`, which points into its list of windows.
    PanelConfig config;
    const PanelWindow* window = nullptr;
    render::Canvas background;
    std::string error;
    if (!scenario.panel_path.empty()) {
        if (!read_panel_config(scenario.panel_path, config, error)) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(error);
            return run;
        }
        // A window the scenario asks for must exist; when it asks for none, the first in the file
        // is taken.
        window = scenario.window ? find_window(config, *scenario.window)
                                 : (config.windows.empty() ? nullptr : &config.windows.front());
        if (window == nullptr) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(scenario.panel_path + ": no " +
                                   (scenario.window ? window_name(*scenario.window) : "[WindowNN]") +
                                   " section");
            return run;
        }
        if (window->gauges.empty()) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(scenario.panel_path + ": " + window_name(window->number) + " has no gauges");
            return run;
        }
        if (!read_background(config, *window, background, error)) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(error);
            return run;
        }
    } else {
        // The scenario's own gauges are wrapped in a one-window configuration, so that loading
        // below is the same for both kinds. Messages then name the scenario file.
        config.file = scenario.file;
        PanelWindow placed{.number = 0, .line = 0, .gauges = scenario.gauges};
        placed.background = scenario.background;
        placed.background_line = scenario.background_line;
        if (!scenario.background_width.empty()) {
            placed.size_mm = scenario.background_width;
            // The width shares the background's line number. With no width the line stays 0,
            // meaning none was given.
            placed.size_mm_line = scenario.background_line;
        }
        config.windows.push_back(std::move(placed));
        window = &config.windows.front();
        if (!read_background(config, *window, background, error)) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(error);
            return run;
        }
    }

    Panel panel(gauge_dir, hooks.module_source);
    if (hooks.on_start) hooks.on_start(panel);
    panel.set_full_redraw(full_redraw);
    panel.load(config, *window, std::move(background));
    // Needs the loaded panel to look modules up. Playing a click later dereferences what find
    // returns, and relies on this check for it.
    for (const ScenarioStep& step : scenario.steps)
        if (step.kind == StepKind::Click && panel.find(step.name) == nullptr) {
            run.status = RunStatus::BadInput;
            run.problems.push_back(at_line(step, "click: no gauge of module " + excerpt(step.name) + " on the panel"));
            return run;
        }
    panel.start();
    // Gauges given neither by a panel file nor with positions are set out in a row. This has to
    // come before the area check and panel.size(), which depend on where they stand.
    if (scenario.panel_path.empty() && !scenario.placed) panel.arrange_row(kRowMargin);
    // Bad input found once the gauges are sized, before any cycle runs.
    auto refuse = [&](std::string problem) {
        panel.stop();
        run.status = RunStatus::BadInput;
        run.problems.push_back(std::move(problem));
        return run;
    };
    if (auto problem = panel.area_problem(); !problem.empty()) return refuse(problem);
    for (const ScenarioStep& step : scenario.steps) {
        const PanelGauge* target = step.kind == StepKind::Click ? panel.find(step.name) : nullptr;
        // A placement without a gauge behind it has no canvas to measure the click against.
        if (target == nullptr || target->gauge == nullptr) continue;
        const render::Canvas& canvas = target->gauge->canvas;
        // Positions count from 0, so a gauge 100 wide takes x up to 99.
        if (step.x >= canvas.width || step.y >= canvas.height)
            return refuse(at_line(step, "click: " + std::to_string(step.x) + " " + std::to_string(step.y) +
                                            " lies outside the " + std::to_string(canvas.width) + " x " +
                                            std::to_string(canvas.height) + " gauge of module " + excerpt(step.name)));
    }
    // Each snapshot keeps a picture of the whole panel in the result, so the total is bounded
    // before any is taken: 3 snapshots of a 1000 x 800 panel come to 2.4 million pixels.
    const size_t snapshots = static_cast<size_t>(std::count_if(
        scenario.steps.begin(), scenario.steps.end(), [](const ScenarioStep& s) { return s.kind == StepKind::Snapshot; }));
    const PixPoint extent = panel.size();
    if (static_cast<uint64_t>(extent.x) * static_cast<uint64_t>(extent.y) * snapshots > kMaxSnapshotPixels)
        return refuse(scenario.file + ": " + std::to_string(snapshots) + " snapshots of a " + std::to_string(extent.x) +
                      " x " + std::to_string(extent.y) + " panel exceed " +
                      std::to_string(kMaxSnapshotPixels / 1'000'000) + " million pixels");

    std::map<uint32_t, const ScenarioStep*> ramps;  // the ramp that drives each token now
    // Only moves forward, so the steps must be sorted by cycle; one out of order would never match
    // and would hold up all those after it.
    size_t next = 0;
    for (uint64_t cycle = 0; cycle <= scenario.last_cycle && run.status == RunStatus::Ok; ++cycle) {
        // Runs before this cycle's steps, so a set or a new ramp on the same token has the last
        // word. A ramp from cycle 5 over 4 writes its start value at 5, values between at 6 to 8,
        // and its target at 9.
        for (const auto& [token, ramp] : ramps) panel.host().set_token(token, ramp_value(*ramp, cycle - ramp->cycle));
        std::vector<const ScenarioStep*> snapshots;
        for (; next < scenario.steps.size() && scenario.steps[next].cycle == cycle; ++next) {
            const ScenarioStep& step = scenario.steps[next];
            switch (step.kind) {
                case StepKind::Set:
                    // Without this the old ramp would overwrite the set value in the next cycle.
                    ramps.erase(step.token);
                    panel.host().set_token(step.token, step.value);
                    break;
                case StepKind::Ramp:
                    ramps[step.token] = &step;
                    panel.host().set_token(step.token, step.value);
                    break;
                case StepKind::Click:
                    panel.click(*panel.find(step.name), step.x, step.y);
                    break;
                case StepKind::Write:
                    // A failed write leaves the switch but not the loop over steps, so the other
                    // steps of this cycle are still played before the run ends.
                    if (!panel.host().write_named(step.name, step.named_value)) {
                        std::string known;
                        for (const auto& name : panel.host().named_variables())
                            known += (known.empty() ? "" : ", ") + excerpt(name);
                        run.status = RunStatus::Failed;
                        run.problems.push_back(at_line(step, "write: no 32-bit named variable \"" + excerpt(step.name) +
                                                                 "\" is registered on the panel" +
                                                                 (known.empty() ? " (there are none)" : " (there are " + known + ")")));
                    }
                    break;
                case StepKind::Fault: {
                    // Stands as the reason when there is no inject_fault hook to give a better
                    // one.
                    std::string why = "this run has no sound platform";
                    if (!hooks.inject_fault || !hooks.inject_fault(panel.host().session(), step.name, why)) {
                        run.status = RunStatus::BadInput;
                        run.problems.push_back(at_line(step, "fault " + excerpt(step.name) + ": " + why));
                    }
                    break;
                }
                case StepKind::Snapshot:
                    snapshots.push_back(&step);
                    break;
            }
        }
        // A ramp that has reached its end lets go of the token, which keeps its last value.
        for (auto it = ramps.begin(); it != ramps.end();)
            it = (cycle - it->second->cycle >= it->second->over) ? ramps.erase(it) : std::next(it);
        // Leaves before the panel runs, so a cycle with a failed step yields no frame.
        if (run.status != RunStatus::Ok) break;
        panel.cycle();
        if (hooks.on_frame) hooks.on_frame(panel, cycle);
        if (!snapshots.empty()) {
            // Taken after the cycle, so a snapshot shows the effect of all its cycle's steps, even
            // those listed after it.
            for (const ScenarioStep* step : snapshots) run.frames.push_back(Frame{cycle, step->name, panel.picture()});
        }
    }
    panel.unload();
    // The panel object still exists here, so its session can be looked at after the modules are
    // gone.
    if (hooks.on_unloaded && run.status != RunStatus::BadInput) hooks.on_unloaded(panel.host().session());

    // Read after unloading, so that problems from the unload can be included. They follow the step
    // messages, and turn an Ok run into Failed without replacing an earlier BadInput.
    for (auto& p : panel.report()) run.problems.push_back(std::move(p));
    if (run.status == RunStatus::Ok && !run.problems.empty()) run.status = RunStatus::Failed;
    return run;
}

}  // namespace gh::panel
