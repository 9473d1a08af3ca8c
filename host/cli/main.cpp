// gaugehost: loads real gauge modules, drives them as the simulator's panel
// system would, and shows what they contain and draw.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>

#include "host/cli/commands.h"
#include "host/platform/sound_platform.h"

namespace {

// The sound platform's side of `render`: which simulator windows exist, the
// panel cycle rate of the playback clock, injected faults, and the capture.
struct SoundOptions {
    std::string wav_output;
    uint32_t rate = gh::platform::kDefaultCycleRate;
    gh::platform::HostWindows windows = gh::platform::HostWindows::Fs98;
    std::vector<std::string> faults;
};

void declare_sound_options(CLI::App& command, SoundOptions& o) {
    command.add_option("--wav", o.wav_output, "Write everything the gauge made audible as a WAV file")
        ->check(gh::cli::output_path_problem);
    command.add_option("--rate", o.rate, "Panel cycles per second of the playback clock (default 18)")
        ->check(CLI::Range(1u, 1000u));
    const std::map<std::string, gh::platform::HostWindows> windows = {
        {"fs98", gh::platform::HostWindows::Fs98},
        {"combat", gh::platform::HostWindows::CombatOnly},
        {"none", gh::platform::HostWindows::None},
    };
    command.add_option("--windows", o.windows, "Simulator windows that exist: fs98 (default), combat (only the "
                                               "combat simulator's) or none")
        ->transform(CLI::CheckedTransformer(windows));
    command.add_option("--sound-fault", o.faults,
                       "Inject a sound fault (repeatable): no-device, cooperative-level, create-buffer, lock, "
                       "restore, play-lost, refill, stop-missing, stop-malformed, renamed")
        ->check([](const std::string& name) {
            gh::platform::SoundFaults f;
            gh::platform::ModuleFault m = gh::platform::ModuleFault::None;
            return gh::platform::apply_fault_name(name, f, m) ? std::string() : "unknown sound fault " + name;
        });
}

// Runs `render` with the sound platform set up as asked; a module fault runs
// an altered copy of the module from a scratch folder.
int run_render_with_sound(gh::cli::RunOptions options, const SoundOptions& sound) {
    namespace platform = gh::platform;
    platform::reset_sound_platform();
    platform::set_host_windows(sound.windows);
    platform::set_cycle_rate(sound.rate);
    platform::set_sound_capture(!sound.wav_output.empty());
    platform::SoundFaults faults;
    platform::ModuleFault module_fault = platform::ModuleFault::None;
    for (const auto& name : sound.faults) platform::apply_fault_name(name, faults, module_fault);
    platform::set_sound_faults(faults);

    std::string scratch;
    if (module_fault != platform::ModuleFault::None) {
        char pattern[] = "/tmp/gaugehost-XXXXXX";
        if (!mkdtemp(pattern)) return gh::cli::report("cannot create a scratch folder"), gh::cli::kExitRunFailed;
        scratch = pattern;
        std::string error;
        options.module_path = platform::prepare_module_copy(options.module_path, module_fault, scratch, error);
        if (options.module_path.empty()) {
            std::filesystem::remove_all(scratch);
            return gh::cli::report(error), gh::cli::kExitBadInput;
        }
    }

    int status = gh::cli::run_render(options);
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    // Bad input stops the run before kill; otherwise the host has unloaded
    // the module, and every object it was given must be gone.
    if (status == gh::cli::kExitBadInput) return status;
    for (const auto& problem : platform::sound_object_problems()) {
        gh::cli::report(problem);
        status = gh::cli::kExitRunFailed;
    }
    std::string error;
    if (!sound.wav_output.empty() && !platform::write_capture_wav(sound.wav_output, error)) {
        gh::cli::report(error);
        status = gh::cli::kExitRunFailed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gh::cli;
    CLI::App app{"gaugehost: a stand-in panel host for Flight Simulator 98 gauge modules (.gau)", "gaugehost"};
    app.require_subcommand(1);

    std::string inspect_path, inspect_gauge;
    CLI::App* inspect = app.add_subcommand("inspect", "Print a module's exports, imports, gauges, elements, tables, "
                                                      "mouse rectangles and resources");
    inspect->add_option("module", inspect_path, "Gauge module (.gau)")->required()->check(CLI::ExistingFile);
    inspect->add_option("--gauge", inspect_gauge, "Gauge name (default: every gauge in the module)");

    RunOptions render_options;
    CLI::App* render = app.add_subcommand("render", "Run a gauge's lifecycle and write its picture as PNG");
    declare_render_options(*render, render_options);
    SoundOptions sound_options;
    declare_sound_options(*render, sound_options);

    BenchOptions bench_options;
    CLI::App* bench = app.add_subcommand("bench", "Measure the cost of a panel cycle in each module's code and in the host");
    declare_bench_options(*bench, bench_options);

    std::vector<std::string> size_paths;
    CLI::App* size = app.add_subcommand("size", "Print each module's file size, resource bytes and overhead");
    declare_size_options(*size, size_paths);

    PanelOptions panel_options;
    CLI::App* panel = app.add_subcommand("panel", "Draw one window of a panel.cfg, every gauge at its place, as PNG; "
                                                  "a gauge that fails to load is drawn as a placeholder (exit 1)");
    declare_panel_options(*panel, panel_options);

    ScenarioOptions scenario_options;
    CLI::App* run = app.add_subcommand("run", "Run a timed scenario (docs/scenarios.md) and write its snapshots as "
                                              "a contact sheet PNG");
    declare_scenario_options(*run, scenario_options);

    // CLI11 would take an unknown first word for a stray argument and only
    // say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-') {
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
    } catch (const CLI::ParseError& e) {
        report(e.what());
        return kExitBadInput;
    }
    // Every size read from a file is bounded before it is used; should one
    // still slip through, the input was bad, and it is said in one line.
    try {
        if (*inspect) return run_inspect(inspect_path, inspect_gauge);
        if (*panel) return run_panel(panel_options);
        if (*run) return run_scenario_file(scenario_options);
        if (*bench) return run_bench(bench_options);
        if (*size) return run_size(size_paths);
        return run_render_with_sound(render_options, sound_options);
    } catch (const std::bad_alloc&) {
        report("out of memory: the input asks for more than the host can hold");
    } catch (const std::length_error& e) {
        report(std::string("a size in the input is too large (") + e.what() + ")");
    }
    return kExitBadInput;
}
