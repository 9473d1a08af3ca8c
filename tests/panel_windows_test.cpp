// Every window of a panel.cfg in one host, and the gauges found as the
// simulator finds them: the panel's windows side by side, `gaugehost panel
// --window all`, and the folder the modules come from when --gauges is not
// given, in a simulator-like folder tree, run from another folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/base/files.h"
#include "host/panel/gauge_folder.h"
#include "host/panel/panel.h"
#include "tests/program.h"
#include "tests/support.h"

namespace gh {
namespace {

namespace fs = std::filesystem;

// Checks how several windows of one panel.cfg share a host, and which folder the gauge modules are
// taken from. The first test works in process: it parses the text below, loads two windows into a
// Panel, starts it and then cycles it. The command line tests write configs into a scratch folder,
// run gaugehost there, and compare exit code, stderr and the files left behind. The folder search
// is tested first by calling default_gauge_folder on a made-up tree, then by real runs started
// from an unrelated folder.
constexpr const char* kTwoWindows =
    "[Window00]\n"
    "gauge00=Corvane!Fuel, 10, 10\n"
    "gauge01=Tessaly!Pellwick omi lites, 300, 10\n"
    "[Window01]\n"
    "visible=0\n"
    "[Window02]\n"
    "gauge00=Zendor!Zendor, 0, 0, 151\n"
    "gauge01=tessaly!Pellwick omi lites, 0, 160\n"
    "gauge02=Mirrow!Mirrow, 160, 0\n";

// Two windows share one host and one cycle, each drawn on its own canvas; a
// gauge the first window placed is refused in the second, as a second
// placement in one window is.
TEST(PanelWindows, ShareOneHostAndOneCycleEachOnItsOwnCanvas) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Tessaly", "Zendor", "Mirrow"}));
    panel::PanelConfig config;
    std::string error;
    ASSERT_TRUE(panel::parse_panel_config(kTwoWindows, "panel.cfg", config, error)) << error;
    panel::Panel panel(GAUGE_DIR);
    // Loading comes before start, and load order sets the indices used below: this window's gauges
    // become gauges 0 and 1, those of the next call 2, 3 and 4.
    panel.load(config, config.windows[0]);
    panel.load(config, config.windows[2]);
    panel.start();
    for (int n = 0; n < 3; ++n) panel.cycle();
    // Three calls of cycle give a host count of 3. Were each window to step the host by itself, it
    // would be 6.
    EXPECT_EQ(panel.host().cycle(), 3u) << "one host cycle for both windows";
    ASSERT_EQ(panel.window_count(), 2u);
    // Windows are addressed by load position, but keep the number of their section: position 1 is
    // [Window02], because [Window01] was not loaded.
    EXPECT_EQ(panel.window_number(1), 2);
    const std::vector<std::string> refused = {
        "panel.cfg:8: tessaly!Pellwick omi lites is already on this panel (line 3); its records are the module's own, "
        "so it is drawn once"};
    EXPECT_EQ(panel.report(), refused);

    // Window 2 draws its own gauges only, as a panel of that window alone would.
    panel::PanelConfig alone = config;
    // Index 1 is the refused tessaly entry. Without it the reference panel holds just Zendor and
    // Mirrow, and has no placeholder to draw.
    alone.windows[2].gauges.erase(alone.windows[2].gauges.begin() + 1);
    panel::Panel single(GAUGE_DIR);
    single.load(alone, alone.windows[2]);
    single.start();
    for (int n = 0; n < 3; ++n) single.cycle();
    // Index 3 is two gauges of the first window plus the second entry of the other. A refused
    // gauge keeps its slot, so Mirrow stays at index 4.
    ASSERT_EQ(panel.gauges()[3].gauge, nullptr) << "the refused gauge is a placeholder";
    // The 300 is the x at which the first window places its Tessaly gauge, the rightmost one
    // there.
    EXPECT_EQ(panel.size(0).x, 300 + 109 + 10);
    EXPECT_EQ(panel.size(1).x, single.size().x);
    PixPoint at{};
    // The last argument is the load position, not the section number. Mirrow is placed at x 160,
    // so x 170 lies 10 pixels inside it.
    EXPECT_EQ(panel.gauge_at(170, 10, at, 1), &panel.gauges()[4]) << "Mirrow, in the second window";
    EXPECT_EQ(panel.gauge_at(20, 20, at, 0), &panel.gauges()[0]) << "Corvane, in the first";
    // Where the refused gauge's placeholder stands the pictures differ; elsewhere they agree.
    const render::Canvas& both = panel.picture(1);
    const render::Canvas& own = single.picture();
    int differ = 0;
    // Rows 0 to 150 stay above y 160, where the refused gauge is placed. The single panel's width
    // serves for both pictures, since the two widths were compared above.
    for (int y = 0; y < 151; ++y)
        for (int x = 0; x < own.width; ++x) differ += !(both.at(x, y) == own.at(x, y));
    EXPECT_EQ(differ, 0) << "Zendor and Mirrow as the window alone draws them";

    // The named variable Tessaly registered in the first window is the panel's.
    EXPECT_TRUE(panel.host().write_named("OMI_HILO", 1));
    EXPECT_EQ(panel.host().named_variables(), std::vector<std::string>{"OMI_HILO"});
}

// ---------------------------------------------------------------------------
// The command line.

struct Scratch {
    // The folder is made when the object is and removed with it, also when a failed ASSERT leaves
    // the test early. Don't copy a Scratch: both copies would remove the same tree.
    std::string dir = base::make_scratch_folder("gaugehost-windows");
    ~Scratch() { base::remove_tree(dir); }
    // Parent folders are created on the way, so a name may hold a whole path. The result is the
    // full path of the file.
    std::string write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        // The unnamed stream closes at the end of the statement, so the text is on disk before a
        // program is started on it.
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }
};

TEST(PanelWindowsCli, AllWritesOnePicturePerWindowThatHasGauges) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Tessaly", "Zendor", "Mirrow"}));
    Scratch s;
    // The empty [Window01] leaves a gap in the numbering, which shows whether pictures are named
    // by section number or by position.
    const std::string cfg = s.write("panel.cfg", "[Window00]\ngauge00=Corvane!Fuel, 10, 10\n[Window01]\n"
                                                 "[Window02]\ngauge00=Zendor!Zendor, 0, 0, 151\n"
                                                 "gauge01=Mirrow!Mirrow, 160, 0\n");
    // Begins with a space because it is appended to the arguments. Naming the folder also keeps
    // stderr empty: without --gauges the program reports which folder it chose, and the exact
    // comparisons below would fail.
    const std::string gauges = " --gauges '" + std::string(GAUGE_DIR) + "'";
    fs::create_directories(s.dir + "/all");
    const test::ProgramRun all = test::run_gaugehost("panel panel.cfg --window all -o all --set 138=6000" + gauges, {.cwd = s.dir});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(all.err, "");
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(s.dir + "/all")) written.push_back(entry.path().filename());
    // A directory iterator gives no defined order, so the names are sorted before they are
    // compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"window00.png", "window02.png"}));
    // Windows 0 and 2 are drawn again one at a time, and the PNG files compared byte for byte with
    // those of the combined run. Building the name with a fixed 0 in front works for one-digit
    // windows.
    for (int window : {0, 2}) {
        const std::string one = s.dir + "/one.png";
        const test::ProgramRun r = test::run_gaugehost("panel panel.cfg --window " + std::to_string(window) +
                                                           " -o one.png --set 138=6000" + gauges,
                                                       {.cwd = s.dir});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(test::slurp(one), test::slurp(s.dir + "/all/window0" + std::to_string(window) + ".png"))
            << "window " << window << " as --window " << window << " draws it";
    }

    // Sections without gauges, for the case where --window all finds nothing to draw.
    const std::string empty = s.write("empty.cfg", "[Window00]\n[Window01]\n");
    const std::string bad = s.write("bad.cfg", "[Window00]\nfile=Missing.bmp\ngauge00=Corvane!Fuel, 10, 10\n");
    struct Case {
        const char* label;
        std::string args, error;
    };
    // By now one.png is a plain file left by the loop above, so the first case names an existing
    // file where a folder is needed.
    const Case cases[] = {
        {"-o a file",         "panel panel.cfg --window all -o one.png",
         "gaugehost: --window all: -o one.png must be a folder, which gets one windowNN.png per window\n"},
        {"a click",           "panel panel.cfg --window all -o all --click 20,20",
         "gaugehost: --click names a pixel of one window's picture: give --window N, not all\n"},
        {"no window",         "panel empty.cfg --window all -o all",
         "gaugehost: empty.cfg: no [WindowNN] section has gauges\n"},
        {"not a number",      "panel panel.cfg --window most -o all",
         "gaugehost: --window most: expected a window number from 0 to 9999, or all\n"},
        {"a bad background",  "panel bad.cfg -o out.png",
         "gaugehost: bad.cfg:2: [Window00] file=Missing.bmp: no such file in .\n"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = test::run_gaugehost(c.args + gauges, {.cwd = s.dir});
        EXPECT_EQ(r.exit_code, 2) << c.label;
        // The whole of stderr is compared, so an additional line fails the case as well.
        EXPECT_EQ(r.err, c.error) << c.label;
    }
    EXPECT_FALSE(fs::exists(s.dir + "/out.png"));
}

// ---------------------------------------------------------------------------
// The gauge folder a panel gets when --gauges is not given.

TEST(GaugeFolder, IsTheSimulatorsThenOneBesideThePanelThenTheInstalledModules) {
    // The files of this tree are empty, apart from none that is run: the search is given two paths
    // and judged by the folders around them. The spellings AIRCRAFT, gauges and GAUGES differ on
    // purpose, since the folders must be found whatever their case and returned as they are
    // spelled on disk.
    Scratch s;
    const std::string sim_cfg = s.write("FS98/AIRCRAFT/Cessna/Panel/panel.cfg", "");
    fs::create_directories(s.dir + "/FS98/gauges");
    fs::create_directories(s.dir + "/FS98/AIRCRAFT/Cessna/Panel/Gauges");  // the simulator's comes first
    const std::string beside_cfg = s.write("mine/panel.cfg", "");
    fs::create_directories(s.dir + "/mine/GAUGES");
    const std::string no_sim_cfg = s.write("FS98/Aircraft/Learjet/panel.cfg", "");  // not in a Panel folder
    // No simulator tree and no Gauges folder surround this panel, so the place of the program
    // decides.
    const std::string lone_cfg = s.write("lone/panel.cfg", "");
    const std::string dist_program = s.write("dist/bin/gaugehost", "");
    fs::create_directories(s.dir + "/dist/gauges");
    const std::string build_program = s.write("build/host/gaugehost", "");
    fs::create_directories(s.dir + "/build/modules");
    const std::string release_program = s.write("release/gaugehost", "");
    // This one module beside the program is what sets the release folder apart from the bare one,
    // where nothing is found.
    s.write("release/Corvane.GAU", "");
    const std::string bare_program = s.write("bare/gaugehost", "");

    struct Case {
        const char* label;
        std::string panel, program, want, source;
    };
    // The first three cases share dist_program, whose own gauges folder exists. The first two
    // therefore show that a folder found from the panel goes before the installed modules, and the
    // third that the search falls back to them.
    const Case cases[] = {
        {"in <sim>/Aircraft/<aircraft>/Panel", sim_cfg, dist_program, s.dir + "/FS98/gauges",
         "the simulator's Gauges folder"},
        {"a Gauges folder beside it", beside_cfg, dist_program, s.dir + "/mine/GAUGES",
         "the Gauges folder beside panel.cfg"},
        {"an aircraft folder is no panel folder", no_sim_cfg, dist_program, s.dir + "/dist/gauges",
         "the modules installed with gaugehost"},
        {"the build tree's program", lone_cfg, build_program, s.dir + "/build/modules",
         "the modules installed with gaugehost"},
        {"the release archive's program", lone_cfg, release_program, s.dir + "/release",
         "the modules beside gaugehost"},
        {"nowhere", lone_cfg, bare_program, "", ""},
    };
    for (const Case& c : cases) {
        const panel::GaugeFolder found = panel::default_gauge_folder(c.panel, c.program);
        EXPECT_EQ(found.path, c.want) << c.label;
        EXPECT_EQ(found.source, c.source) << c.label;
    }
}

// Opened from elsewhere, a panel in the simulator's tree loads the
// simulator's own modules, and says so; one outside it, the build's.
TEST(GaugeFolder, IsFoundFromAnotherFolderAndSaidInOneLine) {
    ASSERT_TRUE(test::modules_built({"Corvane"}));
    Scratch s;
    s.write("FS98/Aircraft/Cessna/Panel/panel.cfg", "[Window00]\ngauge00=Corvane!Fuel, 0, 0\n");
    fs::create_directories(s.dir + "/FS98/Gauges");
    // The copy is named CORVANE.GAU while the panel asks for Corvane, so loading it depends on a
    // match that ignores case.
    fs::copy_file(test::module_path("Corvane"), s.dir + "/FS98/Gauges/CORVANE.GAU");
    s.write("lone/panel.cfg", "[Window00]\ngauge00=Corvane!Fuel, 0, 0\n");
    // The scenario names panel.cfg without a folder. The run starts in elsewhere, which has no
    // such file, so the name must be taken relative to the scenario.
    s.write("lone/fuel.scenario", "panel panel.cfg\n0 snapshot\n");
    fs::create_directories(s.dir + "/elsewhere");
    // The program prints an absolute path, so the expected text is built from one too.
    const std::string build_modules = base::absolute_path(std::string(GAUGE_DIR));

    struct Case {
        const char* label;
        std::string args, err;
    };
    const Case cases[] = {
        {"the simulator's", "panel ../FS98/Aircraft/Cessna/Panel/panel.cfg -o out.png",
         "gaugehost: --gauges not given: loading the modules from " + s.dir +
             "/FS98/Gauges, the simulator's Gauges folder\n"},
        {"the build's", "panel ../lone/panel.cfg -o out.png",
         "gaugehost: --gauges not given: loading the modules from " + build_modules +
             ", the modules installed with gaugehost\n"},
        {"a scenario's panel", "run ../lone/fuel.scenario -o out.png",
         "gaugehost: --gauges not given: loading the modules from " + build_modules +
             ", the modules installed with gaugehost\n"},
    };
    for (const Case& c : cases) {
        // A picture left by the case before would satisfy the existence check below. Removing a
        // file that is not there is no error.
        fs::remove(s.dir + "/elsewhere/out.png");
        const test::ProgramRun r = test::run_gaugehost(c.args, {.cwd = s.dir + "/elsewhere"});
        EXPECT_EQ(r.exit_code, 0) << c.label << ": " << r.err;
        // The notice goes to stderr although the run succeeds, and it is the one line expected
        // there.
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_TRUE(fs::exists(s.dir + "/elsewhere/out.png")) << c.label;
    }
}

}  // namespace
}  // namespace gh
