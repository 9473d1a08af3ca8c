// Timed runs of a panel: a scenario file names the gauges (a panel.cfg window
// or a row of gauges) and lists steps, each at a panel cycle: set a token,
// ramp a token, click a gauge, write a named variable, inject a sound
// platform fault, take a snapshot. docs/scenarios.md describes the format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/contact_sheet.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"

namespace gh::panel {

inline constexpr uint64_t kMaxScenarioCycle = 100000;
inline constexpr size_t kMaxSnapshots = 64;
inline constexpr int kMaxSheetColumns = 16;
inline constexpr int kRowMargin = 10;
// Bound on the pixels of all snapshots of a run together.
inline constexpr uint64_t kMaxSnapshotPixels = 40'000'000;  // around and between gauges of a gauge row

enum class StepKind { Set, Ramp, Click, Write, Fault, Snapshot };

struct ScenarioStep {
    int         line = 0;
    uint64_t    cycle = 0;
    StepKind    kind = StepKind::Set;
    uint32_t    token = 0;       // set, ramp
    double      value = 0.0;     // set: the value; ramp: where it starts
    double      target = 0.0;    // ramp: where it ends
    uint64_t    over = 0;        // ramp: cycles from start to end
    std::string name;            // click: module; write: variable; fault: fault; snapshot: caption
    int         x = 0, y = 0;    // click, in the gauge's own pixels
    int32_t     named_value = 0; // write
};

struct Scenario {
    std::string                 file;
    std::string                 panel_path;  // "panel" line, relative to the scenario's folder
    std::optional<int>          window;      // its window; none: the first
    std::vector<GaugePlacement> gauges;      // "gauge" lines, laid out in a row, or "place" lines
    bool                        placed = false;  // "place" lines: each gauge where its line puts it
    // "background FILE [WIDTH]", with place lines: the window's background
    // bitmap in the scenario's folder and its width, as file= and size_mm=
    // give them; empty: none.
    std::string                 background;
    std::string                 background_width;
    int                         background_line = 0;
    int                         columns = 0; // of the contact sheet; 0: automatic
    std::vector<ScenarioStep>   steps;       // in cycle order
    uint64_t                    last_cycle = 0;  // the last cycle a step or a ramp reaches
};

// Parses scenario text; on a bad line returns false with
// "<file>:<line>: <what is wrong>".
bool parse_scenario(std::string_view text, std::string_view file, Scenario& out, std::string& error);
bool read_scenario(const std::string& path, Scenario& out, std::string& error);

// What a run needs from the platform layer beyond the panel host.
struct ScenarioHooks {
    // Arms the fault of that name on the sound device of the panel host's
    // session; false, with the reason, when it cannot.
    std::function<bool(platform::Session& session, std::string_view name, std::string& why)> inject_fault;
    // Says before cycle 0 whether inject_fault would take the fault of that
    // name, so that a bad fault step stops the run before anything runs;
    // none: each fault is judged only at its step.
    std::function<bool(std::string_view name, std::string& why)> check_fault;
    // Where the panel's module files come from; none: the gauge folder.
    ModuleSource module_source;
    // Called with the panel once each cycle's picture is composed, e.g. to
    // check it against a full redraw.
    std::function<void(Panel& panel, uint64_t cycle)> on_frame;
    // Called with the panel before any module loads, e.g. to set up its
    // host's platform session (windows, clock rate, capture, faults).
    std::function<void(Panel& panel)> on_start;
    // Called once the run is over and every module has unloaded, with the
    // host's session as the modules left it (sound objects never released,
    // what was captured). Not called when the run stopped for bad input.
    std::function<void(const platform::Session& session)> on_unloaded;
};

// Hooks onto gaugehost's own sound platform: a fault step arms one fault of
// the session's device model. (Every panel cycle moves its playback clock on.)
ScenarioHooks sound_platform_hooks();

enum class RunStatus { Ok = 0, Failed = 1, BadInput = 2 };

struct ScenarioRun {
    RunStatus                status = RunStatus::Ok;
    std::vector<Frame>       frames;    // one per snapshot step
    std::vector<std::string> problems;  // why the run failed or is incomplete
};

// Runs cycles 0 to last_cycle. At each cycle the active ramps move first,
// then that cycle's steps apply in file order, then the panel cycle runs, and
// the cycle's snapshots show the panel as that cycle drew it; with
// `full_redraw`, drawn whole on every cycle (Panel::set_full_redraw).
ScenarioRun run_scenario(const Scenario& scenario, const std::string& gauge_dir, const ScenarioHooks& hooks,
                         bool full_redraw = false);

// A ramp's value `elapsed` cycles after its start.
double ramp_value(const ScenarioStep& ramp, uint64_t elapsed);

}  // namespace gh::panel
