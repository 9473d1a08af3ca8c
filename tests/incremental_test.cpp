// Drawing only what changed must give the very pixels of a full redraw. On
// every cycle of the example scenarios, of the bench's sweeps and of seeded
// random walks, each gauge's canvas is compared byte for byte with the gauge
// drawn whole from the same state, and the panel picture with the panel
// composed whole from those canvases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/cli/modules.h"
#include "host/panel/panel.h"
#include "host/panel/scenario.h"
#include "host/platform/sound_platform.h"
#include "support.h"

namespace gh::test {
namespace {

// Runs panels cycle by cycle and after every cycle compares what was drawn piecemeal with the same
// state drawn whole. The tests share one path: load a configuration, start the panel, change its
// inputs, run a cycle, then ask frame_difference. That helper returns text, empty for a match, so
// a failed test prints the cycle and the first pixel that differs. The tests differ in where the
// changes come from: scenario files, the bench's sweeps, or a seeded generator whose number
// reproduces a failing walk.
const std::filesystem::path kExamples = std::filesystem::path(FIXTURE_DIR) / ".." / ".." / "examples";

// Where two pictures of one size first differ, or empty when they do not.
std::string difference(const render::Canvas& drawn, const render::Canvas& full) {
    // Sizes come first because the mismatch search below takes its length from the drawn picture
    // alone and would read past a smaller full one.
    if (drawn.width != full.width || drawn.height != full.height)
        return "is " + std::to_string(drawn.width) + " x " + std::to_string(drawn.height) + ", drawn whole " +
               std::to_string(full.width) + " x " + std::to_string(full.height);
    const auto at = std::mismatch(drawn.pixels.begin(), drawn.pixels.end(), full.pixels.begin());
    // Two pictures without pixels also return here, before the division by width below.
    if (at.first == drawn.pixels.end()) return {};
    const size_t i = static_cast<size_t>(at.first - drawn.pixels.begin());
    auto rgb = [](const render::Rgb& p) {
        return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
    };
    // Pixels lie row after row, so at width 320 index 645 is column 5 of row 2.
    return "differs first at pixel (" + std::to_string(i % static_cast<size_t>(drawn.width)) + ", " +
           std::to_string(i / static_cast<size_t>(drawn.width)) + "): " + rgb(*at.first) + ", drawn whole " +
           rgb(*at.second);
}

// What differs between the panel as drawn and drawn whole, or empty.
std::string frame_difference(panel::Panel& panel) {
    // Gauges are compared before the panel picture, so a wrong gauge is reported by its module and
    // not as some pixel of the panel. Gauges that are missing or not installed are passed over,
    // which is why a test that needs every gauge must check the panel's problems itself.
    for (const panel::PanelGauge& g : panel.gauges()) {
        if (g.gauge == nullptr || !g.gauge->installed) continue;
        if (auto d = difference(g.gauge->canvas, panel.host().full_picture(*g.gauge)); !d.empty())
            return g.placement.module + "'s canvas " + d;
    }
    // Reached only when all compared canvases match, so a difference here comes from putting them
    // together.
    if (auto d = difference(panel.picture(), panel.render()); !d.empty()) return "the panel picture " + d;
    return {};
}

// Builds the configuration in memory, so no panel.cfg is needed. Callers load its single window
// with windows.front().
panel::PanelConfig one_window(std::vector<panel::GaugePlacement> gauges) {
    panel::PanelConfig config;
    config.file = "(test panel)";
    config.windows.push_back(panel::PanelWindow{0, 0, std::move(gauges)});
    return config;
}

panel::GaugePlacement placement_of(const cli::KnownGauge& m, int x = 0, int y = 0) {
    panel::GaugePlacement p;
    p.module = m.module;
    p.gauge = m.gauge;
    p.x = x;
    p.y = y;
    return p;
}

TEST(IncrementalDrawing, ExampleScenariosMatchAFullRedrawOnEveryCycle) {
    // Counted so that a folder without scenarios fails the test at the end instead of passing with
    // nothing compared.
    int scenarios = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".scenario") continue;
        ++scenarios;
        panel::Scenario s;
        std::string error;
        ASSERT_TRUE(panel::read_scenario(entry.path().string(), s, error)) << error;
        panel::ScenarioHooks hooks = panel::sound_platform_hooks();
        uint64_t frames = 0;
        std::string failure;
        // The hook holds frames and failure by reference, so both must outlive run_scenario. After
        // the first difference it stops comparing but goes on counting, which keeps the frame
        // count below valid for a failing scenario too.
        hooks.on_frame = [&](panel::Panel& panel, uint64_t cycle) {
            ++frames;
            if (failure.empty())
                if (auto d = frame_difference(panel); !d.empty()) failure = "cycle " + std::to_string(cycle) + ": " + d;
        };
        panel::run_scenario(s, GAUGE_DIR, hooks);
        // Cycles run from 0 to last_cycle inclusive: a last cycle of 99 means 100 frames.
        EXPECT_EQ(frames, s.last_cycle + 1) << entry.path();
        EXPECT_EQ(failure, "") << entry.path();
    }
    EXPECT_GT(scenarios, 0) << "no scenarios in " << kExamples;
}

TEST(IncrementalDrawing, BenchSweepsMatchAFullRedrawOnEveryCycle) {
    constexpr uint64_t kCycles = 240;
    std::vector<panel::GaugePlacement> everyone;
    std::vector<bench::Sweep> all_sweeps;
    int x = 0;
    for (const cli::KnownGauge& m : cli::known_gauges()) {
        everyone.push_back(placement_of(m, x, 0));
        // Each gauge starts 320 pixels right of the one before: 0, 320, 640 and so on.
        x += 320;
        all_sweeps.insert(all_sweeps.end(), m.sweeps.begin(), m.sweeps.end());
    }
    struct Run {
        std::string               label;
        std::vector<panel::GaugePlacement> gauges;
        std::vector<bench::Sweep> sweeps;
    };
    std::vector<Run> runs;
    for (const cli::KnownGauge& m : cli::known_gauges())
        runs.push_back({std::string(m.module) + "!" + m.gauge, {placement_of(m)}, {m.sweeps.begin(), m.sweeps.end()}});
    // The last run drives all gauges in one panel with all their sweeps together, after each has
    // been run alone.
    runs.push_back({"every known gauge side by side", everyone, all_sweeps});
    for (const Run& run : runs) {
        panel::Panel panel(GAUGE_DIR);
        const panel::PanelConfig config = one_window(run.gauges);
        panel.load(config, config.windows.front());
        panel.start();
        // A gauge that failed to load would be skipped by frame_difference and the run would pass
        // without testing it, so problems end the test here.
        ASSERT_EQ(panel.problems(), std::vector<std::string>{}) << run.label;
        std::string failure;
        // The sweeps are applied before the cycle that has to draw them. They get both the cycle
        // number and the total, and the loop ends at the first difference.
        for (uint64_t n = 0; n < kCycles && failure.empty(); ++n) {
            bench::apply_sweeps(panel.host(), run.sweeps, n, kCycles);
            panel.cycle();
            if (auto d = frame_difference(panel); !d.empty()) failure = "cycle " + std::to_string(n) + ": " + d;
        }
        EXPECT_EQ(failure, "") << run.label;
        panel.stop();
    }
}

// A token a gauge reads, and the size of its range.
struct Variable {
    uint32_t token;
    double   range;
};
// The range sets the scale of the walk. For token 138 a small step is at most 360 either way and a
// large jump lands between -12000 and 24000.
constexpr Variable kVariables[] = {{138, 12000}, {624, 100}, {643, 100}, {354, 3}, {67, 1}, {73, 1000}, {2, 51200}};

// One seeded walk: each cycle may change variables by small steps, large
// jumps, NaN or infinities; click a gauge; write OMI_HILO; hide or show an
// element; and change the layout: a gauge scaled up or down, moved (over
// others), taken off the panel and put back.
class RandomWalk {
public:
    RandomWalk(const panel::PanelConfig& config, uint32_t seed) : panel_(GAUGE_DIR), rng_(seed) {
        panel_.load(config, config.windows.front());
        panel_.start();
        // One value for each entry of kVariables, at the same index; step relies on that pairing.
        for (const Variable& v : kVariables) values_.push_back(0.0);
    }
    ~RandomWalk() { panel_.stop(); }

    // Runs `cycles` cycles; the first difference from a full redraw, or empty.
    std::string run(uint64_t cycles) {
        for (uint64_t n = 0; n < cycles; ++n) {
            step();
            panel_.cycle();
            if (auto d = frame_difference(panel_); !d.empty()) return "cycle " + std::to_string(n) + ": " + d;
        }
        return {};
    }

private:
    // The draw lies in [0, 1), so a probability of 0 never succeeds and 1 always does.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    // The distribution includes both ends, hence n - 1. It needs n of at least 1, so callers check
    // that there are gauges or elements before picking one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double between(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    // All choices come from one generator, so adding, removing or reordering a draw changes
    // everything that follows for a given seed. Gauges are removed and added last, which keeps the
    // count taken earlier valid for each index picked from it.
    void step() {
        for (size_t i = 0; i < values_.size(); ++i) {
            if (!chance(0.4)) continue;
            const double range = kVariables[i].range;
            double& v = values_[i];
            if (chance(0.03)) {
                const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), 0.0};
                v = odd[below(4)];
            } else if (chance(0.1) || !std::isfinite(v)) {
                // A value that is not finite takes this branch even when the draw fails, since
                // adding a small step to NaN or infinity would never make it finite again.
                v = between(-range, 2 * range);  // a large jump, past either end
            } else {
                // Not clamped, so small steps can also drift past the ends of the range.
                v += between(-0.03, 0.03) * range;
            }
            panel_.host().set_token(kVariables[i].token, v);
        }
        auto& gauges = panel_.gauges();
        const int count = static_cast<int>(gauges.size());
        if (count > 0 && chance(0.03)) {
            panel::PanelGauge* g = panel_.find(gauges[static_cast<size_t>(below(count))].placement.module);
            if (g->gauge) panel_.click(*g, below(g->gauge->canvas.width), below(g->gauge->canvas.height));
        }
        if (chance(0.03)) panel_.host().write_named("OMI_HILO", below(3));
        if (count > 0 && chance(0.03)) {
            const panel::PanelGauge& g = gauges[static_cast<size_t>(below(count))];
            if (g.gauge && !g.gauge->elements.empty()) {
                auto& e = g.gauge->elements[static_cast<size_t>(below(static_cast<int>(g.gauge->elements.size())))];
                // The flag is flipped directly in the element, with no call to tell the panel.
                // Picking the same element again shows it once more.
                e.element->image_flags ^= ImageHidden;
            }
        }
        if (count > 0 && chance(0.01)) {
            const size_t i = static_cast<size_t>(below(count));
            const int width = gauges[i].width;
            // Scales from the current width, as the placement may give none. One time in five the
            // width is dropped instead. The clamp stops repeated scaling from running away: 300
            // times 1.4 becomes 320, and 10 times 0.5 becomes 8.
            const std::optional<int> w = chance(0.2) ? std::nullopt : std::optional<int>(std::clamp(
                                                                           static_cast<int>(width * between(0.5, 1.4)), 8, 320));
            // A height is given only together with a width, and may stretch the gauge out of
            // proportion.
            const std::optional<int> h = w && chance(0.3) ? std::optional<int>(std::clamp(
                                                                static_cast<int>(*w * between(0.5, 1.5)), 8, 320))
                                                          : std::nullopt;
            panel_.move(i, gauges[i].placement.x, gauges[i].placement.y, w, h);
        }
        if (count > 0 && chance(0.01)) {
            const size_t i = static_cast<size_t>(below(count));
            panel_.move(i, below(300), below(300), gauges[i].placement.width, gauges[i].placement.height);
        }
        // The last gauge is never taken off. Its placement is copied before the removal, so that
        // it can be put back later.
        if (count > 1 && chance(0.004)) {
            const size_t i = static_cast<size_t>(below(count));
            removed_.push_back(gauges[i].placement);
            panel_.remove(i);
        }
        // The gauge taken off last returns first, possibly within the same step.
        if (!removed_.empty() && chance(0.01)) {
            panel_.add(removed_.back());
            removed_.pop_back();
        }
    }

    panel::Panel                       panel_;
    std::mt19937                       rng_;
    std::vector<double>                values_;
    std::vector<panel::GaugePlacement> removed_;
};

struct WalkCase {
    std::string            name;   // "panel", or the gauge walked alone as a test name: Module_Gauge_name
    const cli::KnownGauge* gauge;  // null for the panel
    uint32_t               seed;
};

// GoogleTest finds this by argument type and prints the name and seed instead of the raw bytes of
// the case.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name << ", seed " << c.seed; }

class IncrementalWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(IncrementalWalk, MatchesAFullRedrawOnEveryCycle) {
    constexpr uint64_t kCycles = 5000;
    const WalkCase& c = GetParam();
    panel::PanelConfig config;
    // Without a gauge the walk uses the example panel's own file, of which RandomWalk loads the
    // first window.
    if (c.gauge == nullptr) {
        std::string error;
        ASSERT_TRUE(panel::read_panel_config((kExamples / "panel" / "panel.cfg").string(), config, error)) << error;
    } else {
        config = one_window({placement_of(*c.gauge, 10, 10)});
    }
    RandomWalk walk(config, c.seed);
    EXPECT_EQ(walk.run(kCycles), "") << c.name << ", seed " << c.seed << " (replay: --gtest_filter=*"
                                     << c.name << "_seed" << c.seed << ")";
}

std::vector<WalkCase> walk_cases() {
    std::vector<std::pair<std::string, const cli::KnownGauge*>> walks{{"panel", nullptr}};
    for (const cli::KnownGauge& g : cli::known_gauges()) {
        std::string name = std::string(g.module) + "_" + g.gauge;
        // GoogleTest accepts only letters, digits and underscores in these names. The character is
        // taken as unsigned because isalnum is undefined for negative values.
        std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
        // Keeps a pointer into the table of known gauges, which must therefore outlive the tests.
        walks.emplace_back(name, &g);
    }
    std::vector<WalkCase> cases;
    for (const auto& [name, gauge] : walks)
        for (uint32_t seed : {1u, 2u, 3u}) cases.push_back({name, gauge, seed});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, IncrementalWalk, ::testing::ValuesIn(walk_cases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             // The seed makes each name unique, and the replay filter printed on
                             // failure is built from the same pattern.
                             return info.param.name + "_seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace gh::test
