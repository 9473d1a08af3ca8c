// `gaugehost bench`: the cost of one panel cycle of each module, and of a
// whole panel, split between the module's own code and the host's; with the
// platform calls and allocations made on the cycle. Figures are printed,
// never judged: what is fast enough is the reader's call.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/base/files.h"
#include "host/cli/allocations.h"
#include "host/cli/commands.h"
#include "host/cli/modules.h"
#include "host/panel/background.h"
#include "host/panel/bench.h"
#include "host/panel/panel.h"
#include "host/panel/panel_config.h"
#include "host/platform/sound_platform.h"

namespace gh::cli {
namespace {

// Times the known gauges one at a time, then a panel as a whole, and prints one table followed by
// the cost of a crossing. run_bench drives it: bench_gauge and bench_panel each set up a fresh
// host, give bench::measure one callback that sets the variables and one that runs a cycle, and
// hand back a Row or an error. Each subject runs twice, sweep then steady, from a new load each
// time. A failed run is reported and costs its own row and the exit code, while an unusable panel
// configuration ends the bench before the table.
constexpr const char* kDefaultPanel = "examples/panel/panel.cfg";
// Guarded calls of an empty routine timed for the crossing line.
constexpr uint32_t kCrossings = 100000;
// Gap between gauges when the bench lays the known gauges out side by side.
constexpr int kSideBySideGap = 10;

// The figures are held by value, since the host they were measured on is gone by the time
// run_bench prints the rows. A label longer than the table's 33-character first column is printed
// in full and pushes the rest of its line to the right.
struct Row {
    std::string   label;
    bench::Figures figures;
};

// Under callgrind, where the measured modules' images lie, one line per
// dump: script/bench counts as module code only the instructions at those
// addresses, the meter and the crossings being host code.
void print_module_images(const std::string& dump, const std::vector<const pe::Module*>& modules) {
    if (!bench::under_callgrind()) return;
    std::string line = "module images of \"" + dump + "\":";
    // One range takes 22 characters and the terminator, so 32 bytes hold it whatever the addresses
    // are.
    char range[32];
    for (const pe::Module* m : modules) {
        // The second address is one past the image's last byte: a module at 0x10000000 with an
        // image of 0x6000 bytes prints 0x10000000-0x10006000.
        std::snprintf(range, sizeof range, " 0x%08x-0x%08x", m->base(), m->base() + static_cast<uint32_t>(m->image().size()));
        line += range;
    }
    std::printf("%s\n", line.c_str());
}

// The result is text so that a number and "n/a" can share one right-aligned %s column. The format
// must take exactly one double; a result of 32 characters or more is cut, not overrun.
std::string format_number(const std::optional<double>& v, const char* format) {
    if (!v) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

void print_table(const std::vector<Row>& rows) {
    std::printf("%-33s %12s %12s %10s | %12s %12s %10s | %9s %9s\n", "", "module code", "", "", "host", "", "",
                "services", "platform");
    std::printf("%-33s %12s %12s %10s | %12s %12s %10s | %9s %9s\n", "gauge", "ns/cycle", "instr/cycle",
                "malloc", "ns/cycle", "instr/cycle", "malloc", "/cycle", "calls");
    for (const Row& r : rows) {
        const bench::Figures& f = r.figures;
        // A count that was not taken becomes an empty optional and prints as "n/a", so that it
        // cannot be read as a measured zero.
        const std::optional<double> module_alloc =
            f.allocations_counted ? std::optional<double>(f.module.allocations) : std::nullopt;
        const std::optional<double> host_alloc =
            f.allocations_counted ? std::optional<double>(f.host.allocations) : std::nullopt;
        // The column widths repeat those of the two heading lines above and have to change
        // together with them. Times and call counts are plain numbers here; only instructions and
        // allocations can be absent.
        std::printf("%-33s %12.1f %12s %10s | %12.1f %12s %10s | %9.2f %9.2f\n", r.label.c_str(), f.module.ns,
                    format_number(f.module.instructions, "%.0f").c_str(), format_number(module_alloc, "%.2f").c_str(),
                    f.host.ns, format_number(f.host.instructions, "%.0f").c_str(),
                    format_number(host_alloc, "%.2f").c_str(), f.service_calls, f.platform_calls);
    }
}

bench::Options bench_options(uint64_t cycles) {
    bench::Options o;
    o.cycles = cycles;
    // The warm-up is a tenth of the measured cycles, held between 10 and 500: 2000 cycles give
    // 200, 50 give 10 and 10000 give 500. Below 10 measured cycles the warm-up is the longer part.
    o.warmup = std::clamp<uint64_t>(cycles / 10, 10, 500);
    o.allocations = allocation_counter();
    return o;
}

// What the measured cycles do to the variables: sweep moves every one on
// every cycle; steady holds them where the sweep is half way, so that
// nothing changes.
enum class Motion { Sweep, Steady };

const char* motion_name(Motion m) { return m == Motion::Sweep ? "sweep" : "steady"; }

// Both motions go through apply_sweeps on every call, so steady still writes the variables, with
// the same values each time. With a total of 2000, steady passes 1000 for every n; with a total of
// 1 the integer division gives 0, the start of the sweep.
void move_variables(services::Host& host, std::span<const bench::Sweep> sweeps, Motion motion, uint64_t n, uint64_t total) {
    if (motion == Motion::Sweep) bench::apply_sweeps(host, sweeps, n, total);
    else bench::apply_sweeps(host, sweeps, total / 2, total);
}

// One gauge alone in a host of its own: its lifecycle around the measured
// cycles.
std::optional<Row> bench_gauge(const std::string& dir, const KnownGauge& known, Motion motion, const BenchOptions& o,
                               std::string& error) {
    const uint64_t cycles = o.cycles;
    const std::string name = known.module;
    const std::string path = dir + "/" + name + ".gau";
    // The host is local, so the two motions share no state, and the module and gauge pointers
    // below are good only until this function returns.
    services::Host host;
    host.set_full_redraw(o.full_redraw);
    pe::Module* module = host.load(path, error);
    // When the load fails open_gauge is not tried, so the error text from the load is the one the
    // caller reports.
    services::Gauge* gauge = module ? host.open_gauge(*module, known.gauge, error) : nullptr;
    if (gauge == nullptr) return std::nullopt;
    host.install(*gauge);
    host.initialize(*gauge);
    // install and initialize are not checked one by one; the host gathers their errors, and this
    // one test after both keeps a gauge that failed in either from being measured. Only the first
    // error goes into the message.
    if (host.failed()) {
        error = name + ": " + host.errors().front();
        return std::nullopt;
    }
    const std::span<const bench::Sweep> sweeps = known.sweeps;
    const std::string label = name + "!" + gauge->header->gauge_name + " " + motion_name(motion);
    // The variables and the cycle are separate callbacks, so that measure can call them
    // separately. Both refer to locals of this function and must not be kept after measure
    // returns.
    const auto figures = bench::measure(
        host, [&](uint64_t n, uint64_t total) { move_variables(host, sweeps, motion, n, total); },
        [&] { host.run_cycle(*gauge); }, bench_options(cycles), name + " " + motion_name(motion), error);
    // The name has to be the same text that was given to measure, since it ties this line to the
    // dump of that run. It is printed while the module is still loaded, as the base and image size
    // are read from it.
    print_module_images(name + " " + motion_name(motion), {module});
    // The kill comes before the figures are tested, so the gauge is also taken down after a
    // measurement that failed.
    host.kill(*gauge);
    if (!figures) return std::nullopt;
    return Row{.label = label, .figures = *figures};
}

// The known gauges in one row, as a panel without a configuration file.
panel::PanelConfig side_by_side(const std::string& dir) {
    panel::PanelConfig config;
    config.file = "(the known gauges side by side)";
    panel::PanelWindow window;
    int x = 0;
    for (const KnownGauge& g : known_gauges()) {
        // A module that is not there leaves no hole: neither the number nor x has moved on when it
        // is passed over.
        if (!base::path_exists(dir + "/" + g.module + ".gau")) continue;
        panel::GaugePlacement p;
        // Numbers follow the gauges placed so far, 0, 1, 2, and not their index among the known
        // gauges.
        p.number = static_cast<int>(window.gauges.size());
        p.module = g.module;
        p.gauge = g.gauge;
        p.x = x;
        p.y = 0;
        window.gauges.push_back(p);
        // Every gauge gets a slot of 320 pixels whatever its own width, so the left edges lie at
        // 0, 330, 660 and so on.
        x += 320 + kSideBySideGap;
    }
    // The window is added even when no gauge was found; run_bench then refuses the configuration
    // for having nothing to measure.
    config.windows.push_back(window);
    return config;
}

// The panel's cycle: every gauge's, then the panel picture composed.
std::optional<Row> bench_panel(const std::string& dir, const panel::PanelConfig& config, Motion motion,
                               const BenchOptions& o, std::string& error) {
    render::Canvas background;
    // Only the first window is measured, and the caller must have made sure there is one, since
    // front() on an empty vector is undefined.
    if (!panel::read_background(config, config.windows.front(), background, error)) return std::nullopt;
    panel::Panel panel(dir);
    panel.set_full_redraw(o.full_redraw);
    panel.load(config, config.windows.front(), std::move(background));
    panel.start();
    // Both motions load the same panel, so its problems are reported on the first of the two runs
    // only. They do not stop the measurement.
    if (motion == Motion::Sweep)
        for (const auto& problem : panel.problems()) report(problem);
    std::vector<bench::Sweep> sweeps;
    int drawn = 0;
    for (const panel::PanelGauge& g : panel.gauges()) {
        // A placement without a gauge counts neither in the label nor in the sweeps, so the label
        // can give fewer gauges than the configuration places.
        if (g.gauge == nullptr) continue;
        ++drawn;
        // A gauge that is not among the known ones still runs in the panel's cycle, but adds no
        // sweeps of its own. A gauge placed twice adds its sweeps twice.
        if (const KnownGauge* known = find_known_gauge(g.placement.gauge))
            sweeps.insert(sweeps.end(), known->sweeps.begin(), known->sweeps.end());
    }
    services::Host& host = panel.host();
    const std::string label = "panel (" + std::to_string(drawn) + " gauges) " + motion_name(motion);
    const auto figures = bench::measure(
        host, [&](uint64_t n, uint64_t total) { move_variables(host, sweeps, motion, n, total); },
        [&] { panel.cycle(); }, bench_options(o.cycles), std::string("panel ") + motion_name(motion), error);
    std::vector<const pe::Module*> modules;
    // Several gauges can come from one module; the search keeps its image range from being listed
    // more than once.
    for (const panel::PanelGauge& g : panel.gauges())
        if (g.gauge && g.gauge->module && std::find(modules.begin(), modules.end(), g.gauge->module) == modules.end())
            modules.push_back(g.gauge->module);
    print_module_images(std::string("panel ") + motion_name(motion), modules);
    panel.stop();
    if (!figures) return std::nullopt;
    return Row{.label = label, .figures = *figures};
}

// The cost of one crossing, the last lines of the bench.
int print_crossing() {
    std::string error;
    // Both figures come from one measurement, so a failure leaves out both lines.
    const auto crossing = bench::measure_crossing(kCrossings, error);
    if (!crossing) return report(error), kExitRunFailed;
    std::printf("one crossing into module code (a guarded call of an empty routine, %u calls): %.1f ns, %s instructions\n",
                static_cast<unsigned>(crossing->crossings), crossing->call.ns,
                format_number(crossing->call.instructions, "%.1f").c_str());
    std::printf("one host entry from module code (an empty host function, beyond the guarded call): %.1f ns, %s "
                "instructions\n",
                crossing->host_entry.ns, format_number(crossing->host_entry.instructions, "%.1f").c_str());
    return kExitOk;
}

}  // namespace

// The parser keeps references to the fields of o and fills them while parsing, so o must outlive
// the command. Options not given keep the defaults of BenchOptions.
void declare_bench_options(CLI::App& command, BenchOptions& o) {
    declare_gauge_dir(command, o.gauge_dir);
    // At least one cycle is required because the figures are given per cycle.
    command.add_option("--cycles", o.cycles, "Measured panel cycles per gauge and for the panel (default 2000)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{10000000}));
    // The file check applies to a path that was given. Without the option o.panel stays empty,
    // which is how run_bench knows to look for the default itself.
    command.add_option("--panel", o.panel,
                       std::string("Panel to measure as a whole (default ") + kDefaultPanel +
                           " when present, else the known gauges side by side)")
        ->check(existing_file());
    declare_full_redraw(command, o.full_redraw);
    command.add_flag("--crossing", o.crossing_only,
                     "Measure only what one crossing into module code and one host entry cost (script/bench-crossing)");
}

int run_bench(const BenchOptions& o) {
    if (o.crossing_only) return print_crossing();
    // The warm-up is taken from bench_options, which the runs use too, so the heading cannot
    // disagree with them.
    std::printf("gaugehost bench: %llu measured panel cycles per run, after %llu warm-up cycles\n",
                static_cast<unsigned long long>(o.cycles),
                static_cast<unsigned long long>(bench_options(o.cycles).warmup));
    // Callgrind is tested first because it gives exact instruction totals even on a machine
    // without a usable counter.
    if (bench::under_callgrind())
        std::printf("under callgrind: times are not meaningful; each run dumps \"<gauge> module\" and "
                    "\"<gauge> host\" with exact instruction totals\n");
    else if (!bench::instructions_countable())
        std::printf("instructions: n/a, this machine gives no user-space instruction counter "
                    "(valgrind --tool=callgrind counts them exactly, see docs/benchmarks.md)\n");
    std::printf("\n");

    int status = kExitOk;
    // Rows are collected and printed after the last run, so that skip notices, image lines and
    // errors do not land inside the table.
    std::vector<Row> rows;
    for (const KnownGauge& g : known_gauges()) {
        // A module that is not built is no failure: the exit code stays as it was.
        if (!base::path_exists(o.gauge_dir + "/" + g.module + ".gau")) {
            std::printf("%s: not built, skipped\n", g.module);
            continue;
        }
        for (const Motion motion : {Motion::Sweep, Motion::Steady}) {
            std::string error;
            if (auto row = bench_gauge(o.gauge_dir, g, motion, o, error)) rows.push_back(*row);
            else report(error), status = kExitRunFailed;
        }
    }

    panel::PanelConfig config;
    std::string panel_path = o.panel;
    // The path is relative, so the default panel is found only when the working directory is the
    // one that holds examples.
    if (panel_path.empty() && base::path_exists(kDefaultPanel)) panel_path = kDefaultPanel;
    std::string error;
    if (panel_path.empty()) config = side_by_side(o.gauge_dir);
    else if (!panel::read_panel_config(panel_path, config, error)) return report(error), kExitBadInput;
    // This covers a file that was read as well as the side by side layout, and it is what lets
    // bench_panel use windows.front() without a test.
    if (config.windows.empty() || config.windows.front().gauges.empty()) {
        report(config.file + ": no window with gauges to measure");
        return kExitBadInput;
    }
    for (const Motion motion : {Motion::Sweep, Motion::Steady}) {
        if (auto row = bench_panel(o.gauge_dir, config, motion, o, error)) rows.push_back(*row);
        else report(error), status = kExitRunFailed;
    }

    print_table(rows);
    std::printf("\n");
    // The status is only ever raised here, so a crossing that succeeds does not hide an earlier
    // failed run.
    if (print_crossing() != kExitOk) status = kExitRunFailed;
    std::printf("\nmodule code: the gauge's routines and value callbacks, with the platform calls they make;\n"
                "host: the host's cycle and the panel services (evaluation, drawing). malloc: allocation\n"
                "calls per cycle; platform calls are counted, not logged. sweep: every variable moving on\n"
                "every cycle; steady: nothing changing. A panel cycle includes composing the panel picture%s. Panel: %s\n",
                o.full_redraw ? ", drawn whole (--full-redraw)" : "",
                panel_path.empty() ? "the known gauges side by side" : panel_path.c_str());
    return status;
}

}  // namespace gh::cli
