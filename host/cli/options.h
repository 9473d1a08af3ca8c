// The options gaugehost's commands share, each declared and parsed in one
// place: what a command reads (a module, a panel.cfg and its window, the
// folder of modules) and writes (a picture), whether it draws whole pictures
// (--full-redraw), what a run feeds its gauges cycle by cycle (--set,
// --named, --click, --cycles) and how the sound platform is set up around it
// (--wav, --rate, --windows, --sound-fault).
//
// Cycles count from 0, as in scenario files. VALUE@N acts just before cycle
// N's update; without @N a --named write or a click acts before cycle 0, and
// a --set before the gauges start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/session.h"
#include "host/platform/sound_platform.h"

namespace CLI {
class App;
class Validator;
}

namespace gh::services {
class Host;
}

namespace gh::render {
struct Canvas;
}

namespace gh::cli {

// CLI11's ExistingFile and ExistingDirectory, in the same words, but asked of
// base, whose paths are UTF-8 on every system: CLI11 reads a path in the code
// page on Windows, where a name beyond it would not be found.
const CLI::Validator& existing_file();
const CLI::Validator& existing_folder();

inline constexpr uint64_t kMaxCycles = 1000000;

// The module file a command reads, the positional "module".
void declare_module_file(CLI::App& command, std::string& path);
// --gauge NAME: a gauge of that module; `without` says what the command takes
// when none is named.
void declare_gauge_name(CLI::App& command, std::string& name, const std::string& without);
// The panel.cfg a command reads, the positional "config".
void declare_panel_file(CLI::App& command, std::string& config);
// --window N: which [WindowNN] of the panel.cfg (-1, the default, is
// `without`: the file's first, or every window). Given `all`, "--window all"
// is taken too and sets it.
void declare_window(CLI::App& command, int& window, const std::string& without = "the first in the file",
                    bool* all = nullptr);
// --gauges DIR: the folder the modules of a panel load from.
void declare_gauge_dir(CLI::App& command, std::string& gauge_dir);
// --gauges DIR, left empty when not given: the folder is then found from the
// panel as the simulator finds it (find_default_gauges).
void declare_found_gauge_dir(CLI::App& command, std::string& gauge_dir);
// -o,--output: the PNG file a command must write; given `or_folder`, what it
// is when it is a folder instead, checked by the command once it knows.
void declare_picture_output(CLI::App& command, std::string& path, const std::string& or_folder = "");
// --full-redraw, on every command that draws.
void declare_full_redraw(CLI::App& command, bool& full_redraw);

// --set TOKEN=VALUE[@N]
struct TokenSetting {
    uint32_t                token = 0;
    double                  value = 0.0;
    std::optional<uint64_t> cycle;  // none: before the gauges start
    std::string             text;   // as given, for messages
};

// --named NAME=VALUE[@N]: a named panel variable a gauge registered.
struct NamedSetting {
    std::string name;
    int32_t     value = 0;
    uint64_t    cycle = 0;
    std::string text;
};

// --click X,Y[@N]: a left click at a pixel of the command's picture.
struct ClickAt {
    int         x = 0, y = 0;
    uint64_t    cycle = 0;
    std::string text;
};

// What `render` and `panel` feed their gauges.
struct CycleInputs {
    uint64_t                  cycles = 1;
    std::vector<TokenSetting> settings;
    std::vector<NamedSetting> named;
    std::vector<ClickAt>      clicks;
};

// Declares --cycles, --set, --named and --click; `picture` says whose pixels
// a click names ("gauge", "panel").
void declare_cycle_inputs(CLI::App& command, CycleInputs& inputs, const std::string& picture);

// The first input that acts at a cycle past the last one, as a message; empty
// when there is none.
std::string late_input_problem(const CycleInputs& inputs);

// The first --named variable no gauge of `host` registered, as a message
// that lists those there are; empty when every one is registered.
std::string unknown_named_problem(const CycleInputs& inputs, const services::Host& host);

// Sets every --set that has no @N.
void set_starting_values(const CycleInputs& inputs, services::Host& host);

// Runs cycles 0 to inputs.cycles - 1. Before each cycle's update the inputs
// of that cycle apply: its settings, then its named writes, then its clicks,
// each kind in the order given; `click` gets the click's index in
// inputs.clicks. `run_cycle` runs one panel cycle.
void drive_cycles(const CycleInputs& inputs, services::Host& host, const std::function<void(size_t click)>& click,
                  const std::function<void()>& run_cycle);

// The sound platform's side of a run.
struct SoundOptions {
    std::string                wav_output;
    uint32_t                   rate = platform::kDefaultCycleRate;
    platform::HostWindows      windows = platform::HostWindows::Fs98;
    std::vector<std::string>   faults;
};

// Declares --wav, --rate, --windows and --sound-fault.
void declare_sound_options(CLI::App& command, SoundOptions& options);

// A run's sound platform, set up as the options ask: the windows, the
// clock's rate, the capture and the run-time faults, applied to the session
// of the run's host. A fault that lives in the module file acts on copies of
// the modules in a scratch folder, which goes when this object does.
class SoundSession {
public:
    explicit SoundSession(const SoundOptions& options);
    ~SoundSession();
    SoundSession(const SoundSession&) = delete;
    SoundSession& operator=(const SoundSession&) = delete;

    // The file to load for the module at `path`: the file itself, or a copy
    // the module fault altered; empty, with a message, when the copy fails.
    std::string module_file(const std::string& path, std::string& error);
    // For a panel: the same, except that a module the fault does not fit
    // (one without a "STOP" resource) loads as it is.
    std::string panel_module_file(const std::string& path);
    // Why the module fault took no module of a panel; empty when it took one
    // or there is none.
    std::string untaken_fault_problem() const;

    // Sets the run's host session up as the options ask; once, before its
    // modules load.
    void apply(platform::Session& session);

    // Once every module of the session is unloaded: the platform objects
    // left unreleased and, with --wav, the failure to write the capture.
    std::vector<std::string> finish(const platform::Session& session);
    // The capture alone, put in place once the run is known to be good;
    // false with a message. A capture never finished is dropped, leaving its
    // target as it was.
    bool finish_capture(std::string& error);

private:
    const SoundOptions&   options_;
    platform::ModuleFault module_fault_ = platform::ModuleFault::None;
    std::string           scratch_;
    int                   taken_ = 0;
    std::string           not_taken_;  // why the fault fitted none so far
    platform::SoundFaults faults_;     // the run-time faults
    platform::WavFileWriter wav_;
    bool                  wav_open_ = false;
    std::string           wav_error_;  // why the WAV file could not be started
};

// A one-line error on stderr, prefixed with the program name.
void report(const std::string& message);

// For a run given no --gauges: the folder default_gauge_folder finds for the
// panel.cfg (or scenario) at `panel`, said in one line on stderr, into
// `gauge_dir`; false, with a one-line error, when there is none.
bool find_default_gauges(const std::string& panel, std::string& gauge_dir);

// outputs.cpp: why a file cannot be written at `path` (it exists and is not
// a regular file, or its folder is missing or not writable), or empty;
// checked before a run so that bad input costs nothing.
std::string output_path_problem(const std::string& path);
// Why a picture and a sound capture cannot be written to these paths (they
// name one file, however spelt), or empty.
std::string same_output_problem(const std::string& picture, const std::string& sound);
// Writes the canvas as a PNG file, whole or not at all; false with a one-line
// message.
bool write_png_file(const render::Canvas& canvas, const std::string& path, std::string& error);

}  // namespace gh::cli
