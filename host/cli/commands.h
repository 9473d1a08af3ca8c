// gaugehost's subcommands. Each returns the process exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"

namespace CLI {
class App;
}

namespace gh::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;  // the gauge trapped or gave records the host cannot use
inline constexpr int kExitBadInput = 2;   // usage, bad values, unreadable or malformed module

// Everything `render` is asked to do; each option is declared once, in
// declare_render_options or options.h.
struct RenderOptions {
    std::string  module_path;
    std::string  gauge_name;  // empty: the module's first gauge
    CycleInputs  inputs;
    SoundOptions sound;
    std::string  output;
    bool         trace = false;  // print every service call
    bool         full_redraw = false;  // draw the whole canvas on every cycle
    std::optional<int> width, height;  // --size W[xH]: drawn as a panel draws it at that size
    std::vector<std::string> art;  // MODULE=DIR: art shown in place of the module's own
};

void declare_render_options(CLI::App& command, RenderOptions& options);
int run_render(const RenderOptions& options);

int run_inspect(const std::string& module_path, const std::string& gauge_name);

// `bench`: per-cycle cost of each module and of a whole panel.
struct BenchOptions {
    std::string gauge_dir = "dist/gauges";
    uint64_t    cycles = 2000;
    std::string panel;  // empty: examples/panel/panel.cfg when present, else the known gauges side by side
    bool        full_redraw = false;
    bool        crossing_only = false;  // measure the crossing alone
};
void declare_bench_options(CLI::App& command, BenchOptions& options);
int run_bench(const BenchOptions& options);

// `size`: file size, resource bytes and overhead of each module.
void declare_size_options(CLI::App& command, std::vector<std::string>& paths);
int run_size(const std::vector<std::string>& paths);

// `panel`: one window of a panel.cfg drawn as one picture, or each window
// as a picture of its own.
struct PanelOptions {
    std::string  config;
    int          window = -1;  // -1: the file's first window
    bool         all_windows = false;  // --window all: `output` is a folder
    std::string  gauge_dir;    // empty: not given, found as default_gauge_folder says
    std::string  output;
    CycleInputs  inputs;
    SoundOptions sound;
    bool         full_redraw = false;
    std::vector<std::string> art;
};
void declare_panel_options(CLI::App& command, PanelOptions& options);
int run_panel(const PanelOptions& options);

// `run`: a timed scenario, its snapshots written as a contact sheet.
struct RunOptions {
    std::string  scenario;
    std::string  output;  // the contact sheet; empty: none
    std::string  gauge_dir;   // empty: not given, found as default_gauge_folder says
    SoundOptions sound;
    bool         full_redraw = false;
};
void declare_run_options(CLI::App& command, RunOptions& options);
int run_scenario_file(const RunOptions& options);
// `serve`: the windows of a panel.cfg live in a browser page.
struct ServeOptions {
    std::string              config;
    int                      window = -1;  // -1: every window that has gauges
    std::string              gauge_dir;    // empty: not given, found as default_gauge_folder says
    uint16_t                 port = 8098;
    std::string              bind = "127.0.0.1";
    bool                     bind_given = false;
    std::vector<std::string> allow_hosts;
    uint32_t                 rate = 18;
    std::string              token_file;  // empty: a random secret
    std::vector<std::string> art;
};
void declare_serve_options(CLI::App& command, ServeOptions& options);
int run_serve(const ServeOptions& options);

// `extract` and `repaint`: a module's art taken out into a folder, and put
// back into a copy of the module, checked (host/art/art.h).
int run_extract(const std::string& module_path, const std::string& dir);
struct RepaintOptions {
    std::string module_path;
    std::string dir;
    std::string output;
};
void declare_repaint_options(CLI::App& command, RepaintOptions& options);
int run_repaint(const RepaintOptions& options);
// --art MODULE=DIR (repeatable), on every command that loads modules to draw them.
void declare_art_option(CLI::App& command, std::vector<std::string>& specs);

}  // namespace gh::cli
