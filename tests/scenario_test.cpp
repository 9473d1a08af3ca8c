// Scenario files: their steps, their errors, timed runs on the built modules,
// the shipped examples, the contact sheet their snapshots make, and the
// `panel` and `run` commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/panel/contact_sheet.h"
#include "host/panel/scenario.h"
#include "host/platform/sound_platform.h"
#include "host/render/text.h"
#include "tests/portable.h"
#include "tests/program.h"
#include "tests/support.h"

namespace gh {
namespace {

const std::string kHead = "gauge Corvane!Fuel\n";

// Checks a row's whole step, including the fields its kind does not use: a click must leave token,
// value and over at zero, and a set must leave name empty, so that nothing stray reaches the code
// that runs the step.
TEST(Scenario, ReadsEachKindOfStep) {
    struct Case {
        const char*     label;
        const char*     line;
        panel::StepKind kind;
        uint64_t        cycle;
        uint32_t        token;
        double          value, target;
        uint64_t        over;
        const char*     name;
        int             x, y;
        int32_t         named_value;
        // The cycle the scenario runs up to. For a ramp this is its end and not its start, 10 + 60
        // = 70; for the other rows it is the step's own cycle.
        uint64_t        last_cycle;
    };
    // Numbers come in two notations: token 0x283 is 2 * 256 + 8 * 16 + 3 = 643, and a written
    // 0xFFFFFFFF is taken as a 32-bit pattern, which read as signed is -1. A caption loses the
    // spaces around it but keeps those inside, and a # ends the line's content.
    const Case cases[] = {
        {"set",              "5 set 138 2000",                      panel::StepKind::Set,      5,  138, 2000, 0,     0,  "",             0,  0,  0,  5},
        {"set, hex-free",    "0 set 643 -8.5",                      panel::StepKind::Set,      0,  643, -8.5, 0,     0,  "",             0,  0,  0,  0},
        {"set, hex token",   "0 set 0x283 -inf",                    panel::StepKind::Set,      0,  643, -INFINITY, 0, 0, "",             0,  0,  0,  0},
        {"ramp",             "10 ramp 138 from 0 to 12000 over 60", panel::StepKind::Ramp,     10, 138, 0,    12000, 60, "",             0,  0,  0,  70},
        {"click",            "3 click Tessaly 95 13",               panel::StepKind::Click,    3,  0,   0,    0,     0,  "Tessaly",      95, 13, 0,  3},
        {"write",            "4 write OMI_HILO -1",                 panel::StepKind::Write,    4,  0,   0,    0,     0,  "OMI_HILO",     0,  0,  -1, 4},
        {"write, hex",       "4 write OMI_HILO 0xFFFFFFFF",         panel::StepKind::Write,    4,  0,   0,    0,     0,  "OMI_HILO",     0,  0,  -1, 4},
        {"fault",            "6 fault play-lost",                   panel::StepKind::Fault,    6,  0,   0,    0,     0,  "play-lost",    0,  0,  0,  6},
        {"snapshot",         "7 snapshot",                          panel::StepKind::Snapshot, 7,  0,   0,    0,     0,  "",             0,  0,  0,  7},
        {"snapshot caption", "7 snapshot  outer marker ",           panel::StepKind::Snapshot, 7,  0,   0,    0,     0,  "outer marker", 0,  0,  0,  7},
        {"spaces, comment",  "  8\t set   138  1   # fuel on",      panel::StepKind::Set,      8,  138, 1,    0,     0,  "",             0,  0,  0,  8},
    };
    for (const Case& c : cases) {
        panel::Scenario s;
        std::string error;
        ASSERT_TRUE(panel::parse_scenario(kHead + c.line + "\n", "s.scenario", s, error)) << c.label << ": " << error;
        // Stops the test here when the count is wrong, because the next line indexes the first
        // step.
        ASSERT_EQ(s.steps.size(), 1u) << c.label;
        const panel::ScenarioStep& step = s.steps[0];
        EXPECT_EQ(step.kind, c.kind) << c.label;
        // Lines count from 1 and kHead is the first of them.
        EXPECT_EQ(step.line, 2) << c.label;
        EXPECT_EQ(step.cycle, c.cycle) << c.label;
        EXPECT_EQ(step.token, c.token) << c.label;
        EXPECT_EQ(step.value, c.value) << c.label;
        EXPECT_EQ(step.target, c.target) << c.label;
        EXPECT_EQ(step.over, c.over) << c.label;
        EXPECT_EQ(step.name, c.name) << c.label;
        EXPECT_EQ(step.x, c.x) << c.label;
        EXPECT_EQ(step.y, c.y) << c.label;
        EXPECT_EQ(step.named_value, c.named_value) << c.label;
        EXPECT_EQ(s.last_cycle, c.last_cycle) << c.label;
    }
}

TEST(Scenario, ReadsTheGaugesAndTheSheet) {
    panel::Scenario s;
    std::string error;
    // The leading comment line and the columns line show that gauge lines need not come first. A
    // gauge's name runs up to the comma, so the spaces in the second one belong to it.
    ASSERT_TRUE(panel::parse_scenario("# two gauges\ncolumns 3\ngauge Zendor!Zendor, 200\n"
                               "gauge Tessaly!Pellwick omi lites, 218, 88\n0 set 624 nan\n",
                               "s.scenario", s, error))
        << error;
    EXPECT_EQ(s.columns, 3);
    ASSERT_EQ(s.gauges.size(), 2u);
    EXPECT_EQ(s.gauges[0].module, "Zendor");
    // Width and height are optional in a gauge line; the fallback 0 matches neither expected size,
    // so a size that was not read fails the comparison.
    EXPECT_EQ(s.gauges[0].width.value_or(0), 200);
    EXPECT_EQ(s.gauges[1].gauge, "Pellwick omi lites");
    EXPECT_EQ(s.gauges[1].height.value_or(0), 88);
    // NaN is unequal even to itself, so an EXPECT_EQ against it could not pass.
    EXPECT_TRUE(std::isnan(s.steps[0].value)) << "set 624 nan gave " << s.steps[0].value;

    // Parses into the scenario that still holds the gauges and the step of the text before. A
    // parse has to start afresh: a gauge line left over would clash with the background line here
    // and with the panel line further on.
    ASSERT_TRUE(panel::parse_scenario("place Mirrow!Mirrow, 432, 488, 96\nbackground panel.bmp 608\n", "s.scenario", s, error))
        << error;
    EXPECT_TRUE(s.placed);
    EXPECT_EQ(s.background, "panel.bmp");
    // The width stays text in the parsed scenario, so the comparison is with a string.
    EXPECT_EQ(s.background_width, "608");
    // The line is kept because a background that cannot be read is found out at the run, and its
    // message must still point at this line.
    EXPECT_EQ(s.background_line, 2);

    ASSERT_TRUE(panel::parse_scenario("panel ../panel/panel.cfg window 2\n", "s.scenario", s, error)) << error;
    EXPECT_EQ(s.panel_path, "../panel/panel.cfg");
    // Window numbers begin at 0, so the fallback for a missing one is -1, which cannot pass for a
    // real window.
    EXPECT_EQ(s.window.value_or(-1), 2);
    // The first text put a step in this same scenario; it is gone because each successful parse
    // here replaces what was held.
    EXPECT_TRUE(s.steps.empty());
    // A UTF-8 byte-order mark before the first line is skipped.
    ASSERT_TRUE(panel::parse_scenario("\xEF\xBB\xBFpanel p.cfg\n", "s.scenario", s, error)) << error;
    EXPECT_EQ(s.panel_path, "p.cfg");
}

// Compares whole messages, so the wording, the line number and the quoted word are part of what
// the parser promises; a change to a message has to be made here as well.
TEST(Scenario, RejectsBadLinesNamingFileAndLine) {
    std::string many_snapshots = kHead;
    for (size_t i = 0; i <= panel::kMaxSnapshots; ++i) many_snapshots += "1 snapshot\n";
    struct Case {
        const char* label;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"unknown step",      kHead + "5 jump 1\n",       "s.scenario:2: unknown step \"jump\" (set, ramp, click, write, fault or snapshot)"},
        {"no cycle",          kHead + "set 138 1\n",      "s.scenario:2: expected a cycle from 0 to 100000, or columns, panel or gauge; got \"set\""},
        {"negative cycle",    kHead + "-1 set 138 1\n",   "s.scenario:2: expected a cycle from 0 to 100000, or columns, panel or gauge; got \"-1\""},
        {"cycle too late",    kHead + "100001 snapshot\n", "s.scenario:2: expected a cycle from 0 to 100000, or columns, panel or gauge; got \"100001\""},
        {"cycles go back",    kHead + "5 set 138 1\n3 set 138 2\n", "s.scenario:3: cycle 3 comes after cycle 5 of line 2"},
        {"set, no value",     kHead + "1 set 138\n",      "s.scenario:2: set: expected set TOKEN VALUE"},
        {"set, token 0",      kHead + "1 set 0 5\n",      "s.scenario:2: set: token \"0\" is not a number from 1 to 4294967295 (decimal or 0x hex)"},
        {"set, bad value",    kHead + "1 set 138 lots\n", "s.scenario:2: set: value \"lots\" is not a number (decimal within a double's range, inf, -inf or nan)"},
        {"set, overflow",     kHead + "1 set 138 1e400\n", "s.scenario:2: set: value \"1e400\" is not a number (decimal within a double's range, inf, -inf or nan)"},
        {"set, hex value",    kHead + "1 set 138 0x10\n", "s.scenario:2: set: value \"0x10\" is not a number (decimal within a double's range, inf, -inf or nan)"},
        {"ramp, overflow",    kHead + "1 ramp 138 from 0 to -1e999 over 5\n", "s.scenario:2: ramp: end \"-1e999\" is not a number (decimal within a double's range, inf, -inf or nan)"},
        {"ramp, no keywords", kHead + "1 ramp 138 0 1 60\n", "s.scenario:2: ramp: expected ramp TOKEN from VALUE to VALUE over CYCLES"},
        {"ramp, over 0",      kHead + "1 ramp 138 from 0 to 1 over 0\n",
                              "s.scenario:2: ramp: over \"0\" must be a cycle count from 1 to 100000"},
        {"ramp, too long",    kHead + "99999 ramp 138 from 0 to 1 over 2\n", "s.scenario:2: the ramp runs past cycle 100000"},
        {"click, negative",   kHead + "1 click Tessaly -1 5\n", "s.scenario:2: click: -1 5 is not a gauge pixel (0 to 2048)"},
        {"click, no y",       kHead + "1 click Tessaly 5\n", "s.scenario:2: click: expected click MODULE X Y"},
        {"write, fraction",   kHead + "1 write OMI_HILO 1.5\n", "s.scenario:2: write: value \"1.5\" is not a 32-bit integer (decimal, or 0x hex up to 0xFFFFFFFF)"},
        {"write, too big",    kHead + "1 write OMI_HILO 2147483648\n", "s.scenario:2: write: value \"2147483648\" is not a 32-bit integer (decimal, or 0x hex up to 0xFFFFFFFF)"},
        {"fault, no name",    kHead + "1 fault\n",        "s.scenario:2: fault: expected fault NAME"},
        {"columns 0",         kHead + "columns 0\n",      "s.scenario:2: columns: expected a number from 1 to 16"},
        {"bad gauge",         "gauge Corvane\n",          "s.scenario:1: gauge: expected Module!Gauge[, width[, height]]"},
        {"panel and gauge",   kHead + "panel p.cfg\n",    "s.scenario:2: panel and gauge lines exclude each other (gauge on line 1)"},
        {"panel, bad window", "panel p.cfg window two\n", "s.scenario:1: panel: expected panel FILE [window N]"},
        {"no gauges",         "0 snapshot\n",             "s.scenario: names no gauges (expected a panel line or gauge lines)"},
        {"background, a row", kHead + "background p.bmp\n", "s.scenario:2: background: only place lines take one; a row of gauges has none"},
        {"background, panel", "background p.bmp\npanel p.cfg\n", "s.scenario:1: background: only place lines take one; a panel's window has its own"},
        {"two backgrounds",   "place Corvane!Fuel, 0, 0\nbackground a.bmp\nbackground b.bmp\n",
                              "s.scenario:3: a second background line (the first is line 2)"},
        {"background, extra", "place Corvane!Fuel, 0, 0\nbackground a.bmp 600 400\n",
                              "s.scenario:2: background: expected background FILE [WIDTH]"},
        {"many snapshots",    many_snapshots,             "s.scenario:66: more than 64 snapshots"},
        {"long word",         kHead + std::string(5000, '7') + " snapshot\n",
                              "s.scenario:2: expected a cycle from 0 to 100000, or columns, panel or gauge; got \"" +
                                  std::string(64, '7') + "...\""},
    };
    for (const Case& c : cases) {
        // A new scenario and error for each row, so that no message or step of the row before can
        // satisfy this one.
        panel::Scenario s;
        std::string error;
        EXPECT_FALSE(panel::parse_scenario(c.text, "s.scenario", s, error)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// Calls ramp_value on a step built by hand, without the parser or a module, so only the fields
// that shape the ramp are set.
TEST(Scenario, RampsLinearlyAndHoldsItsEnd) {
    panel::ScenarioStep ramp;
    ramp.kind = panel::StepKind::Ramp;
    ramp.value = 100;
    ramp.target = -20;
    ramp.over = 4;
    // The ramp falls by 120 over 4 cycles, 30 a cycle: 100, then 70 after one and 40 after two,
    // and -20 at the fourth. Nine cycles on it is still -20, since past its length the ramp
    // neither runs on nor returns to its start.
    const struct {
        uint64_t elapsed;
        double   want;
    } cases[] = {{0, 100}, {1, 70}, {2, 40}, {4, -20}, {9, -20}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(panel::ramp_value(ramp, c.elapsed), c.want) << "ramp_value at " << c.elapsed;
}

// ---------------------------------------------------------------------------
// Runs on the built modules.

panel::ScenarioRun run_text(const std::string& text, const panel::ScenarioHooks& hooks = {}) {
    panel::Scenario s;
    std::string error;
    // The failure is recorded with ADD_FAILURE because the fatal ASSERT macros return without a
    // value and cannot stand in a function that returns one. The caller gets an empty run and its
    // own checks go on.
    if (!panel::parse_scenario(text, "s.scenario", s, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    // GAUGE_DIR is the folder where the run looks for its modules, each as its name with .gau.
    return panel::run_scenario(s, GAUGE_DIR, hooks);
}

// Brightness of the frame at `radius` pixels from Corvane's needle pivot in
// `direction` degrees clockwise from up; the gauge sits at the row margin.
int needle_brightness(const render::Canvas& frame, double direction, double radius) {
    // The sine and cosine below take radians.
    const double a = direction * M_PI / 180.0;
    // The pivot lies 147 pixels right of the row margin and 138 below it. With 0 degrees pointing
    // up and angles growing clockwise, the sine moves x to the right and the cosine is taken from
    // y, which grows downwards. At 240 degrees and radius 80 the probe is 69 pixels left of the
    // pivot and 40 below it.
    const int x = panel::kRowMargin + 9 + 138 + static_cast<int>(std::lround(radius * std::sin(a)));
    const int y = panel::kRowMargin + 138 - static_cast<int>(std::lround(radius * std::cos(a)));
    const render::Rgb p = test::pixel(frame, x, y);
    // The channels are added as int, so three bright ones do not overflow a byte before the
    // division.
    return (p.r + p.g + p.b) / 3;
}

// Reads the needle's position from the picture itself, which proves that a step's value has gone
// through the gauge and been drawn by the time the snapshot of that cycle is taken.
TEST(Scenario, SnapshotsShowTheirCycleWithTheRampApplied) {
    ASSERT_TRUE(test::modules_built({"Corvane"}));
    // The ramp ends at cycle 60, and ten cycles later a set on the same token replaces the value
    // it holds. That set and the last snapshot share cycle 70, the set listed first, so the
    // picture must already show 2000 and not 12000.
    const panel::ScenarioRun run = run_text(kHead +
                                     "0 ramp 138 from 0 to 12000 over 60\n"
                                     "0 snapshot start\n"
                                     "30 snapshot\n"
                                     "60 snapshot\n"
                                     "70 set 138 2000\n"
                                     "70 snapshot set beats the ramp's end\n");
    // The front of an empty vector is undefined, so the message asks first whether there is a
    // problem to print.
    ASSERT_EQ(run.status, panel::RunStatus::Ok) << (run.problems.empty() ? "" : run.problems.front());
    struct Case {
        uint64_t    cycle;
        const char* caption;
        double      direction;  // of the fuel scale at the ramp's value then
    };
    // The scale is not even: 2000 pph stands at 80 degrees and 6000 at 240, 0.04 degrees per pph,
    // but the next 6000 take just 96 degrees more. At cycle 30 the ramp has reached 12000 * 30 /
    // 60 = 6000, hence 240 degrees and not half of 336.
    const Case cases[] = {
        {0,  "start",                        0.0},    // 0 pph
        {30, "",                             240.0},  // 6000 pph
        {60, "",                             336.0},  // 12000 pph
        {70, "set beats the ramp's end",     80.0},   // 2000 pph
    };
    // Has to hold before the loop, which indexes the frames by the row of the table.
    ASSERT_EQ(run.frames.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const panel::Frame& f = run.frames[i];
        EXPECT_EQ(f.cycle, c.cycle) << "frame " << i;
        EXPECT_EQ(f.caption, c.caption) << "frame " << i;
        EXPECT_GT(needle_brightness(f.picture, c.direction, 80), 150) << "cycle " << c.cycle << ": no needle at "
                                                                      << c.direction << " degrees";
        // The second probe, a quarter turn on, must be dark; without it a face that is bright all
        // round would pass as a needle. The sum may exceed 360, as 336 + 90 does, which sine and
        // cosine take in their stride.
        EXPECT_LT(needle_brightness(f.picture, c.direction + 90, 80), 100)
            << "cycle " << c.cycle << ": needle also at " << c.direction + 90 << " degrees";
    }
}

TEST(Scenario, FaultStepsReachTheHookBeforeTheirCycle) {
    ASSERT_TRUE(test::modules_built({"Corvane"}));
    std::vector<std::string> seen;
    panel::ScenarioHooks hooks;
    // The hook stands in for a sound platform. Returning true accepts the fault; returning false
    // makes the run end with BadInput, with the text left in why added to the problem.
    hooks.inject_fault = [&](platform::Session& session, std::string_view name, std::string& why) {
        // The panel cycle moves the sound clock on, so it counts the cycles run.
        seen.push_back(std::string(name) + " before cycle " + std::to_string(session.sound().clock_cycles()));
        // Filled in for the accepted fault too, which shows that the reason is used only when the
        // hook returns false: "lock" leaves no problem behind.
        why = "not this one";
        return name != "unknown-fault";
    };
    const panel::ScenarioRun run = run_text(kHead + "3 fault lock\n5 fault unknown-fault\n9 snapshot\n", hooks);
    // Cycles count from 0, so a clock standing at 3 means that cycles 0, 1 and 2 have run and
    // cycle 3 has not.
    EXPECT_EQ(seen, (std::vector<std::string>{"lock before cycle 3", "unknown-fault before cycle 5"}));
    EXPECT_EQ(run.status, panel::RunStatus::BadInput);
    // The refused fault is the third line of the text: kHead, the lock fault, then this one.
    EXPECT_EQ(run.problems, std::vector<std::string>{"s.scenario:3: fault unknown-fault: not this one"});
    EXPECT_TRUE(run.frames.empty()) << "the run stops at the bad step";
}

TEST(Scenario, ReportsStepsThePanelCannotTake) {
    ASSERT_TRUE(test::modules_built({"Corvane"}));
    // A snapshot of this panel is 2135 x 2068 = 4415180 pixels. Nine of them, 39736620, would stay
    // within the 40 million allowed; the tenth brings the total to 44151800.
    std::string ten_big_snapshots = "gauge Corvane!Fuel, 2048\n";
    for (int i = 0; i < 10; ++i) ten_big_snapshots += "0 snapshot\n";
    struct Case {
        const char*      label;
        std::string      text;
        panel::RunStatus status;
        std::string      problem;
    };
    // BadInput marks what the scenario or its panel file asks for wrongly, such as a click on a
    // module that is not there or a fault nobody knows. Failed marks sound input that the modules
    // did not bear out: a variable none of them registered, or a module that is not in the folder.
    // The program turns the two into different exit codes, so they must not be mixed up.
    const Case cases[] = {
        {"click off the panel", kHead + "0 click Tessaly 5 5\n", panel::RunStatus::BadInput,
         "s.scenario:2: click: no gauge of module Tessaly on the panel"},
        {"unregistered name",   kHead + "2 write OMI_HILO 1\n",  panel::RunStatus::Failed,
         "s.scenario:2: write: no 32-bit named variable \"OMI_HILO\" is registered on the panel (there are none)"},
        {"no sound platform",   kHead + "0 fault lock\n",        panel::RunStatus::BadInput,
         "s.scenario:2: fault lock: this run has no sound platform"},
        {"unknown module",      kHead + "gauge Nonesuch!X, 50\n0 snapshot\n", panel::RunStatus::Failed,
         "s.scenario:2: unknown module \"Nonesuch\" (no Nonesuch.gau in " + std::string(GAUGE_DIR) + ")"},
        {"missing panel file",  "panel /nonexistent/panel.cfg\n", panel::RunStatus::BadInput,
         "/nonexistent/panel.cfg: cannot open (No such file or directory)"},
        {"panel is a folder",   "panel " + std::string(GAUGE_DIR) + "\n", panel::RunStatus::BadInput,
         std::string(GAUGE_DIR) + ": is a folder"},
        {"snapshots too big",   ten_big_snapshots, panel::RunStatus::BadInput,
         "s.scenario: 10 snapshots of a 2135 x 2068 panel exceed 40 million pixels"},
        {"unknown fault",       kHead + "0 snapshot\n50 fault bogus\n", panel::RunStatus::BadInput,
         "s.scenario:3: fault bogus: unknown sound fault (no-device, cooperative-level, create-buffer, lock, restore, "
         "play-lost, refill)"},
        {"module fault",        kHead + "0 fault stop-missing\n", panel::RunStatus::BadInput,
         "s.scenario:2: fault stop-missing: alters the module file, so it cannot apply once the module is loaded"},
    };
    for (const Case& c : cases) {
        // Only the fault rows need the sound platform's judgement; "no sound platform" needs none.
        panel::ScenarioHooks hooks;
        // Only check_fault is taken from the sound platform; inject_fault stays unset. The rows
        // "unknown fault" and "module fault" must therefore be refused by the check alone, while
        // "fault lock" runs with no hooks and gets the message about the missing platform.
        if (c.text.find("fault") != std::string::npos && c.text.find("fault lock") == std::string::npos)
            hooks.check_fault = panel::sound_platform_hooks().check_fault;
        const panel::ScenarioRun run = run_text(c.text, hooks);
        EXPECT_EQ(run.status, c.status) << c.label;
        // Compares the whole list, so a second problem that follows from the first would fail the
        // row as well.
        EXPECT_EQ(run.problems, std::vector<std::string>{c.problem}) << c.label;
        // The snapshot is due at cycle 0 and the bad fault at cycle 50. That no frame was taken
        // shows that the fault names are checked before the first cycle and not when their turn
        // comes.
        if (c.text.find("fault bogus") != std::string::npos)
            EXPECT_TRUE(run.frames.empty()) << c.label << ": took " << run.frames.size() << " snapshots before refusing";
    }
}

TEST(Scenario, ReportsAMissingWindowOfItsPanel) {
    // The process number in the name keeps two test runs at the same time from overwriting each
    // other's file.
    const std::string cfg = testing::TempDir() + "/" + std::to_string(test::process_id()) + "_scenario_test_panel.cfg";
    {
        FILE* f = std::fopen(cfg.c_str(), "w");
        // Writing to a null stream is undefined, so the test ends here if the file could not be
        // opened.
        ASSERT_NE(f, nullptr);
        std::fputs("[Window00]\ngauge00=Corvane!Fuel, 0, 0\n", f);
        // Closing writes out the buffered text, and the run below opens the file by its path.
        std::fclose(f);
    }
    // The file has only [Window00]. Window 4 is looked up as [Window04], with two digits, and the
    // problem names the panel file and not the scenario, because that is where the section is
    // lacking.
    const panel::ScenarioRun run = run_text("panel " + cfg + " window 4\n");
    EXPECT_EQ(run.status, panel::RunStatus::BadInput);
    EXPECT_EQ(run.problems, std::vector<std::string>{cfg + ": no [Window04] section"});
    std::filesystem::remove(cfg);
}

// Place lines with a background draw over it, as the window they were
// recorded from: its size, its see-through windshield; one that cannot be
// read stops the run before anything runs.
TEST(Scenario, PlacedGaugesDrawOverTheirBackground) {
    ASSERT_TRUE(test::modules_built({"Mirrow"}));
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("scenario_background_" + std::to_string(test::process_id()));
    std::filesystem::create_directories(dir);
    // The copy is named in capitals while the scenario asks for panel.bmp, so the run has to find
    // the file whatever the case of its letters, even where the file system tells them apart.
    std::filesystem::copy_file(std::filesystem::path(SOURCE_DIR) / "examples/panel/panel.bmp", dir / "PANEL.BMP",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string text = "place Mirrow!Mirrow, 432, 488, 96\nbackground panel.bmp 608\n0 snapshot\n";
    panel::Scenario s;
    std::string error;
    // No scenario file is written. The path given with the text serves as the name in messages and
    // tells the run in which folder to look for the background.
    ASSERT_TRUE(panel::parse_scenario(text, (dir / "s.scenario").string(), s, error)) << error;
    panel::ScenarioRun run = panel::run_scenario(s, GAUGE_DIR, {});
    ASSERT_EQ(run.status, panel::RunStatus::Ok) << (run.problems.empty() ? "" : run.problems.front());
    ASSERT_EQ(run.frames.size(), 1u);
    const render::Canvas& frame = run.frames[0].picture;
    // The frame takes the width from the background line; a row of gauges would have been sized by
    // its gauges and margins.
    EXPECT_EQ(frame.width, 608);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(frame.alpha_at(150, 60), 0) << "the windshield";
    // The probe is the middle of the gauge's width: it is placed at 432, 488 and is 96 wide, so
    // 432 + 48 = 480, and 488 + 48 = 536 down. Alpha 255 there shows the gauge drawn opaque.
    EXPECT_EQ(frame.alpha_at(480, 536), 255) << "Mirrow";

    // The missing file is no parse error: the text is well formed, and the file is not looked for
    // until the run.
    ASSERT_TRUE(panel::parse_scenario("place Mirrow!Mirrow, 0, 0\nbackground gone.bmp\n0 snapshot\n",
                               (dir / "s.scenario").string(), s, error));
    run = panel::run_scenario(s, GAUGE_DIR, {});
    EXPECT_EQ(run.status, panel::RunStatus::BadInput);
    // The placed gauges are treated as a window of their own, hence [Window00] in a message about
    // a scenario that names no panel file. The 2 is the background line kept by the parser.
    EXPECT_EQ(run.problems, std::vector<std::string>{(dir / "s.scenario").string() +
                                                     ":2: [Window00] file=gone.bmp: no such file in " + dir.string()});
    EXPECT_TRUE(run.frames.empty());
    std::filesystem::remove_all(dir);
}

// Runs the shipped scenarios with the sound platform's hooks, so a change to a module, the parser
// or the runner that breaks an example shows up here, in its pictures, its sound or the objects it
// leaves.
TEST(Scenario, ExamplesRunCleanly) {
    const std::filesystem::path examples = std::filesystem::path(FIXTURE_DIR) / ".." / ".." / "examples";
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() != ".scenario") continue;
        ++found;
        panel::Scenario s;
        std::string error;
        ASSERT_TRUE(panel::read_scenario(entry.path().string(), s, error)) << error;
        for (const auto& g : s.gauges) ASSERT_TRUE(test::modules_built({g.module}));
        panel::ScenarioHooks hooks = panel::sound_platform_hooks();
        // Capture has to be on from the start, since the samples are read back only after the
        // modules have been unloaded.
        hooks.on_start = [](panel::Panel& panel) { panel.host().session().sound().set_capture(true); };
        int loudest = 0;
        // Starts out as a failure. Only on_unloaded replaces it, so a run that ends without
        // calling that hook fails the last check instead of passing with an empty list.
        std::vector<std::string> problems = {"the run never unloaded its modules"};
        hooks.on_unloaded = [&](const platform::Session& session) {
            // Widening to int first matters for -32768, whose absolute value does not fit in 16
            // bits.
            for (int16_t sample : session.sound().capture()) loudest = std::max(loudest, std::abs(int{sample}));
            // Asked for after unloading, when the modules have had their chance to give back their
            // sound objects.
            problems = session.sound().object_problems();
        };
        const panel::ScenarioRun run = panel::run_scenario(s, GAUGE_DIR, hooks);
        // Examples whose file name starts with dh_ must be heard: a peak above 1000, on a scale
        // that ends at 32768, tells a real sound from silence or a stray low level. The other
        // examples may stay silent.
        if (entry.path().filename().string().starts_with("dh_"))
            EXPECT_GT(loudest, 1000) << entry.path().filename() << ": the DH warning never sounded";
        EXPECT_EQ(run.status, panel::RunStatus::Ok) << entry.path().filename() << ": "
                                             << (run.problems.empty() ? "" : run.problems.front());
        EXPECT_FALSE(run.frames.empty()) << entry.path().filename() << " took no snapshot";
        // The message is put together only when the check fails, which is when the list has a
        // first entry.
        EXPECT_TRUE(problems.empty()) << entry.path().filename() << ": " << problems.front();
    }
    // A wrong folder or a changed extension would leave the loop with nothing to run and the test
    // green; the minimum prevents that.
    EXPECT_GE(found, 4) << "scenarios in " << examples;
}

// ---------------------------------------------------------------------------
// Contact sheets.

constexpr render::Rgb kFrameColour{200, 10, 10};

// A frame of one flat colour, so that a probe can tell picture from padding by plain equality,
// without a module having to draw anything.
panel::Frame frame(uint64_t cycle, int width, int height, render::Rgb colour = kFrameColour, std::string caption = {}) {
    panel::Frame f;
    f.cycle = cycle;
    f.caption = std::move(caption);
    f.picture.width = width;
    f.picture.height = height;
    // The cast comes before the product, so the pixel count is worked out in size_t and not in
    // int.
    f.picture.pixels.assign(static_cast<size_t>(width) * height, colour);
    return f;
}

TEST(ContactSheet, LaysFramesOutInAGrid) {
    // The second frame is narrower and taller than the others, so the cell takes its width of 100
    // from them and its picture height of 80 from this one.
    const std::vector<panel::Frame> five = {frame(0, 100, 50), frame(10, 60, 80), frame(20, 100, 50), frame(30, 100, 50),
                                     frame(40, 100, 50)};
    const std::string long_caption = "a caption far wider than any of these frames";
    struct Case {
        const char*        label;
        std::vector<panel::Frame> frames;
        int                columns;
        int                want_columns, want_rows, cell_width;
    };
    // Zero columns leaves the choice to the sheet, which puts five frames in 4 columns and 2 rows.
    // Asking for more columns than there are frames gives no empty ones: 6 for one frame becomes
    // 1. A label wider than the pictures sets the cell width, measured over the whole label,
    // "cycle 0", two spaces and the caption.
    const Case cases[] = {
        {"two columns",      five,                                      2, 2, 3, 100},
        {"automatic",        five,                                      0, 4, 2, 100},
        {"more than frames", {frame(0, 100, 50)},                       6, 1, 1, 100},
        {"long caption",     {frame(0, 100, 50, {}, long_caption)},     0, 1, 1,
         render::text_width("cycle 0  " + long_caption, panel::kSheetTextScale)},
    };
    for (const Case& c : cases) {
        const render::Canvas sheet = panel::contact_sheet(c.frames, c.columns);
        int tallest = 0;
        for (const auto& f : c.frames) tallest = std::max(tallest, f.picture.height);
        const int cell_height = tallest + panel::kSheetLabelHeight;
        // Padding runs between the cells and along both outer edges, one more than there are
        // columns: two columns of 100 make 200 pixels and three paddings. The height follows the
        // same rule with the rows.
        EXPECT_EQ(sheet.width, c.want_columns * c.cell_width + (c.want_columns + 1) * panel::kSheetPadding) << c.label;
        EXPECT_EQ(sheet.height, c.want_rows * cell_height + (c.want_rows + 1) * panel::kSheetPadding) << c.label;
        // The layout is also asked for on its own, since columns_for_aspect's test relies on it
        // for the sheet's size.
        const panel::SheetLayout layout = panel::sheet_layout(c.frames, c.columns);
        EXPECT_EQ(layout.columns, c.want_columns) << c.label;
        EXPECT_EQ(layout.rows, c.want_rows) << c.label;
    }

    // Frame 1 (60 x 80) sits centred in the second cell of the first row;
    // frame 2 starts the second row, and its label lies under it.
    const render::Canvas sheet = panel::contact_sheet(five, 2);
    const int cell_height = 80 + panel::kSheetLabelHeight;
    struct Probe {
        const char* label;
        int         x, y;
        bool        red;
    };
    // The offsets come from centring: a picture 50 high in a space of 80 starts 15 down, and one
    // 60 wide in a cell of 100 starts 20 in. Probes one pixel apart, one inside and one outside,
    // fix the edge exactly, so a centring that is off by one fails. The last probe adds 99 and 49,
    // the far corner of a 100 x 50 picture.
    const Probe probes[] = {
        {"frame 0, top left",      panel::kSheetPadding,                                    panel::kSheetPadding + 15,                    true},
        {"above frame 0",          panel::kSheetPadding,                                    panel::kSheetPadding + 14,                    false},
        {"frame 1, top left",      2 * panel::kSheetPadding + 100 + 20,                     panel::kSheetPadding,                         true},
        {"left of frame 1",        2 * panel::kSheetPadding + 100 + 19,                     panel::kSheetPadding,                         false},
        {"frame 2, bottom right",  panel::kSheetPadding + 99,                               2 * panel::kSheetPadding + cell_height + 15 + 49, true},
    };
    for (const Probe& p : probes) {
        const render::Rgb got = test::pixel(sheet, p.x, p.y);
        EXPECT_EQ(got == kFrameColour, p.red) << p.label << ": pixel (" << p.x << ", " << p.y << ") is "
                                                  << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
    int label_pixels = 0;
    // Where the second row's label strip begins: two paddings and one full cell down to the row,
    // then the 80 pixels kept for its pictures. Frame 2 is only 50 high, but its label lies below
    // the space for the tallest.
    const int strip = 2 * panel::kSheetPadding + cell_height + 80;
    for (int y = strip; y < strip + panel::kSheetLabelHeight; ++y)
        for (int x = panel::kSheetPadding; x < panel::kSheetPadding + 100; ++x) label_pixels += sheet.at(x, y) == panel::kSheetLabel;
    // Asks for a fair number of pixels in the label colour and not for exact letters, so the test
    // does not depend on the shape of the glyphs.
    EXPECT_GT(label_pixels, 20) << "no \"cycle 20\" under frame 2";
}

// The columns a recording asks for make its sheet near 4:3: four marks of
// the example panel (608 x 424), which one column made a sheet of 624 x 1848,
// go two by two.
TEST(ContactSheet, ColumnsForAnAspectComeNearestIt) {
    const auto frames = [](int count, int width, int height) {
        return std::vector<panel::Frame>(static_cast<size_t>(count), frame(0, width, height));
    };
    struct Case {
        const char*        label;
        std::vector<panel::Frame> frames;
        int                max_columns, want;
    };
    // Counting pictures alone, four panels two by two give 1216 / 848 = 1.43, near 1.33. Two
    // panels stacked give 0.72 and side by side 2.87, so one column is nearer. Sixteen squares in
    // 5 columns need 4 rows, 1000 / 800 = 1.25, where 4 columns give 1 and 6 give 2. Forty tall
    // frames are still too narrow at 16 columns, 1600 / 2400, so the cap decides. No frames still
    // gives one column, a number the layout can work with.
    const Case cases[] = {
        {"four panels",        frames(4, 608, 424),  16, 2},
        {"two panels",         frames(2, 608, 424),  16, 1},
        {"one frame",          frames(1, 608, 424),  16, 1},
        {"none",               {},                   16, 1},
        {"sixteen squares",    frames(16, 200, 200), 16, 5},
        {"a wide strip",       frames(6, 600, 40),   16, 1},
        {"tall, capped",       frames(40, 100, 800), 16, 16},
    };
    for (const Case& c : cases) {
        const int got = panel::columns_for_aspect(c.frames, 4.0 / 3.0, c.max_columns);
        const panel::SheetLayout layout = panel::sheet_layout(c.frames, got);
        EXPECT_EQ(got, c.want) << c.label << ": the sheet is " << layout.width << " x " << layout.height;
    }
}

// ---------------------------------------------------------------------------
// `gaugehost panel` and `gaugehost run` as programs.

// A file of this test's own among the temporary files: named for the process,
// so that two test runs on one machine never share one.
std::string own_temp(const std::string& leaf) { return testing::TempDir() + std::to_string(test::process_id()) + "_" + leaf; }

std::string write_temp(const std::string& leaf, const std::string& text) {
    const std::string path = own_temp(leaf);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the path is returned.
    std::ofstream(path) << text;
    return path;
}

// Runs the real program once for each row and checks what a caller can rely on: the exit code, the
// exact text on standard error, and whether the picture and sound files exist afterwards.
TEST(PanelCli, ExitCodesMessagesAndOutputs) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Halvex", "Tessaly", "Mirrow", "Zendor"}));
    const std::string root = std::string(FIXTURE_DIR) + "/../..";
    const std::string gauges = " --gauges '" + std::string(GAUGE_DIR) + "'";
    const std::string png = own_temp("scenario_test_out.png");
    const std::string wav = own_temp("scenario_test_out.wav");
    // The gauge line has an x but no y, which makes the panel file itself bad input.
    const std::string bad_cfg = write_temp("scenario_test_bad.cfg", "[Window00]\ngauge00=Corvane!Fuel, 1\n");
    // Well formed, but its module does not exist: the panel can still be drawn, with a placeholder
    // where the gauge would be.
    const std::string missing_cfg = write_temp("scenario_test_missing.cfg", "[Window00]\ngauge00=Nonesuch!X, 0, 0\n");
    const std::string bad_scenario = write_temp("scenario_test_bad.scenario", "gauge Corvane!Fuel\n3 jump\n");
    // Parses and could run, but takes no snapshot, so a sheet asked for with -o would have nothing
    // on it.
    const std::string quiet_scenario = write_temp("scenario_test_quiet.scenario", "gauge Corvane!Fuel\n3 set 138 1\n");
    // Runs that fail after their first snapshot: their sheet and sound are not written.
    const std::string lost_write = write_temp("scenario_test_write.scenario",
                                              "gauge Tessaly!Pellwick omi lites\ngauge Halvex!Halvex\n0 set 73 10\n"
                                              "0 snapshot\n2 write OMI_HILOW 1\n3 snapshot\n");
    const std::string lost_gauge = write_temp("scenario_test_lost.scenario",
                                              "gauge Corvane!Fuel\ngauge Nonesuch!X\n0 snapshot\n");
    struct Case {
        const char* label;
        std::string args;
        int         exit_code;
        std::string err;      // a line standard error must hold; empty: none at all
        bool        png, wav; // files the run must leave
    };
    // Exit code 2 means bad input or arguments, 1 that the input was sound but something in it
    // failed, and 0 success, even where a notice is printed, as without -o. The two commands
    // differ over a gauge that cannot load: panel still writes its picture, with a placeholder,
    // and exits with 1, while run writes neither sheet nor sound.
    const Case cases[] = {
        {"the example panel", "panel " + root + "/examples/panel/panel.cfg" + gauges + " -o " + png, 0, "", true, false},
        {"a missing window",  "panel " + root + "/examples/panel/panel.cfg --window 7" + gauges + " -o " + png, 2,
         "gaugehost: " + root + "/examples/panel/panel.cfg: no [Window07] section\n", false, false},
        {"an unknown flag",   "panel " + bad_cfg + " --frobnicate -o " + png, 2, "", false, false},
        {"a bad line",        "panel " + bad_cfg + gauges + " -o " + png, 2,
         "gaugehost: " + bad_cfg + ":2: gauge00: expected Module!Gauge, x, y[, width[, height]]\n", false, false},
        {"a placeholder",     "panel " + missing_cfg + gauges + " -o " + png, 1,
         "gaugehost: " + missing_cfg + ":2: unknown module \"Nonesuch\" (no Nonesuch.gau in " + GAUGE_DIR + ")\n",
         true, false},
        {"a bad step",        "run " + bad_scenario + gauges + " -o " + png, 2,
         "gaugehost: " + bad_scenario + ":2: unknown step \"jump\" (set, ramp, click, write, fault or snapshot)\n",
         false, false},
        {"no snapshot",       "run " + quiet_scenario + gauges + " -o " + png, 2,
         "gaugehost: " + quiet_scenario + ": no snapshot step, so there is no contact sheet to write\n", false, false},
        {"sheet and sound",   "run " + root + "/examples/dh_approach.scenario" + gauges + " -o " + png + " --wav " + wav,
         0, "", true, true},
        {"no -o",             "run " + root + "/examples/fuel_sweep.scenario" + gauges, 0,
         "gaugehost: no -o given, so no contact sheet is written (7 snapshots taken)\n", false, false},
        {"a write nobody takes", "run " + lost_write + gauges + " -o " + png + " --wav " + wav, 1,
         "gaugehost: " + lost_write + ":5: write: no 32-bit named variable \"OMI_HILOW\" is registered on the panel "
         "(there are OMI_HILO)\n", false, false},
        {"a gauge that cannot load", "run " + lost_gauge + gauges + " -o " + png + " --wav " + wav, 1,
         "gaugehost: " + lost_gauge + ":2: unknown module \"Nonesuch\" (no Nonesuch.gau in " + GAUGE_DIR + ")\n",
         false, false},
    };
    for (const Case& c : cases) {
        // The rows share the two output paths, so a file left by the row before would look like
        // output of this one. Removing a file that does not exist is no error.
        std::filesystem::remove(png);
        std::filesystem::remove(wav);
        const test::ProgramRun p = test::run_gaugehost(c.args);
        EXPECT_EQ(p.exit_code, c.exit_code) << c.label << ": gaugehost " << c.args << "\n" << p.err;
        // The label becomes a std::string because comparing two char pointers would compare
        // addresses. For this row only the flag's name is looked for in the message, and its empty
        // err does not mean silence.
        if (c.label == std::string("an unknown flag"))
            EXPECT_NE(p.err.find("--frobnicate"), std::string::npos) << c.label << ": " << p.err;
        else
            EXPECT_EQ(p.err, c.err) << c.label;
        EXPECT_EQ(std::filesystem::exists(png), c.png) << c.label << ": " << png;
        EXPECT_EQ(std::filesystem::exists(wav), c.wav) << c.label << ": " << wav;
    }
    for (const auto& path : {png, wav, bad_cfg, missing_cfg, bad_scenario, quiet_scenario, lost_write, lost_gauge})
        std::filesystem::remove(path);
}

}  // namespace
}  // namespace gh
