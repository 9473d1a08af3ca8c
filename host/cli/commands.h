// gaugehost's subcommands. Each returns the process exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace gh::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;  // the gauge trapped or gave records the host cannot use
inline constexpr int kExitBadInput = 2;   // usage, bad values, unreadable or malformed module

struct TokenSetting {
    uint32_t token = 0;
    double   value = 0.0;
};

struct ClickAt {
    int      x = 0, y = 0;
    uint64_t cycle = 0;  // clicked before this cycle's update; 0 is the first
};

// A named panel variable a gauge registered, written by the host.
struct NamedSetting {
    std::string name;
    int32_t     value = 0;
    uint64_t    cycle = 0;  // written before this cycle's update; 0 is at load
};

// Everything `render` is asked to do; each option is declared once, in
// declare_render_options.
struct RunOptions {
    std::string               module_path;
    std::string               gauge_name;  // empty: the module's first gauge
    std::vector<TokenSetting> settings;
    uint64_t                  cycles = 1;
    std::vector<ClickAt>      clicks;
    std::vector<NamedSetting> named;
    std::string               output;
    bool                      trace = false;  // print every service call
};

void declare_render_options(CLI::App& command, RunOptions& options);
int run_render(const RunOptions& options);

int run_inspect(const std::string& module_path, const std::string& gauge_name);

// `bench`: per-cycle cost of each module and of a whole panel.
struct BenchOptions {
    std::string gauge_dir = "dist/gauges";
    uint64_t    cycles = 2000;
    std::string panel;  // empty: examples/panel/panel.cfg when present, else the five side by side
};
void declare_bench_options(CLI::App& command, BenchOptions& options);
int run_bench(const BenchOptions& options);

// `size`: file size, resource bytes and overhead of each module.
void declare_size_options(CLI::App& command, std::vector<std::string>& paths);
int run_size(const std::vector<std::string>& paths);

// `panel`: one window of a panel.cfg drawn as one picture.
struct PanelOptions {
    std::string               config;
    int                       window = -1;  // -1: the file's first window
    std::string               gauge_dir = "dist/gauges";
    std::string               output;
    uint64_t                  cycles = 1;
    std::vector<TokenSetting> settings;  // set before the gauges start
    std::vector<NamedSetting> named;     // written once they have started
};
void declare_panel_options(CLI::App& command, PanelOptions& options);
int run_panel(const PanelOptions& options);

// `run`: a timed scenario, its snapshots written as a contact sheet.
struct ScenarioOptions {
    std::string scenario;
    std::string output;      // the contact sheet; empty: none
    std::string wav_output;  // the sound capture; empty: none
    std::string gauge_dir = "dist/gauges";
};
void declare_scenario_options(CLI::App& command, ScenarioOptions& options);
int run_scenario_file(const ScenarioOptions& options);
// A one-line error on stderr, prefixed with the program name.
void report(const std::string& message);

// Why a file cannot be written at `path` (its folder is missing, or it names
// a folder), or empty; checked before a run so that bad input costs nothing.
std::string output_path_problem(const std::string& path);

}  // namespace gh::cli
