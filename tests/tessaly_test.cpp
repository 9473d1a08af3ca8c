// Tessaly, the marker beacon lamps, driven through the real module: lamp
// timing from beacons and test presses, the "OMI_HILO" lamp set selector, the
// install and kill sequences with the named variable, and the same timing
// from gaugehost's --click and --named options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "gauges/tessaly/geometry.h"
#include "tests/support.h"

namespace gh::test {
namespace {

// Both lamp sets name this token as their source, so writing it through set_token before an update
// stands in for receiving a beacon.
constexpr uint32_t kBeaconToken = 354;
// The two lamp sets carry the same three images and differ by resource id, which is how element()
// finds each one. Selector 0 shows this set, selector 1 the 12288 one.
constexpr uint32_t kColouredSetId = 8192;
constexpr uint32_t kBlackSetId = 12288;
constexpr const char* kSelector = "OMI_HILO";

// The middle pixel of each lamp's test box.
enum TestBox { Inner, Middle, Outer };
// Integer division is exact enough here: a 25 pixel box at x 83 gives 83 + 12 = 95, its true
// middle column.
constexpr PixPoint middle(geometry::Box b) { return {b.x + b.width / 2, b.y + b.height / 2}; }
// Indexed by TestBox, so the entries must keep the order of that enum.
constexpr PixPoint kBoxCentre[] = {middle(tessaly::kInnerTestBox), middle(tessaly::kMiddleTestBox),
                                   middle(tessaly::kOuterTestBox)};

// The lamp a lamp set shows: '-' none, 'O' outer, 'M' middle, 'I' inner.
char lamp_letter(int image_index) {
    // Beacon value v shows image v - 1, so 1, 2, 3 read as O, M, I, and no lamp is image -1. Any
    // other index becomes '?', which no expected string contains, so it fails the comparison
    // visibly.
    switch (image_index) {
        case -1: return '-';
        case 0:  return 'O';
        case 1:  return 'M';
        case 2:  return 'I';
        default: return '?';
    }
}

// Walks the element tree from the header down: the face, its child the 12288 set, and that set's
// child the 8192 set. Each link is asserted before it is followed, because a null one would crash
// the test instead of failing it.
TEST(TessalyGauge, RecordsMatchTheInventory) {
    LoadedGauge t("Tessaly");
    ASSERT_NE(t.gauge, nullptr) << t.error;
    const GaugeHeader* header = t.gauge->header;
    const auto* face = reinterpret_cast<const StaticImageElement*>(header->element_list[0]);
    ASSERT_NE(face->header.next_list, nullptr) << "the face has no child";
    const auto* black = reinterpret_cast<const IconElement*>(face->header.next_list[0]);
    ASSERT_NE(black->header.next_list, nullptr) << "the 12288 lamp set has no child";
    const auto* coloured = reinterpret_cast<const IconElement*>(black->header.next_list[0]);
    const FailureRecord* failures = black->header.failure_list;
    ASSERT_NE(failures, nullptr) << "the 12288 lamp set has no failure list";
    // Facts that are not plain numbers are written as comparisons that must give 1. Coordinates
    // that must all be zero are ORed together, since the result is 0 only when each of them is. A
    // null at next_list[1] shows that the list ends after one child.
    expect_fields({
        {"header version",             header->version, 610},
        {"header name",                std::string(header->gauge_name) == "Pellwick omi lites", 1},
        {"header default_size",        header->default_size, 109},
        {"header reserved",            header->reserved, 0},
        {"face type",                  face->header.element_type, StaticImage},
        {"face resource",              face->header.resource_id, 4096},
        {"face position",              face->header.position.x | face->header.position.y, 0},
        {"face offset",                face->header.offset.x | face->header.offset.y, 0},
        {"face flags",                 face->header.image_flags, 0x3},
        {"face failure_list is null",  face->header.failure_list == nullptr, 1},
        {"face gauge_header",          face->header.gauge_header == header, 1},
        {"face has one child",         face->header.next_list[1] == nullptr, 1},
        {"12288 set has one child",    black->header.next_list[1] == nullptr, 1},
        {"8192 set has no children",   coloured->header.next_list == nullptr, 1},
        {"the sets share the failures", coloured->header.failure_list == failures, 1},
        {"the sets share the callback", coloured->value_callback == black->value_callback, 1},
        {"callback in module",         t.module->contains(reinterpret_cast<void*>(black->value_callback)), 1},
        {"failure 1 key",              failures[0].key, 1},
        {"failure 1 action",           failures[0].action, 3},
        {"failure list ends",          failures[1].key, 0},
    });

    struct SetCase { const char* label; const IconElement* set; uint32_t resource; };
    // One set of rows serves both lamp sets, as only the resource id may differ. The label goes
    // into the prefix so that a failure tells which set it came from.
    for (const SetCase& k : {SetCase{"12288 set", black, kBlackSetId}, SetCase{"8192 set", coloured, kColouredSetId}}) {
        const ElementHeader& e = k.set->header;
        expect_fields({
            {"type",                e.element_type, Icon},
            {"resource",            e.resource_id, k.resource},
            {"position or offset",  e.position.x | e.position.y | e.offset.x | e.offset.y, 0},
            {"flags",               e.image_flags, 0x7},
            {"gauge_header",        e.gauge_header == header, 1},
            {"source token",        k.set->source.token, kBeaconToken},
            {"icon_count",          k.set->icon_count, 3},
        }, std::string(k.label) + ": ");
    }

    // The rectangles are read after install, which is when the gauge hands them to the host.
    t.host.install(*t.gauge);
    const MouseRect* rects = t.gauge->mouse_rects;
    ASSERT_NE(rects, nullptr) << "install handed over no mouse rectangles";
    expect_mouse_rects(rects, {
        {"1: whole gauge", MouseParent,    {0, 0, 0, 0},    -1, 0xA41C, 0,          false},
        {"2: inner test",  MouseChild,     {1, 1, 25, 25},  5,  0,      0x20000000, true},
        {"3: middle test", MouseChild,     {42, 1, 25, 25}, 5,  0,      0x20000000, true},
        {"4: outer test",  MouseChild,     {83, 1, 25, 25}, 5,  0,      0x20000000, true},
        {"5: end parent",  MouseEndParent, {0, 0, 0, 0},    -1, 0,      0,          false},
        {"6: end",         MouseEnd,       {0, 0, 0, 0},    -1, 0,      0,          false},
    });
    t.host.kill(*t.gauge);
    // gtest evaluates the streamed message only when the expectation fails, so front() is not
    // called on the error list of a run without failures.
    EXPECT_FALSE(t.host.failed()) << t.host.errors().front();
}

// The standard routines of the gauge, and the one service call of its update.
TEST(TessalyGauge, StandardRoutinesAndUpdateMakeExactlyTheirServiceCalls) {
    LoadedGauge t("Tessaly");
    ASSERT_NE(t.gauge, nullptr) << t.error;
    // The gauge is already installed and initialized before the cases run. Those calls don't
    // disturb the counts, because expect_routine_calls empties the log before each case.
    t.start();
    services::Host& host = t.host;
    services::Gauge& gauge = *t.gauge;
    // Every routine below must pass the root element's address as its first argument; generate
    // also passes on the phase number it was given, here 9.
    const uint32_t face = addr(gauge.root);
    expect_routine_calls(host, {
        {"query",      [&] { host.query(gauge); },       [&] { return ExpectedCalls{{"QueryElements",      Args{face}}}; }},
        {"initialize", [&] { host.initialize(gauge); },  [&] { return ExpectedCalls{{"InitializeElements", Args{face}}}; }},
        {"update",     [&] { host.update(gauge); },      [&] { return ExpectedCalls{{"UpdateElements",     Args{face}}}; }},
        {"generate 9", [&] { host.generate(gauge, 9); }, [&] { return ExpectedCalls{{"GenerateElements",   Args{face, 9}}}; }},
        {"draw",       [&] { host.draw(gauge); },        [&] { return ExpectedCalls{{"PlotElements",       Args{face}}}; }},
    });
    host.kill(gauge);
    EXPECT_FALSE(host.failed()) << host.errors().front();
}

// A press is delivered after the token is set and before the update of the same number, so that
// update is the first that can show it.
struct Press {
    int     before_update;  // 1 for a press before the first update call
    TestBox box;
};

struct TimingCase {
    const char*         label;
    std::vector<Press>  presses;
    std::vector<double> beacons;  // token 354 at update 1, 2, ...; 0 after the last
    const char*         lamps;    // the lamp shown after update 1, 2, ...
};

// A press lights its lamp for 10 updates, counting the one right after it. A valid beacon
// overrides the test lamp while it lasts but does not stop the count: with beacon 2 at updates 3
// and 4, an outer press still ends after update 10.
TEST(TessalyGauge, TimingOfBeaconsAndTests) {
    // When tests overlap, outer beats middle or inner, and middle beats inner. The row with outer
    // at 1 and inner at 5 shows that the later press does not simply win: outer holds updates 1 to
    // 10, then inner has its remaining 11 to 14. Pressing the same box again restarts its count,
    // so middle at 1 and 4 runs to update 13.
    const TimingCase cases[] = {
        {"no beacon, no test",                 {},                             {},                    "---"},
        {"beacons 1, 2, 3",                    {},                             {1, 2, 3, 0},          "OMI-"},
        {"beacons 0.999 and 3.5 count as none", {},                            {0.999, 3.5, 4, 1.5},  "----"},
        {"test shows through 0.999 and 3.5",   {{1, Inner}},                   {0.999, 3.5},          "IIIIIIIIII-"},
        {"one press: 10 updates",              {{1, Outer}},                   {},                    "OOOOOOOOOO-"},
        {"press after update 3",               {{4, Middle}},                  {},                    "---MMMMMMMMMM-"},
        {"beacon 2 during outer test",         {{1, Outer}},                   {0, 0, 2, 2},          "OOMMOOOOOO-"},
        {"inner and outer together",           {{1, Inner}, {1, Outer}},       {},                    "OOOOOOOOOO-"},
        {"middle and inner together",          {{1, Inner}, {1, Middle}},      {},                    "MMMMMMMMMM-"},
        {"inner 4 updates after outer",        {{1, Outer}, {5, Inner}},       {},                    "OOOOOOOOOOIIII-"},
        {"same box twice, 3 updates apart",    {{1, Middle}, {4, Middle}},     {},                    "MMMMMMMMMMMMM-"},
    };
    for (const auto& c : cases) {
        // Each case loads the module afresh, so no running test count carries over from the case
        // before.
        LoadedGauge t("Tessaly");
        ASSERT_NE(t.gauge, nullptr) << t.error;
        t.start();
        std::string shown;
        // The length of the expected string sets how many updates run, so a trailing '-' is what
        // proves that a lamp goes out.
        const int updates = static_cast<int>(std::string(c.lamps).size());
        for (int n = 1; n <= updates; ++n) {
            const size_t i = static_cast<size_t>(n - 1);
            // The token is written on every update, and falls back to 0 past the end of the list;
            // otherwise the last beacon would stay on.
            t.host.set_token(kBeaconToken, i < c.beacons.size() ? c.beacons[i] : 0.0);
            for (const auto& p : c.presses)
                if (p.before_update == n)
                    EXPECT_TRUE(t.host.click(*t.gauge, kBoxCentre[p.box].x, kBoxCentre[p.box].y))
                        << c.label << ": click on box " << p.box << " called no mouse function";
            t.host.update(*t.gauge);
            const services::ElementState* coloured = element(*t.gauge, kColouredSetId);
            const services::ElementState* black = element(*t.gauge, kBlackSetId);
            // An ASSERT leaves the whole test, not just this case, which keeps the null pointers
            // from being read below.
            ASSERT_TRUE(coloured && black) << c.label << ": lamp sets not installed";
            // Both sets must follow the beacon even while one is hidden, so that changing the
            // selector shows the right lamp at once.
            EXPECT_EQ(coloured->image_index, black->image_index)
                << c.label << ": update " << n << " gave the two lamp sets different images";
            shown += lamp_letter(coloured->image_index);
        }
        EXPECT_EQ(shown, c.lamps) << c.label;
        EXPECT_FALSE(t.host.failed()) << c.label << ": " << t.host.errors().front();
    }
}

// Pixels where a render differs from the render with no lamp lit.
struct LitPixels {
    // With a count of 0 the two flags below stay true, so they say something only about pixels
    // that did change.
    int  count = 0;
    bool all_blue = true;       // every one the outer lamp's glow colour
    bool inside_glow = true;    // every one within the outer glow's box
};

// The loops take their bounds from `lit` alone, so both canvases must have the same size.
LitPixels lit_pixels(const render::Canvas& lit, const render::Canvas& dark) {
    LitPixels out;
    for (int y = 0; y < lit.height; ++y)
        for (int x = 0; x < lit.width; ++x) {
            if (lit.at(x, y) == dark.at(x, y)) continue;
            ++out.count;
            out.all_blue &= lit.at(x, y) == render::Rgb{0, 0, 255};
            const geometry::Box& glow = tessaly::kOuterGlow;
            // right() and bottom() are compared with <=, as the last column and row inside the
            // box.
            out.inside_glow &= x >= glow.x && x <= glow.right() && y >= glow.y && y <= glow.bottom();
        }
    return out;
}

struct SelectorCase {
    const char*          label;
    std::vector<int32_t> selectors;     // written before update 1, 2, ...
    // In these cases bit 0x40000000, on top of the installed flags 0x7, marks the set that the
    // selector has turned off.
    uint32_t             coloured_flags;  // after the last update
    uint32_t             black_flags;
    bool                 blue_lamp_shows;  // with beacon 1 after the last update
};

// Only 0 and 1 switch sets. A 5 changes no flags: before any valid value both sets stay on, as
// installed, and after a 1 the 8192 set stays off.
TEST(TessalyGauge, SelectorChoosesLampSet) {
    const SelectorCase cases[] = {
        {"selector 0",                       {0},    0x00000007, 0x40000007, true},
        {"selector 1",                       {1},    0x40000007, 0x00000007, false},
        {"selector 5 before the first update", {5},  0x00000007, 0x00000007, true},
        {"selector 5 after 1 keeps set 1",   {1, 5}, 0x40000007, 0x00000007, false},
        {"selector 0 after 1",               {1, 0}, 0x00000007, 0x40000007, true},
    };
    for (const auto& c : cases) {
        LoadedGauge t("Tessaly");
        ASSERT_NE(t.gauge, nullptr) << t.error;
        t.start();
        ASSERT_EQ(t.host.read_named(kSelector), 0) << c.label << ": OMI_HILO after install";
        for (const int32_t s : c.selectors) {
            ASSERT_TRUE(t.host.write_named(kSelector, s)) << c.label << ": write_named(OMI_HILO, " << s << ")";
            // No beacon is present while the selector takes effect, so the picture drawn after the
            // loop has no lamp lit and can serve as the baseline.
            t.host.set_token(kBeaconToken, 0.0);
            t.host.update(*t.gauge);
        }
        t.host.draw(*t.gauge);
        // Kept as a copy, since the next draw goes to the gauge's own canvas and there would be
        // nothing left to compare.
        const render::Canvas dark = t.gauge->canvas;
        t.host.set_token(kBeaconToken, 1.0);
        t.host.update(*t.gauge);
        t.host.draw(*t.gauge);

        const services::ElementState* coloured = element(*t.gauge, kColouredSetId);
        const services::ElementState* black = element(*t.gauge, kBlackSetId);
        ASSERT_TRUE(coloured && black) << c.label << ": lamp sets not installed";
        EXPECT_EQ(coloured->element->image_flags, c.coloured_flags)
            << c.label << ": 8192 set flags 0x" << std::hex << coloured->element->image_flags;
        EXPECT_EQ(black->element->image_flags, c.black_flags)
            << c.label << ": 12288 set flags 0x" << std::hex << black->element->image_flags;
        // Holds for the value 5 too: the gauge ignores an unknown selector but must not overwrite
        // it.
        EXPECT_EQ(t.host.read_named(kSelector), c.selectors.back()) << c.label << ": the gauge wrote OMI_HILO";

        // The baseline was drawn with the same selector, so the difference comes from the beacon
        // alone and not from switching sets.
        const LitPixels lit = lit_pixels(t.gauge->canvas, dark);
        EXPECT_EQ(lit.count > 0, c.blue_lamp_shows) << c.label << ": " << lit.count << " pixels lit by beacon 1";
        EXPECT_TRUE(lit.all_blue) << c.label << ": a lit pixel is not the blue glow (0, 0, 255)";
        EXPECT_TRUE(lit.inside_glow) << c.label << ": a lit pixel lies outside the outer glow's box";
        EXPECT_FALSE(t.host.failed()) << c.label << ": " << t.host.errors().front();
    }
}

TEST(TessalyGauge, InstallAndKillPublishTheSelector) {
    LoadedGauge t("Tessaly");
    ASSERT_NE(t.gauge, nullptr) << t.error;

    t.host.install(*t.gauge);
    EXPECT_EQ(call_names(t.host), "InstallElements, RegisterNamedVar, InstallMouseRects, RegisterMouseRects");
    ASSERT_EQ(t.host.calls().size(), 4u);
    // A reference into the host's call log, so it must not be used after clear_calls below.
    const services::ServiceCall& reg = t.host.calls()[1];
    ASSERT_EQ(reg.args.size(), 3u);
    // The same 19 appears in the call's text as 0x00000013. The name is checked through that text,
    // as the third argument is not compared itself.
    EXPECT_EQ(reg.args[1], 19u) << reg.text;
    const std::string name_part = ", 0x00000013, \"OMI_HILO\")";
    EXPECT_TRUE(reg.text.ends_with(name_part)) << reg.text;
    // The registered storage is what the name reaches.
    auto* selector = reinterpret_cast<int32_t*>(static_cast<uintptr_t>(reg.args[0]));
    // Writes through the published name and reads through the registered address, which proves
    // that both reach the same storage.
    ASSERT_TRUE(t.host.write_named(kSelector, 1));
    EXPECT_EQ(*selector, 1) << "write_named(OMI_HILO, 1) did not reach " << reg.text;
    const auto* face = reinterpret_cast<const StaticImageElement*>(t.gauge->root);
    EXPECT_EQ(t.host.calls()[2].args.at(2), face->host_data + 4) << t.host.calls()[2].text;

    // Empties the install calls from the log so that the kill sequence is compared on its own.
    t.host.clear_calls();
    t.host.kill(*t.gauge);
    EXPECT_EQ(call_names(t.host), "UnregisterMouseRects, KillElements, UnregisterNamedVar");
    ASSERT_EQ(t.host.calls().size(), 3u);
    EXPECT_EQ(t.host.calls()[2].text, "UnregisterNamedVar(\"OMI_HILO\")");
    // read_named gives an empty optional once the name is gone, which differs from a published
    // value of 0.
    EXPECT_FALSE(t.host.read_named(kSelector).has_value()) << "OMI_HILO still published after kill";
    EXPECT_FALSE(t.host.failed()) << t.host.errors().front();
}


// Binary mode keeps the PNG's bytes unchanged. A file that can't be opened gives an empty string,
// not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `gaugehost render` of Tessaly: exit code, stderr and the PNG's bytes.
struct CliRun {
    int         exit_code = -1;
    std::string errors;
    std::string png;
};

// The arguments go into a shell command unquoted, so the shell splits them into separate options.
CliRun render_tessaly(const std::string& args) {
    const std::string dir = testing::TempDir();
    const std::string png = dir + "tessaly_cli.png", err = dir + "tessaly_cli.err";
    // All runs share one output path. Without this, a run that wrote nothing would be credited
    // with the picture of the run before. The error file needs no such step, as the shell's 2>
    // truncates it.
    std::remove(png.c_str());
    const std::string command = std::string(GAUGEHOST) + " render " + module_path("Tessaly") + " -o " + png + " " +
                                args + " 2>" + err;
    const int status = std::system(command.c_str());
    CliRun run;
    // The status from system() packs more than the exit code. A process that ended in another way,
    // such as by a signal, gives -1, which matches no expected code.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = read_file(err);
    run.png = read_file(png);
    return run;
}

enum Picture { Dark, OuterLit, NoPicture };

struct CliCase {
    const char* label;
    const char* args;
    int         exit_code;
    Picture     picture;
};

// Two reference pictures are made first, and each case must reproduce one of them byte for byte,
// or fail with exit code 2. The references must differ, or matching one would prove nothing.
TEST(TessalyGauge, ClicksAndNamedVariablesByCycle) {
    const CliRun dark = render_tessaly("--set 354=0");
    const CliRun outer = render_tessaly("--set 354=1");
    ASSERT_EQ(dark.exit_code, 0) << dark.errors;
    ASSERT_EQ(outer.exit_code, 0) << outer.errors;
    ASSERT_NE(dark.png, outer.png) << "beacon 1 drew nothing";

    // Cycles count from 0, so --cycles 2 has no cycle 2 and @2 is refused. A click before cycle 0
    // lights the lamp for cycles 0 to 9, leaving cycle 10, the last of 11, dark; a click before
    // cycle 1 lasts through cycle 10. Without an @ the click comes before cycle 0. The value
    // 2147483648 is one more than a signed 32-bit integer holds.
    const CliCase cases[] = {
        {"selector 1 at load",            "--set 354=1 --named OMI_HILO=1",             0, Dark},
        {"selector 1 before cycle 1",     "--cycles 2 --set 354=1 --named OMI_HILO=1@1", 0, Dark},
        {"selector 1 only at cycle 2",    "--cycles 2 --set 354=1 --named OMI_HILO=1@2", 2, NoPicture},
        {"click before cycle 0 of 11",    "--cycles 11 --click 95,13",                  0, Dark},
        {"click at @0, before cycle 0",   "--cycles 11 --click 95,13@0",                0, Dark},
        {"click before cycle 1 of 11",    "--cycles 11 --click 95,13@1",                0, OuterLit},
        {"click at cycle -1",             "--click 95,13@-1",                           2, NoPicture},
        {"click past the last cycle",     "--cycles 3 --click 95,13@3",                 2, NoPicture},
        {"unknown named variable",        "--named OMI_LOHI=1",                         2, NoPicture},
        {"named value not an integer",    "--named OMI_HILO=one",                       2, NoPicture},
        {"named value out of range",      "--named OMI_HILO=2147483648",                2, NoPicture},
    };
    for (const auto& c : cases) {
        const CliRun run = render_tessaly(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": gaugehost render " << c.args << ": " << run.errors;
        if (c.picture == NoPicture) {
            // Counting newlines checks that the refusal is exactly one complete line of error.
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1)
                << c.label << ": want one line of error, got: " << run.errors;
            continue;
        }
        EXPECT_EQ(run.png, c.picture == Dark ? dark.png : outer.png)
            << c.label << ": picture is not the " << (c.picture == Dark ? "dark" : "outer lamp") << " one";
    }
}

}  // namespace
}  // namespace gh::test
