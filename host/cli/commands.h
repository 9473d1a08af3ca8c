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
    uint64_t cycle = 0;  // clicked before this cycle's update
};

// Everything `render` is asked to do; each option is declared once, in
// declare_render_options.
struct RunOptions {
    std::string               module_path;
    std::string               gauge_name;  // empty: the module's first gauge
    std::vector<TokenSetting> settings;
    uint64_t                  cycles = 1;
    std::vector<ClickAt>      clicks;
    std::string               output;
    bool                      trace = false;  // print every service call
};

void declare_render_options(CLI::App& command, RunOptions& options);
int run_render(const RunOptions& options);

int run_inspect(const std::string& module_path, const std::string& gauge_name);

// A one-line error on stderr, prefixed with the program name.
void report(const std::string& message);

}  // namespace gh::cli
