// `gaugehost panel`: one window of a panel.cfg, every gauge loaded, started,
// run for a few cycles and drawn at its place, written as one PNG.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/cli/commands.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"
#include "host/platform/sound_platform.h"

namespace gh::cli {
namespace {

struct PanelOptions {
    std::string              config;
    int                      window = -1;  // -1: the file's first window
    std::string              gauge_dir = "dist/gauges";
    std::string              output;
    uint64_t                 cycles = 1;
    std::vector<TokenSetting> settings;
    std::vector<std::pair<std::string, int32_t>> writes;  // named variables
};

// TOKEN=VALUE as `render` takes it.
std::string parse_token_setting(const std::string& text, TokenSetting& out) {
    const auto eq = text.find('=');
    const std::string token = text.substr(0, eq == std::string::npos ? 0 : eq);
    char* end = nullptr;
    errno = 0;
    const unsigned long long t = std::strtoull(token.c_str(), &end, 0);
    if (eq == std::string::npos || token.empty() || token[0] == '-' || *end != '\0' || errno != 0 || t == 0 ||
        t > 0xFFFFFFFFull)
        return "--set " + text + ": expected TOKEN=VALUE with a token from 1 to 4294967295";
    const std::string value = text.substr(eq + 1);
    out.token = static_cast<uint32_t>(t);
    out.value = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') return "--set " + text + ": value is not a number";
    return {};
}

// NAME=VALUE, a 32-bit whole number.
std::string parse_named_write(const std::string& text, std::pair<std::string, int32_t>& out) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "--write " + text + ": expected NAME=VALUE";
    const std::string value = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return "--write " + text + ": value is not a 32-bit whole number";
    out = {text.substr(0, eq), static_cast<int32_t>(v)};
    return {};
}

int run_panel(const PanelOptions& o) {
    PanelConfig config;
    std::string error;
    if (!read_panel_config(o.config, config, error)) return report(error), kExitBadInput;
    const PanelWindow* window = o.window < 0 ? (config.windows.empty() ? nullptr : &config.windows.front())
                                             : find_window(config, o.window);
    if (window == nullptr) {
        report(o.config + ": no " + (o.window < 0 ? std::string("[WindowNN]") : "[Window" + std::to_string(o.window) + "]") +
               " section");
        return kExitBadInput;
    }

    platform::reset_sound_platform();
    Panel panel(o.gauge_dir);
    for (const auto& s : o.settings) panel.host().set_token(s.token, s.value);
    panel.load(config, *window);
    panel.start();
    int status = kExitOk;
    for (const auto& [name, value] : o.writes)
        if (!panel.host().write_named(name, value)) {
            report("--write " + name + ": no 32-bit named variable of that name is registered on the panel");
            status = kExitRunFailed;
        }
    for (uint64_t n = 0; n < o.cycles; ++n) panel.cycle();
    const Canvas picture = panel.render();
    panel.stop();

    for (const auto& line : panel.report()) {
        report(line);
        status = kExitRunFailed;
    }
    if (!write_png(picture, o.output, error)) return report(error), kExitRunFailed;
    return status;
}

}  // namespace

Subcommand add_panel_command(CLI::App& app) {
    auto o = std::make_shared<PanelOptions>();
    CLI::App* command = app.add_subcommand(
        "panel", "Draw one window of a panel.cfg, every gauge at its place, as PNG; a gauge that fails to load "
                 "is drawn as an outlined placeholder and reported (exit 1)");
    command->add_option("config", o->config, "Panel configuration (panel.cfg)")->required()->check(CLI::ExistingFile);
    command->add_option("-o,--output", o->output, "PNG file to write")->required();
    command->add_option("--window", o->window, "Window number N of [WindowNN] (default: the first in the file)")
        ->check(CLI::Range(0, 9999));
    command->add_option("--gauges", o->gauge_dir, "Folder holding the .gau modules")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    command->add_option("--cycles", o->cycles, "Panel cycles to run before drawing")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{100000}));
    command->add_option_function<std::vector<std::string>>(
               "--set",
               [o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       TokenSetting s;
                       if (auto e = parse_token_setting(item, s); !e.empty()) throw CLI::ValidationError(e);
                       o->settings.push_back(s);
                   }
               },
               "Variable TOKEN=VALUE in the host's store, set before the gauges start (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    command->add_option_function<std::vector<std::string>>(
               "--write",
               [o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       std::pair<std::string, int32_t> w;
                       if (auto e = parse_named_write(item, w); !e.empty()) throw CLI::ValidationError(e);
                       o->writes.push_back(w);
                   }
               },
               "Named variable NAME=VALUE, written once the gauges have started, e.g. OMI_HILO=1 (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    return {command, [o] { return run_panel(*o); }};
}

}  // namespace gh::cli
