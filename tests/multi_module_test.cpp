// All five modules in one host at once: each mapped away from its preferred
// base at an address of its own, driven together, unloaded, and loaded again
// into a fresh host, where each must work exactly as the first time. And a
// window as full as a panel may be, every gauge a renamed copy of a module.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host/base/files.h"
#include "host/panel/panel.h"
#include "host/platform/platform.h"
#include "host/platform/sound_platform.h"
#include "support.h"

namespace gh {
namespace {

struct Case {
    const char* module;
    const char* gauge;
    uint32_t    token;  // a variable that moves the gauge
    double      value;
};

constexpr Case kModules[] = {
    {.module = "Halvex",  .gauge = "Halvex",             .token = 73,  .value = 10.0},
    {.module = "Corvane", .gauge = "Fuel",               .token = 138, .value = 6000.0},
    {.module = "Tessaly", .gauge = "Pellwick omi lites", .token = 354, .value = 2.0},
    {.module = "Mirrow",  .gauge = "Mirrow",             .token = 67,  .value = 1.0},
    {.module = "Zendor",  .gauge = "Zendor",             .token = 624, .value = 50.0},
};

constexpr int kCycles = 5;

// What one round leaves behind for comparison with the next.
struct Round {
    std::vector<uint32_t>       bases;
    std::vector<render::Canvas> pictures;
};

// Loads the five into one host, runs their lifecycles interleaved, and
// checks what only holds while they are all loaded together.
void run_round(int round, Round& out) {
    SCOPED_TRACE("round " + std::to_string(round));
    services::Host host;
    std::vector<pe::Module*> modules;
    std::vector<services::Gauge*> gauges;
    for (const Case& c : kModules) {
        std::string error;
        pe::Module* m = host.load(test::module_path(c.module), error);
        ASSERT_NE(m, nullptr) << "load(" << c.module << "): " << error;
        services::Gauge* g = host.open_gauge(*m, c.gauge, error);
        ASSERT_NE(g, nullptr) << "open_gauge(" << c.module << ", \"" << c.gauge << "\"): " << error;
        modules.push_back(m);
        gauges.push_back(g);
        host.set_token(c.token, c.value);
    }

    for (size_t i = 0; i < modules.size(); ++i) {
        const pe::Module& m = *modules[i];
        EXPECT_NE(m.base(), m.info().image_base) << kModules[i].module << " mapped at its preferred base 0x" << std::hex
                                                  << m.base();
        for (size_t j = 0; j < i; ++j) {
            const pe::Module& other = *modules[j];
            const bool apart = m.base() + m.info().size_of_image <= other.base() ||
                               other.base() + other.info().size_of_image <= m.base();
            EXPECT_TRUE(apart) << kModules[i].module << " at 0x" << std::hex << m.base() << " overlaps "
                               << kModules[j].module << " at 0x" << other.base();
        }
        EXPECT_EQ(host.session().find_module(m.file_name()), &m) << "find_module(" << m.file_name() << ")";
        out.bases.push_back(m.base());
    }

    for (services::Gauge* g : gauges) host.install(*g);
    for (services::Gauge* g : gauges) host.initialize(*g);
    const auto named = host.named_variables();
    EXPECT_NE(std::find(named.begin(), named.end(), "OMI_HILO"), named.end())
        << "Tessaly's \"OMI_HILO\" is not registered after install";
    EXPECT_EQ(host.read_named("OMI_HILO"), 0) << "read_named(\"OMI_HILO\") on a fresh load";
    for (int n = 0; n < kCycles; ++n)
        for (services::Gauge* g : gauges) host.run_cycle(*g);
    for (services::Gauge* g : gauges) out.pictures.push_back(g->canvas);
    for (services::Gauge* g : gauges) host.kill(*g);

    EXPECT_FALSE(host.failed()) << "first host error: " << (host.errors().empty() ? "" : host.errors().front());
    EXPECT_TRUE(host.named_variables().empty()) << host.named_variables().size() << " named variables left after kill";
    host.unload();
    for (const Case& c : kModules)
        EXPECT_EQ(host.session().find_module(std::string(c.module) + ".gau"), nullptr)
            << c.module << " is still listed as loaded after its host unloaded it";
    for (const auto& problem : host.session().sound().object_problems()) ADD_FAILURE() << problem;
}

TEST(FiveModulesAtOnce, WorkTogetherAtTheirOwnBasesAndAgainAfterUnloading) {
    for (const Case& c : kModules) ASSERT_TRUE(test::modules_built({c.module}));

    Round first, second;
    ASSERT_NO_FATAL_FAILURE(run_round(1, first));
    ASSERT_NO_FATAL_FAILURE(run_round(2, second));

    for (size_t i = 0; i < std::size(kModules); ++i) {
        SCOPED_TRACE(kModules[i].module);
        const render::Canvas& a = first.pictures[i];
        const render::Canvas& b = second.pictures[i];
        ASSERT_EQ(a.width, b.width) << "picture width";
        ASSERT_EQ(a.height, b.height) << "picture height";
        const auto lit = std::count_if(a.pixels.begin(), a.pixels.end(), [](const render::Rgb& p) { return p != render::Rgb{}; });
        EXPECT_GT(lit, 0) << "the first round drew nothing";
        const auto differ = std::mismatch(a.pixels.begin(), a.pixels.end(), b.pixels.begin());
        EXPECT_TRUE(differ.first == a.pixels.end())
            << "the reloaded module draws differently, first at pixel " << (differ.first - a.pixels.begin());
    }
}

// A gauge's state lives in its module, so every gauge of a panel is a module
// of its own: a window of kMaxWindowGauges gauges loads as many modules, each
// a renamed copy, and all of them draw; a module more is refused, with the
// reason, and the panel is left as it was.
TEST(FullWindow, LoadsAModuleForEveryGauge) {
    for (const Case& c : kModules) ASSERT_TRUE(test::modules_built({c.module}));
    const std::string dir = base::make_scratch_folder("gaugehost-full-window");
    ASSERT_FALSE(dir.empty());
    panel::PanelConfig config;
    config.file = "(full window)";
    panel::PanelWindow& window = config.windows.emplace_back();
    for (size_t i = 0; i < panel::kMaxWindowGauges + 1; ++i) {
        const Case& c = kModules[i % std::size(kModules)];
        const std::string copy = std::string(c.module) + std::to_string(i);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(base::read_input_file(test::module_path(c.module), 1 << 24, "a module", bytes, error)) << error;
        ASSERT_TRUE(base::write_output_file(base::join_path(dir, copy + ".gau"), bytes, error)) << error;
        if (i == panel::kMaxWindowGauges) break;
        panel::GaugePlacement& p = window.gauges.emplace_back();
        p.number = static_cast<int>(i), p.module = copy, p.gauge = c.gauge;
        p.x = static_cast<int>(i % 32) * 64, p.y = static_cast<int>(i / 32) * 64;  // overlapping: a small picture
    }
    {
        panel::Panel panel(dir);
        panel.load(config, window);
        panel.start();
        panel.cycle();
        EXPECT_EQ(panel.problems(), std::vector<std::string>{});
        size_t drawn = 0;
        for (const panel::PanelGauge& g : panel.gauges()) drawn += g.gauge != nullptr && g.gauge->installed;
        EXPECT_EQ(drawn, panel::kMaxWindowGauges);

        std::string error;
        const Case& more = kModules[panel::kMaxWindowGauges % std::size(kModules)];
        const std::string extra = base::join_path(dir, more.module + std::to_string(panel::kMaxWindowGauges) + ".gau");
        EXPECT_EQ(panel.host().load(extra, error), nullptr);
        EXPECT_NE(error.find("too many modules are loaded"), std::string::npos) << error;
        panel.cycle();
        EXPECT_EQ(panel.problems(), std::vector<std::string>{});
    }
    base::remove_tree(dir);
}

}  // namespace
}  // namespace gh
