// `gaugehost panel`: one window of a panel.cfg, every gauge loaded, started,
// run for a few cycles and drawn at its place, written as one PNG.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/cli/commands.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"
#include "host/platform/sound_platform.h"
#include "host/render/png.h"

namespace gh::cli {
namespace {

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
std::string parse_named_write(const std::string& text, NamedSetting& out) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "--named " + text + ": expected NAME=VALUE";
    const std::string value = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return "--named " + text + ": value is not a 32-bit whole number";
    out.name = text.substr(0, eq);
    out.value = static_cast<int32_t>(v);
    return {};
}

}  // namespace

int run_panel(const PanelOptions& o) {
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

    platform::reset_sound_platform();
    Panel panel(o.gauge_dir);
    for (const auto& s : o.settings) panel.host().set_token(s.token, s.value);
    panel.load(config, *window);
    panel.start();
    int status = kExitOk;
    for (const auto& w : o.named)
        if (!panel.host().write_named(w.name, w.value)) {
            report("--named " + w.name + ": no 32-bit named variable of that name is registered on the panel");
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

void declare_panel_options(CLI::App& command, PanelOptions& options) {
    PanelOptions* o = &options;
    command.add_option("config", o->config, "Panel configuration (panel.cfg)")->required()->check(CLI::ExistingFile);
    command.add_option("-o,--output", o->output, "PNG file to write")->required()->check(output_path_problem);
    command.add_option("--window", o->window, "Window number N of [WindowNN] (default: the first in the file)")
        ->check(CLI::Range(0, 9999));
    command.add_option("--gauges", o->gauge_dir, "Folder holding the .gau modules")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    command.add_option("--cycles", o->cycles, "Panel cycles to run before drawing")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{100000}));
    command.add_option_function<std::vector<std::string>>(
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
    command.add_option_function<std::vector<std::string>>(
               "--named",
               [o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       NamedSetting w;
                       if (auto e = parse_named_write(item, w); !e.empty()) throw CLI::ValidationError(e);
                       o->named.push_back(w);
                   }
               },
               "Named variable NAME=VALUE, written once the gauges have started, e.g. OMI_HILO=1 (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
}

}  // namespace gh::cli
