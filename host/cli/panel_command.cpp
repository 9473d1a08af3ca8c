// `gaugehost panel`: one window of a panel.cfg, every gauge loaded, started,
// run for a few cycles and drawn at its place, written as one PNG.
#include <CLI/CLI.hpp>

#include "host/art/art.h"
#include "host/cli/commands.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"

namespace gh::cli {
namespace {

struct PanelClick {
    PanelGauge* gauge;
    PixPoint    at;  // in the gauge's own picture
};

int draw_panel(const PanelOptions& o, const PanelConfig& config, const PanelWindow& window, SoundSession& sound,
               art::ArtOverlay& art) {
    // A module whose art does not convert stays on the panel as a placeholder, with the reason.
    Panel panel(o.gauge_dir, [&](const std::string& path, std::string& error) {
        const std::string painted = art.module_file(path, error);
        return painted.empty() ? painted : sound.panel_module_file(painted);
    });
    sound.apply(panel.host().session());
    // Once the panel has started, whatever its end: every sound object handed
    // to a module must be released by the time the modules are unloaded, and
    // the capture is written.
    auto finished = [&](int status) {
        panel.unload();
        for (const auto& problem : sound.finish(panel.host().session())) {
            report(problem);
            status = kExitRunFailed;
        }
        return status;
    };
    panel.set_full_redraw(o.full_redraw);
    set_starting_values(o.inputs, panel.host());
    panel.load(config, window);
    for (const std::string& warning : art.take_warnings()) report("warning: " + warning);
    if (auto problem = art.unused_problem(); !problem.empty()) return report(problem), kExitBadInput;
    if (auto problem = sound.untaken_fault_problem(); !problem.empty()) return report(problem), kExitBadInput;
    panel.start();
    // Sizes are known once the gauges have started.
    if (auto problem = panel.area_problem(); !problem.empty()) return report(problem), kExitBadInput;
    std::vector<PanelClick> clicks;
    for (const auto& c : o.inputs.clicks) {
        PixPoint at{};
        PanelGauge* gauge = panel.gauge_at(c.x, c.y, at);
        if (gauge == nullptr) {
            const PixPoint extent = panel.size();
            report("--click " + c.text + " lies on no gauge of the " + std::to_string(extent.x) + " x " +
                   std::to_string(extent.y) + " panel");
            return kExitBadInput;
        }
        clicks.push_back({gauge, at});
    }
    // A variable the host refused to register is the module's fault, not the option's.
    if (auto problem = unknown_named_problem(o.inputs, panel.host()); !problem.empty()) {
        if (!panel.host().failed()) return report(problem), kExitBadInput;
        for (const auto& line : panel.report()) report(line);
        return finished(kExitRunFailed);
    }
    drive_cycles(
        o.inputs, panel.host(), [&](size_t i) { panel.click(*clicks[i].gauge, clicks[i].at.x, clicks[i].at.y); },
        [&] { panel.cycle(); });
    const Canvas picture = panel.picture();
    panel.unload();

    int status = kExitOk;
    for (const auto& line : panel.report()) {
        report(line);
        status = kExitRunFailed;
    }
    std::string error;
    if (!write_png_file(picture, o.output, error)) report(error), status = kExitRunFailed;
    return finished(status);
}

}  // namespace

int run_panel(const PanelOptions& o) {
    if (auto problem = late_input_problem(o.inputs); !problem.empty()) return report(problem), kExitBadInput;
    if (auto problem = same_output_problem(o.output, o.sound.wav_output); !problem.empty())
        return report(problem), kExitBadInput;
    PanelConfig config;
    std::string error;
    if (!read_panel_config(o.config, config, error)) return report(error), kExitBadInput;
    const PanelWindow* window = o.window < 0 ? (config.windows.empty() ? nullptr : &config.windows.front())
                                             : find_window(config, o.window);
    if (window == nullptr) {
        report(o.config + ": no " + (o.window < 0 ? std::string("[WindowNN]") : window_name(o.window)) +
               " section");
        return kExitBadInput;
    }
    if (window->gauges.empty()) return report(o.config + ": " + window_name(window->number) + " has no gauges"), kExitBadInput;

    art::ArtOverlay art;
    for (const std::string& spec : o.art)
        if (!art.add(spec, error)) return report(error), kExitBadInput;
    SoundSession sound(o.sound);
    return draw_panel(o, config, *window, sound, art);
}

void declare_panel_options(CLI::App& command, PanelOptions& o) {
    declare_panel_file(command, o.config);
    declare_picture_output(command, o.output);
    declare_window(command, o.window);
    declare_gauge_dir(command, o.gauge_dir);
    declare_cycle_inputs(command, o.inputs, "panel");
    declare_sound_options(command, o.sound);
    declare_art_option(command, o.art);
    declare_full_redraw(command, o.full_redraw);
}

}  // namespace gh::cli
