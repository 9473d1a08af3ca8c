// gaugehost: loads real gauge modules, drives them as the simulator's panel
// system would, and shows what they contain and draw.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/files.h"
#include "host/cli/commands.h"
#include "host/guard/guard.h"
#include "host/pe/module.h"
#include "host/platform/platform.h"
#include "host/platform/system_sound.h"

namespace {

// Edits (insert, delete, change, swap two neighbours) that turn a into b.
size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Every option name of `command`, as typed: "--cycles", "-o".
std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : option->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// The option of `command` a mistyped one most likely meant: the one it is
// the start of, or one a slip or two away; empty when none is near.
std::string nearest_option(const CLI::App& command, std::string_view given) {
    const std::vector<std::string> names = option_names(command);
    const size_t letters = given.size() - std::min(given.size(), given.find_first_not_of('-'));
    if (letters == 0) return {};
    std::string best;
    size_t best_distance = 3;  // at most 2 edits, and fewer than half the word
    size_t starts = 0;
    std::string started;
    for (const std::string& name : names) {
        if (letters >= 3 && name.starts_with(given)) ++starts, started = name;
        const size_t d = distance(given, name);
        if (d < best_distance && 2 * d < letters) best = name, best_distance = d;
    }
    return starts == 1 && best.empty() ? started : best;
}

// An option `command` does not know, named with the nearest one there is.
std::string unknown_option_message(const CLI::App& command, bool top, const std::string& arg) {
    const std::string given = arg.substr(0, arg.find('='));
    const std::string usage = top ? "gaugehost --help" : "gaugehost " + command.get_name() + " --help";
    if (const std::string near = nearest_option(command, given); !near.empty())
        return given + ": did you mean " + near + "? (" + usage + " lists the options)";
    return "unknown option " + given + " (" + usage + " lists the options)";
}

// CLI11 says only that arguments were not expected; an unknown option among
// them is named with the nearest one there is.
std::string unexpected_message(const CLI::App& app, const CLI::ExtrasError& e) {
    const CLI::App* command = &app;
    for (const CLI::App* sub : app.get_subcommands())
        if (!sub->remaining().empty()) command = sub;
    for (const std::string& arg : command->remaining())
        if (arg.size() >= 2 && arg[0] == '-' && arg != "--") return unknown_option_message(*command, command == &app, arg);
    return e.what();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gh::cli;
    // UTF-8 from here on, on every system.
    std::vector<std::string> arguments = gh::base::program_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& a : arguments) utf8_argv.push_back(a.data());
    utf8_argv.push_back(nullptr);
    argv = utf8_argv.data();
    CLI::App app{"gaugehost: a stand-in panel host for Flight Simulator 98 gauge modules (.gau)", "gaugehost"};
    app.require_subcommand(1);
    // A path such as /tmp/x.png is an argument on every system, never a
    // Windows-style option.
    app.allow_windows_style_options(false);
    // The release version, from the one place it is kept (CMakeLists.txt).
    app.set_version_flag("--version", std::string("gaugehost ") + GAUGEHOST_VERSION, "Print the release version and exit");

    std::string inspect_path, inspect_gauge;
    CLI::App* inspect = app.add_subcommand("inspect", "Print a module's exports, imports, gauges, elements, tables, "
                                                      "mouse rectangles and resources, and what each gauge does with "
                                                      "the variables it uses");
    declare_module_file(*inspect, inspect_path);
    declare_gauge_name(*inspect, inspect_gauge, "every gauge in the module");

    RenderOptions render_options;
    CLI::App* render = app.add_subcommand("render", "Run a gauge's lifecycle and write its picture as PNG");
    declare_render_options(*render, render_options);

    BenchOptions bench_options;
    CLI::App* bench = app.add_subcommand("bench", "Measure the cost of a panel cycle in each module's code and in the host");
    declare_bench_options(*bench, bench_options);

    std::vector<std::string> size_paths;
    CLI::App* size = app.add_subcommand("size", "Print each module's file size, resource bytes and overhead");
    declare_size_options(*size, size_paths);

    PanelOptions panel_options;
    CLI::App* panel = app.add_subcommand("panel", "Draw one window of a panel.cfg (or each), every gauge at its place "
                                                  "over the window's background, as PNG; a gauge that fails to load is "
                                                  "drawn as a placeholder (exit 1)");
    declare_panel_options(*panel, panel_options);

    RunOptions run_options;
    CLI::App* run = app.add_subcommand("run", "Run a timed scenario (docs/scenarios.md) and write its snapshots as "
                                              "a contact sheet PNG");
    declare_run_options(*run, run_options);

    std::string extract_path, extract_dir;
    CLI::App* extract = app.add_subcommand("extract", "Write a module's bitmaps as PNG and its sounds as WAV into a "
                                                      "folder, with a manifest of what each is for");
    extract->add_option("module", extract_path, "Gauge module (.gau)")->required()->check(existing_file());
    extract->add_option("dir", extract_dir, "Folder to write: new, empty, or one extract wrote")->required();

    RepaintOptions repaint_options;
    CLI::App* repaint = app.add_subcommand("repaint", "Put the art of a folder back into a copy of the module, "
                                                      "converted and checked as the host relies on it");
    declare_repaint_options(*repaint, repaint_options);

    ServeOptions serve_options;
    CLI::App* serve = app.add_subcommand("serve", "Run the windows of a panel.cfg live in a browser page: variables, "
                                                  "clicks, sound, layout editing and recording (docs/protocol.md)");
    declare_serve_options(*serve, serve_options);

    // The watchdog's limit on module code per call, on every command.
    double watchdog_seconds = 2.0;
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
        command->add_option("--watchdog", watchdog_seconds,
                            "Seconds module code may run on one call before it is stopped (default 2; 0: no limit)")
            ->check(CLI::Range(0.0, 3600.0));

    // gaugehost.exe's choices of the system's own loader and DirectSound,
    // on every command; refused where the system has neither.
    bool system_loader = false, system_sound = false;
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        command->add_flag("--system-loader", system_loader,
                          "gaugehost.exe only: load the modules with the system's loader, their imports bound to "
                          "gaugehost's own stand-ins as usual");
        command->add_flag("--system-sound", system_sound,
                          "gaugehost.exe only: bind the modules' dsound.dll imports to the system's DirectSound, so "
                          "that their sound plays on its device (no --wav, no --sound-fault; cycles run in real time "
                          "at --rate)");
    }

    // CLI11 would take an unknown first word or option for a stray argument
    // and only say that a subcommand is required.
    if (argc > 1 && argv[1][0] == '-') {
        const std::vector<std::string> names = option_names(app);
        const std::string given = std::string(argv[1]).substr(0, std::string_view(argv[1]).find('='));
        if (given != "-" && given != "--" && std::find(names.begin(), names.end(), given) == names.end())
            return report(unknown_option_message(app, true, argv[1])), kExitBadInput;
    } else if (argc > 1) {
        std::string known;
        bool found = false;
        for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
            known += (known.empty() ? "" : ", ") + command->get_name();
            found = found || command->get_name() == argv[1];
        }
        if (!found) {
            report(std::string("unknown subcommand \"") + argv[1] + "\" (one of " + known + ")");
            return kExitBadInput;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        report(unexpected_message(app, e));
        return kExitBadInput;
    } catch (const CLI::ParseError& e) {
        report(e.what());
        return kExitBadInput;
    }
    if (system_loader && !gh::pe::use_system_loader(true))
        return report("--system-loader: only gaugehost.exe, on Windows, loads modules with the system's loader"),
               kExitBadInput;
    if (system_sound) {
        if (!gh::platform::system_sound_available())
            return report("--system-sound: only gaugehost.exe, on Windows with DirectSound, plays through the "
                          "system's DirectSound"),
                   kExitBadInput;
        for (const CLI::App* command : app.get_subcommands())
            for (const char* name : {"--wav", "--sound-fault"})
                if (const CLI::Option* option = command->get_option_no_throw(name); option && option->count() > 0)
                    return report(std::string("--system-sound: ") + name +
                                  " acts on gaugehost's own DirectSound, which the system's replaces"),
                           kExitBadInput;
        gh::platform::use_system_sound(true);
        report("--system-sound: the modules play through the system's DirectSound; sound fault injection and "
               "capture are off");
    }
    const long watchdog_ms = std::lround(watchdog_seconds * 1000.0);
    gh::guard::set_watchdog_limit(std::chrono::milliseconds(watchdog_seconds > 0 ? std::max(1L, watchdog_ms) : 0));
    // Every size read from a file is bounded before it is used; should one
    // still slip through, the input was bad, and it is said in one line.
    try {
        if (*inspect) return run_inspect(inspect_path, inspect_gauge);
        if (*panel) return run_panel(panel_options);
        if (*run) return run_scenario_file(run_options);
        if (*bench) return run_bench(bench_options);
        if (*serve) return run_serve(serve_options);
        if (*size) return run_size(size_paths);
        if (*extract) return run_extract(extract_path, extract_dir);
        if (*repaint) return run_repaint(repaint_options);
        return run_render(render_options);
    } catch (const std::bad_alloc&) {
        report("out of memory: the input asks for more than the host can hold");
    } catch (const std::length_error& e) {
        report(std::string("a size in the input is too large (") + e.what() + ")");
    }
    return kExitBadInput;
}
