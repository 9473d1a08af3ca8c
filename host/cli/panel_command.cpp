// `gaugehost panel`: one window of a panel.cfg, or every window, each gauge
// loaded, started, run for a few cycles and drawn at its place over the
// window's background, written as one PNG per window.
#include <CLI/CLI.hpp>

#include "host/art/art.h"
#include "host/base/files.h"
#include "host/cli/commands.h"
#include "host/panel/background.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"
#include "host/panel/values.h"

namespace gh::cli {
namespace {

struct PanelClick {
    panel::PanelGauge* gauge;
    PixPoint    at;  // in the gauge's own picture
};

// One window to draw: its section, its background and where its picture goes.
struct WindowJob {
    const panel::PanelWindow* window;
    render::Canvas            background;
    std::string               output;
};

// "DIR/window04.png": where --window all writes a window's picture.
std::string window_file(const std::string& folder, int number) {
    return base::join_path(folder, std::string("window") + (number < 10 ? "0" : "") + std::to_string(number) + ".png");
}

int draw_panel(const PanelOptions& o, const panel::PanelConfig& config, std::vector<WindowJob>& jobs, SoundSession& sound,
               art::ArtOverlay& art) {
    // A module whose art does not convert stays on the panel as a placeholder, with the reason.
    panel::Panel panel(o.gauge_dir, [&](const std::string& path, std::string& error) {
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
    for (WindowJob& job : jobs) panel.load(config, *job.window, std::move(job.background));
    for (const std::string& warning : art.take_warnings()) report("warning: " + warning);
    if (auto problem = art.unused_problem(); !problem.empty()) return report(problem), kExitBadInput;
    if (auto problem = sound.untaken_fault_problem(); !problem.empty()) return report(problem), kExitBadInput;
    panel.start();
    // Sizes are known once the gauges have started.
    if (auto problem = panel.area_problem(); !problem.empty()) return report(problem), kExitBadInput;
    std::vector<PanelClick> clicks;
    for (const auto& c : o.inputs.clicks) {
        PixPoint at{};
        panel::PanelGauge* gauge = panel.gauge_at(c.x, c.y, at);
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
    std::vector<render::Canvas> pictures;
    for (size_t w = 0; w < jobs.size(); ++w) pictures.push_back(panel.picture(w));
    panel.unload();

    int status = kExitOk;
    for (const auto& line : panel.report()) {
        report(line);
        status = kExitRunFailed;
    }
    for (size_t w = 0; w < jobs.size(); ++w) {
        std::string error;
        if (!write_png_file(pictures[w], jobs[w].output, error)) report(error), status = kExitRunFailed;
    }
    return finished(status);
}

// The windows asked for, each with where its picture goes; empty, with a
// message, when the options or the file do not give one.
std::vector<WindowJob> windows_to_draw(const PanelOptions& o, const panel::PanelConfig& config, std::string& error) {
    std::vector<WindowJob> jobs;
    if (o.all_windows) {
        if (!base::is_folder(o.output)) {
            error = "--window all: -o " + o.output + " must be a folder, which gets one windowNN.png per window";
            return {};
        }
        for (const panel::PanelWindow& w : config.windows)
            if (!w.gauges.empty()) jobs.push_back({&w, {}, window_file(o.output, w.number)});
        if (jobs.empty()) error = o.config + ": no [WindowNN] section has gauges";
        for (const WindowJob& job : jobs)
            if (auto problem = output_path_problem(job.output); !problem.empty() && error.empty()) error = problem;
            else if (auto same = same_output_problem(job.output, o.sound.wav_output); !same.empty() && error.empty())
                error = same;
        if (!error.empty()) return {};
        return jobs;
    }
    if (auto problem = output_path_problem(o.output); !problem.empty()) {
        error = "--output: " + problem;
        return {};
    }
    if (auto problem = same_output_problem(o.output, o.sound.wav_output); !problem.empty()) {
        error = problem;
        return {};
    }
    const panel::PanelWindow* window = o.window < 0 ? (config.windows.empty() ? nullptr : &config.windows.front())
                                             : find_window(config, o.window);
    if (window == nullptr) {
        error = o.config + ": no " + (o.window < 0 ? std::string("[WindowNN]") : panel::window_name(o.window)) + " section";
        return {};
    }
    if (window->gauges.empty()) {
        error = o.config + ": " + panel::window_name(window->number) + " has no gauges";
        return {};
    }
    jobs.push_back({window, {}, o.output});
    return jobs;
}

}  // namespace

int run_panel(const PanelOptions& given) {
    PanelOptions o = given;
    if (auto problem = late_input_problem(o.inputs); !problem.empty()) return report(problem), kExitBadInput;
    if (o.all_windows && !o.inputs.clicks.empty())
        return report("--click names a pixel of one window's picture: give --window N, not all"), kExitBadInput;
    panel::PanelConfig config;
    std::string error;
    if (!panel::read_panel_config(o.config, config, error)) return report(error), kExitBadInput;
    std::vector<WindowJob> jobs = windows_to_draw(o, config, error);
    if (jobs.empty()) return report(error), kExitBadInput;
    for (WindowJob& job : jobs)
        if (!panel::read_background(config, *job.window, job.background, error)) return report(error), kExitBadInput;
    if (o.gauge_dir.empty() && !find_default_gauges(o.config, o.gauge_dir)) return kExitBadInput;

    art::ArtOverlay art;
    for (const std::string& spec : o.art)
        if (!art.add(spec, error)) return report(error), kExitBadInput;
    SoundSession sound(o.sound);
    return draw_panel(o, config, jobs, sound, art);
}

void declare_panel_options(CLI::App& command, PanelOptions& o) {
    declare_panel_file(command, o.config);
    declare_picture_output(command, o.output,
                           "with --window all, the folder to write windowNN.png into, one per window that has gauges");
    declare_window(command, o.window, "the first in the file", &o.all_windows);
    declare_found_gauge_dir(command, o.gauge_dir);
    declare_cycle_inputs(command, o.inputs, "panel");
    declare_sound_options(command, o.sound);
    declare_art_option(command, o.art);
    declare_full_redraw(command, o.full_redraw);
}

}  // namespace gh::cli
