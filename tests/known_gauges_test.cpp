// The table of known gauges, made from what each module folder declares,
// against the built modules: it names every gauge each module lists, and
// each gauge's sweeps, labels and ranges are for tokens the gauge really
// uses, found by the gauge's name when its module is a renamed copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/cli/modules.h"
#include "host/serve/json.h"
#include "host/serve/live_panel.h"
#include "host/serve/protocol.h"
#include "tests/support.h"

namespace gh::test {
namespace {

TEST(KnownGauges, NameEveryGaugeOfEveryBuiltModuleInItsOrder) {
    std::map<std::string, std::vector<std::string>> declared;  // module → its gauges, as the table lists them
    for (const cli::KnownGauge& g : cli::known_gauges()) declared[g.module].push_back(g.gauge);
    std::map<std::string, std::vector<std::string>> built;
    for (const auto& entry : std::filesystem::directory_iterator(GAUGE_DIR)) {
        if (entry.path().extension() != ".gau") continue;
        services::Host host;
        std::string error;
        pe::Module* module = host.load(entry.path().string(), error);
        ASSERT_NE(module, nullptr) << error;
        std::vector<std::string>& names = built[entry.path().stem().string()];
        for (const services::ListedGauge& listed : services::list_gauges(*module).gauges) names.push_back(listed.name);
    }
    EXPECT_EQ(built, declared) << "the gauges of the modules in " << GAUGE_DIR
                               << ", against what their module.cmake files declare";
}

// The object of `token` in the live bench's hello, or empty.
std::string token_entry(const std::string& hello, uint32_t token) {
    const std::string start = "{\"token\":" + std::to_string(token) + ",";
    const size_t at = hello.find(start);
    if (at == std::string::npos) return {};
    return hello.substr(at, hello.find('}', at) + 1 - at);
}

TEST(KnownGauges, SweepAndOfferOnlyTokensTheirGaugeReadsUnderARenamedFile) {
    const std::string dir = ::testing::TempDir() + "known_gauges_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    for (const cli::KnownGauge& g : cli::known_gauges()) {
        SCOPED_TRACE(std::string(g.module) + "!" + g.gauge + ", renamed Renamed.gau");
        std::filesystem::copy_file(module_path(g.module), dir + "/Renamed.gau",
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Renamed!" << g.gauge << ", 0, 0\n";
        serve::BenchSetup setup;
        setup.config_path = dir + "/panel.cfg";
        setup.gauge_dir = dir;
        setup.range_of = cli::known_range;
        setup.label_of = cli::known_label;
        serve::LivePanel panel;
        std::string error;
        ASSERT_TRUE(panel.open(setup, error)) << error;
        ASSERT_EQ(panel.panel().problems(), std::vector<std::string>{});
        EXPECT_EQ(panel.cycle(), std::vector<std::string>{});  // some tokens are first read in a cycle
        const std::string hello = panel.hello();
        for (const bench::Sweep& s : g.sweeps)
            EXPECT_NE(token_entry(hello, s.token), "") << "the bench sweeps token " << s.token
                                                       << ", which the gauge does not read: " << hello;
        for (const cli::KnownToken& t : g.tokens) {
            const std::string entry = token_entry(hello, t.token);
            EXPECT_NE(entry, "") << "a label for token " << t.token << ", which the gauge does not use: " << hello;
            const std::string range =
                t.range ? "\"low\":" + serve::wire(serve::number(t.range->low)) + ",\"high\":" +
                              serve::wire(serve::number(t.range->high)) + ",\"known\":true,"
                        : "\"known\":false,";
            EXPECT_NE(entry.find(range + "\"label\":" + serve::wire(t.label) + ","), std::string::npos)
                << "token " << t.token << " is offered as " << entry;
        }
        EXPECT_TRUE(panel.finish().empty());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gh::test
