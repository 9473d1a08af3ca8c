// The options the commands share, declared and parsed here once: inputs by
// cycle, the files a command reads and writes, and the sound platform that a
// run sets up and checks again once its modules are gone.
#include "host/cli/options.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/panel/gauge_folder.h"
#include "host/panel/module_faults.h"
#include "host/panel/values.h"
#include "host/platform/platform.h"
#include "host/services/host.h"

namespace gh::cli {

// An empty string is CLI11's sign that a value passed, and text becomes the parse error. Existence
// is tested first, so a missing path and a folder get different messages. Whatever exists and is
// not a folder passes; nothing here opens it or looks at its contents.
const CLI::Validator& existing_file() {
    static const CLI::Validator validator(
        [](std::string& path) -> std::string {
            if (!base::path_exists(path)) return "File does not exist: " + path;
            if (base::is_folder(path)) return "File is actually a directory: " + path;
            return {};
        },
        "FILE");
    return validator;
}

// The mirror of existing_file, used for the gauge folder. The path string is left as typed, since
// neither validator writes to it.
const CLI::Validator& existing_folder() {
    static const CLI::Validator validator(
        [](std::string& path) -> std::string {
            if (!base::path_exists(path)) return "Directory does not exist: " + path;
            if (!base::is_folder(path)) return "Directory is actually a file: " + path;
            return {};
        },
        "DIR");
    return validator;
}

}  // namespace gh::cli

namespace gh::cli {
namespace {

// Splits a trailing @N off `text`: N is a cycle counting from 0.
bool split_at_cycle(std::string& text, std::optional<uint64_t>& cycle) {
    // The last @ counts, so an earlier one stays in the text for the caller to judge. Without an @
    // the call succeeds and leaves `cycle` untouched, which lets a caller tell "no cycle given"
    // from "cycle 0". "10=5@3" becomes "10=5" with cycle 3.
    const auto at = text.rfind('@');
    if (at == std::string::npos) return true;
    int64_t n = 0;
    if (!panel::parse_whole_number(std::string_view(text).substr(at + 1), 0, kMaxCycles - 1, n)) return false;
    cycle = static_cast<uint64_t>(n);
    text.resize(at);
    return true;
}

// Built from the same kMaxCycles that bounds the parse in split_at_cycle, so the range the message
// states follows the range accepted.
const std::string kBadCycle = ": cycle after @ must be 0 to " + std::to_string(kMaxCycles - 1);

// Returns an empty string on success, else the whole message, as add_items expects of its parsers.
// `out.text` keeps the item as typed, @N included, for messages made after parsing. With no @N,
// `out.cycle` stays empty: set_starting_values then applies the value, not drive_cycles.
std::string parse_setting(const std::string& text, TokenSetting& out) {
    std::string rest = text;
    out.text = text;
    if (!split_at_cycle(rest, out.cycle)) return "--set " + text + kBadCycle;
    // The cycle is already off `rest` here, so all that follows the first = is the value.
    const auto eq = rest.find('=');
    if (eq == std::string::npos) return "--set " + text + ": expected TOKEN=VALUE or TOKEN=VALUE@N";
    if (!panel::parse_token_number(std::string_view(rest).substr(0, eq), out.token))
        return "--set " + text + ": token " + panel::kTokenRule;
    if (!panel::parse_token_value(std::string_view(rest).substr(eq + 1), out.value))
        return "--set " + text + ": value " + panel::kValueRule;
    return {};
}

// Unlike a setting, a missing @N becomes cycle 0 and is not kept apart: a named variable can be
// written only once a gauge has registered it, so there is no earlier moment to apply it.
std::string parse_named(const std::string& text, NamedSetting& out) {
    std::string rest = text;
    out.text = text;
    std::optional<uint64_t> cycle;
    if (!split_at_cycle(rest, cycle)) return "--named " + text + kBadCycle;
    out.cycle = cycle.value_or(0);
    const auto eq = rest.find('=');
    // An = in first place would leave an empty name, so it is refused like a missing one.
    if (eq == std::string::npos || eq == 0) return "--named " + text + ": expected NAME=VALUE or NAME=VALUE@N";
    out.name = rest.substr(0, eq);
    if (!panel::parse_named_value(std::string_view(rest).substr(eq + 1), out.value))
        return "--named " + text + ": value " + panel::kNamedRule;
    return {};
}

// X,Y in pixels; one far off any picture is caught when the picture's size is known.
std::string parse_click(const std::string& text, ClickAt& out) {
    std::string rest = text;
    out.text = text;
    std::optional<uint64_t> cycle;
    if (!split_at_cycle(rest, cycle)) return "--click " + text + kBadCycle;
    out.cycle = cycle.value_or(0);
    const auto comma = rest.find(',');
    int64_t x = 0, y = 0;
    // The missing comma must be tested first: npos + 1 wraps to 0, and both halves would then be
    // the whole text. The bounds of 100000 either way also keep the casts to int below from losing
    // anything.
    if (comma == std::string::npos ||
        !panel::parse_whole_number(std::string_view(rest).substr(0, comma), -100000, 100000, x) ||
        !panel::parse_whole_number(std::string_view(rest).substr(comma + 1), -100000, 100000, y))
        return "--click " + text + ": expected X,Y or X,Y@N in pixels";
    out.x = static_cast<int>(x);
    out.y = static_cast<int>(y);
    return {};
}

// A repeatable option whose every item goes through `parse`.
template <typename Item>
void add_items(CLI::App& command, const std::string& name, std::vector<Item>& items,
               std::string (*parse)(const std::string&, Item&), const std::string& description) {
    // The callback runs during the parse, after this function has returned, so `items` must
    // outlive the parse; it is held by reference. The first bad item throws, which ends the parse
    // with that item's message. Refusing extra arguments ties one value to each use of the option:
    // otherwise "--set 10=5 panel.cfg" would swallow the file name as a second setting.
    command
        .add_option_function<std::vector<std::string>>(
            name,
            [&items, parse](const std::vector<std::string>& texts) {
                for (const auto& text : texts) {
                    Item item;
                    if (auto error = parse(text, item); !error.empty()) throw CLI::ValidationError(error);
                    items.push_back(std::move(item));
                }
            },
            description)
        ->take_all()
        ->allow_extra_args(false);
}

// Needs `cycles` to be at least 1, or the subtraction wraps; the range check on --cycles holds a
// typed value to that. Cycle 60 with --cycles 60 is reported as past the last cycle, 59.
std::string past_last(const std::string& option, const std::string& text, uint64_t cycle, uint64_t cycles) {
    return option + " " + text + ": cycle " + std::to_string(cycle) + " is past the last cycle, " +
           std::to_string(cycles - 1) + " (cycles count from 0)";
}

}  // namespace

// Every message is escaped once more as a whole, so that no path or name
// that reached it unescaped can break its line or speak to the terminal.
void report(const std::string& message) { std::fprintf(stderr, "gaugehost: %s\n", base::printable(message).c_str()); }

void declare_module_file(CLI::App& command, std::string& path) {
    command.add_option("module", path, "Gauge module (.gau)")->required()->check(existing_file());
}

void declare_gauge_name(CLI::App& command, std::string& name, const std::string& without) {
    command.add_option("--gauge", name, "Gauge name (default: " + without + ")");
}

void declare_panel_file(CLI::App& command, std::string& config) {
    command.add_option("config", config, "Panel configuration (panel.cfg)")->required()->check(existing_file());
}

// Whether `all` is null decides the form of the option: without it only a number is taken, with it
// the word "all" as well.
void declare_window(CLI::App& command, int& window, const std::string& without, bool* all) {
    if (all == nullptr) {
        command.add_option("--window", window, "Window number N of [WindowNN] (default: " + without + ")")
            ->check(CLI::Range(0, 9999));
        return;
    }
    command.add_option_function<std::string>(
        "--window",
        [&window, all](const std::string& text) {
            int64_t n = 0;
            // "all" leaves `window` as it was, so a caller has to look at `*all` before it uses
            // the number. A number clears `*all`, whatever it started as.
            if (text == "all") *all = true;
            else if (panel::parse_whole_number(text, 0, 9999, n)) window = static_cast<int>(n), *all = false;
            else throw CLI::ValidationError("--window " + text + ": expected a window number from 0 to 9999, or all");
        },
        "Window number N of [WindowNN] (default: " + without + "), or all");
}

// The check runs on a typed value only, so a default folder that does not exist is not caught
// during the parse.
void declare_gauge_dir(CLI::App& command, std::string& gauge_dir) {
    command.add_option("--gauges", gauge_dir, "Folder holding the .gau modules")
        ->capture_default_str()
        ->check(existing_folder());
}

// No default is captured for the help text, because the folder depends on where the panel lies;
// find_default_gauges works it out after the parse.
void declare_found_gauge_dir(CLI::App& command, std::string& gauge_dir) {
    command
        .add_option("--gauges", gauge_dir,
                    "Folder holding the .gau modules (default: as the simulator finds them, <sim>/Gauges for a panel "
                    "in <sim>/Aircraft/<aircraft>/Panel, else a Gauges folder beside it; else the modules installed "
                    "with gaugehost)")
        ->check(existing_folder());
}

void declare_picture_output(CLI::App& command, std::string& path, const std::string& or_folder) {
    if (or_folder.empty()) {
        command.add_option("-o,--output", path, "PNG file to write")->required()->check(output_path_problem);
        return;
    }
    // Whether it must be a file or a folder is known only once every option is read.
    command.add_option("-o,--output", path, "PNG file to write; " + or_folder)->required();
}

void declare_full_redraw(CLI::App& command, bool& full_redraw) {
    command.add_flag("--full-redraw", full_redraw,
                     "Draw every picture whole on every cycle instead of only what changed (the reference)");
}

// For use when --gauges was left out: it does not look at what `gauge_dir` already holds. On
// failure it has reported the reason itself and leaves `gauge_dir` alone, so the caller need only
// stop. On success it also reports the folder chosen, and why.
bool find_default_gauges(const std::string& panel, std::string& gauge_dir) {
    const panel::GaugeFolder found = panel::default_gauge_folder(panel, base::program_path());
    if (found.path.empty()) {
        report(panel + ": no gauge folder found (no simulator Gauges folder above it, no Gauges folder beside it, "
                       "no modules installed with gaugehost); give --gauges DIR");
        return false;
    }
    report("--gauges not given: loading the modules from " + found.path + ", " + found.source);
    gauge_dir = found.path;
    return true;
}

// Options may come in any order, so an @N cannot be held against --cycles while parsing. Here it
// is checked against kMaxCycles only; late_input_problem does the rest.
void declare_cycle_inputs(CLI::App& command, CycleInputs& o, const std::string& picture) {
    command.add_option("--cycles", o.cycles, "Panel cycles to run (update, generate, draw), numbered from 0")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, kMaxCycles));
    add_items(command, "--set", o.settings, parse_setting,
              "Variable TOKEN=VALUE in the host's store before the gauges start, or TOKEN=VALUE@N before cycle "
              "N (repeatable). TOKEN: 1 to 4294967295, decimal or 0x hex; VALUE: a decimal number, inf, -inf "
              "or nan");
    add_items(command, "--named", o.named, parse_named,
              "Write a named variable a gauge registered, NAME=VALUE before cycle 0 or NAME=VALUE@N before cycle "
              "N (repeatable). VALUE: a 32-bit integer, decimal or 0x hex");
    add_items(command, "--click", o.clicks, parse_click,
              "Left click at " + picture + " pixel X,Y before cycle 0, or X,Y@N before cycle N (repeatable)");
    command.footer("Cycles count from 0, as in scenario files: @N acts just before cycle N's update, and the "
                   "last cycle is --cycles minus 1. In one cycle the --set values apply first, then the "
                   "--named writes, then the clicks.");
}

// Call it once the parse is complete. It returns the first input that would never take effect,
// looking at settings, then named writes, then clicks, or an empty string. Settings without @N
// have no cycle to check.
std::string late_input_problem(const CycleInputs& o) {
    for (const auto& s : o.settings)
        if (s.cycle && *s.cycle >= o.cycles) return past_last("--set", s.text, *s.cycle, o.cycles);
    for (const auto& n : o.named)
        if (n.cycle >= o.cycles) return past_last("--named", n.text, n.cycle, o.cycles);
    for (const auto& c : o.clicks)
        if (c.cycle >= o.cycles) return past_last("--click", c.text, c.cycle, o.cycles);
    return {};
}

// Has to run after the gauges have registered their variables; any earlier, a correct name would
// be turned down too. The message lists the names that do exist, to help with a misspelt one.
std::string unknown_named_problem(const CycleInputs& o, const services::Host& host) {
    for (const auto& n : o.named) {
        if (host.read_named(n.name)) continue;
        std::string known;
        for (const auto& name : host.named_variables()) known += (known.empty() ? "" : ", ") + base::excerpt(name);
        return "--named " + n.text + ": no gauge registered a variable of that name" +
               (known.empty() ? std::string(" (there are none)") : " (there are " + known + ")");
    }
    return {};
}

// Call it before the gauges start. A setting with @0 is not applied here but by drive_cycles, so
// "10=5" is in the store while the gauges start and "10=5@0" is not.
void set_starting_values(const CycleInputs& o, services::Host& host) {
    for (const auto& s : o.settings)
        if (!s.cycle) host.set_token(s.token, s.value);
}

namespace {
// Cycles per second of the wall clock when the system's DirectSound plays
// the sound, which runs in real time; zero: as fast as they run.
uint32_t g_real_time_rate = 0;
}  // namespace

// Inputs due at a cycle are applied just before it runs, in the order the --cycles footer
// promises: settings, named writes, clicks. Within each kind they keep the order typed, so of two
// values for one token at the same cycle the later is set last.
void drive_cycles(const CycleInputs& o, services::Host& host, const std::function<void(size_t click)>& click,
                  const std::function<void()>& run_cycle) {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < o.cycles; ++n) {
        // Each deadline is counted from `start`, not from the cycle before, so delays and rounding
        // do not add up, and a late cycle runs at once. At a rate of 20, cycle 1 is due after
        // 50000 microseconds and cycle 30 after 1500000.
        if (g_real_time_rate)
            std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / g_real_time_rate));
        // An empty `s.cycle` equals no number, so starting values are not set again here.
        for (const auto& s : o.settings)
            if (s.cycle == n) host.set_token(s.token, s.value);
        for (const auto& v : o.named)
            if (v.cycle == n) host.write_named(v.name, v.value);
        // The caller gets the index into `o.clicks`, not the coordinates, and can keep data of its
        // own beside each click.
        for (size_t i = 0; i < o.clicks.size(); ++i)
            if (o.clicks[i].cycle == n) click(i);
        run_cycle();
    }
}

void declare_sound_options(CLI::App& command, SoundOptions& o) {
    command.add_option("--wav", o.wav_output, "Write everything the gauges made audible as a WAV file")
        ->check(output_path_problem);
    command.add_option("--rate", o.rate, "Panel cycles per second of the playback clock")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1000u));
    // The transformer takes its own copy of this map, so the map may go out of scope before the
    // parse. The words must match in case.
    const std::map<std::string, platform::HostWindows> windows = {
        {"fs98", platform::HostWindows::Fs98},
        {"combat", platform::HostWindows::CombatOnly},
        {"none", platform::HostWindows::None},
    };
    command.add_option("--windows", o.windows, "Simulator windows that exist: fs98 (default), combat (only the "
                                               "combat simulator's) or none")
        ->transform(CLI::CheckedTransformer(windows));
    // The name is applied to throwaway values just to learn whether it is known. SoundSession
    // applies it for real, and can ignore the result because of this check.
    command.add_option("--sound-fault", o.faults,
                       "Inject a sound fault (repeatable): " + platform::sound_fault_names(false))
        ->check([](const std::string& name) {
            platform::SoundFaults f;
            platform::ModuleFault m = platform::ModuleFault::None;
            return platform::apply_fault_name(name, f, m) ? std::string() : "unknown sound fault " + name;
        });
}

// A WAV file that cannot be opened does not stop the run here: the reason waits in `wav_error_`
// until finish_capture hands it on.
SoundSession::SoundSession(const SoundOptions& o) : options_(o) {
    if (!o.wav_output.empty()) wav_open_ = wav_.open(o.wav_output, wav_error_);
    for (const auto& name : o.faults) platform::apply_fault_name(name, faults_, module_fault_);
}

// The paths module_file returns for a module fault lie in this folder, so the session must outlive
// their use.
SoundSession::~SoundSession() {
    if (!scratch_.empty()) base::remove_tree(scratch_);
}

// Must come before drive_cycles, which reads the real-time rate set here, and before any sound
// that should reach the WAV file.
void SoundSession::apply(platform::Session& session) {
    session.set_host_windows(options_.windows);
    session.sound().set_cycle_rate(options_.rate);
    if (platform::system_sound()) g_real_time_rate = options_.rate;
    // The sound goes to its file as the cycles run, so a long run holds none of it.
    if (wav_open_) session.sound().set_capture_sink(wav_.sink());
    session.sound().set_faults(faults_);
}

// Without a module fault the original path is used and no folder is made. Otherwise the first call
// makes one scratch folder that later calls share. An empty result means failure, with the reason
// in `error`.
std::string SoundSession::module_file(const std::string& path, std::string& error) {
    if (module_fault_ == platform::ModuleFault::None) return path;
    if (scratch_.empty()) {
        scratch_ = base::make_scratch_folder("gaugehost");
        if (scratch_.empty()) {
            error = "cannot create a scratch folder";
            return {};
        }
    }
    return panel::prepare_module_copy(path, module_fault_, scratch_, error);
}

// A panel can hold several modules, and not each need be able to take the fault. One that cannot
// is loaded unaltered instead of failing the panel; the first such reason is kept for
// untaken_fault_problem.
std::string SoundSession::panel_module_file(const std::string& path) {
    if (module_fault_ == platform::ModuleFault::None) return path;
    std::string why;
    std::string copy = module_file(path, why);
    if (copy.empty()) {
        if (not_taken_.empty()) not_taken_ = base::file_name(path) + ": " + why;
        return path;
    }
    ++taken_;
    return copy;
}

// Ask only after the panel's modules have gone through panel_module_file: until one has taken the
// fault, the count is zero and this reports a problem.
std::string SoundSession::untaken_fault_problem() const {
    if (module_fault_ == platform::ModuleFault::None || taken_ > 0) return {};
    std::string name;
    for (const auto& f : platform::sound_fault_table())
        if (f.module == module_fault_) name = f.name;
    return "--sound-fault " + name + ": no module on the panel could take it" +
           (not_taken_.empty() ? std::string() : " (" + not_taken_ + ")");
}

// A failed capture joins the list instead of replacing it, so problems with the sound objects are
// still told. An empty list means neither found any.
std::vector<std::string> SoundSession::finish(const platform::Session& session) {
    std::vector<std::string> problems = session.sound().object_problems();
    std::string error;
    if (!finish_capture(error)) problems.push_back(error);
    return problems;
}

bool SoundSession::finish_capture(std::string& error) {
    // A file that failed to open is reported with its first error and never reaches `wav_.finish`.
    // Without --wav the next line succeeds and leaves `error` untouched.
    if (!wav_error_.empty()) return error = wav_error_, false;
    return options_.wav_output.empty() || wav_.finish(error);
}

}  // namespace gh::cli
