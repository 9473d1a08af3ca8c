// Corvane.gau driven through the host: its records, the standard routines'
// service calls, the fuel flow clamp and where the needle lands on the dial.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "gauges/corvane/geometry.h"
#include "tests/support.h"

namespace gh::test {
namespace {

using namespace corvane;

// Loads Corvane and keeps typed pointers to three of its records, found by walking the header, its
// element list and the root's child list. They lead into the module's own memory, so a test that
// writes through them, as with image_flags or the header's routines, changes what the host reads
// next.
class CorvaneTest : public testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so the bodies use these pointers
    // without checks. The casts rely on the root being a static image with the needle as its first
    // child, which RecordsMatchTheInventory checks by element_type.
    void SetUp() override {
        ASSERT_NE(g.gauge, nullptr) << g.error;
        header = g.gauge->header;
        face = reinterpret_cast<StaticImageElement*>(header->element_list[0]);
        ASSERT_NE(face->header.next_list, nullptr);
        needle = reinterpret_cast<NeedleElement*>(face->header.next_list[0]);
    }

    // The mouse rectangle list, as the install routine hands it over.
    const MouseRect* installed_rects() {
        // The first such call on record decides. Without one the result is null, so a caller has
        // to install the gauge first.
        for (const auto& call : g.host.calls())
            if (call.entry == InstallMouseRectsEntry) return reinterpret_cast<const MouseRect*>(call.args[0]);
        return nullptr;
    }

    std::string errors() const {
        std::string text;
        for (const auto& e : g.host.errors()) text += e + "; ";
        return text;
    }

    test::LoadedGauge g{"Corvane"};
    GaugeHeader* header = nullptr;
    StaticImageElement* face = nullptr;
    NeedleElement* needle = nullptr;
};

// Reads the records before any routine runs and installs the gauge afterwards, because install
// changes them: host_data is 0 at first and no longer 0 once InstallElements has run.
TEST_F(CorvaneTest, RecordsMatchTheInventory) {
    auto* linkage = static_cast<ModuleLinkage*>(g.module->export_by_name("Linkage"));
    auto* imports = static_cast<ImportEntry*>(g.module->export_by_name("ImportTable"));
    ASSERT_NE(linkage, nullptr);
    ASSERT_NE(imports, nullptr);
    const FailureRecord* failures = face->header.failure_list;
    // Each row is a label, the value found and the value wanted. Conditions such as pointer
    // equality count as 1 when true, so that they fit the same table of numbers.
    expect_fields({
        {"linkage module_id",            linkage->module_id, 0x13},
        {"linkage init is deinit",       linkage->module_init == linkage->module_deinit, 1},
        {"linkage init in module",       g.module->contains(reinterpret_cast<void*>(linkage->module_init)), 1},
        {"linkage flags",                linkage->module_flags, 0},
        {"linkage priority",             linkage->module_priority, 0},
        {"linkage version",              linkage->module_version, 0},
        {"linkage lists the header",     linkage->gauge_headers[0] == header, 1},
        {"linkage list ends",            linkage->gauge_headers[1] == nullptr, 1},
        {"import 0 service_id",          imports[0].service_id, 15},
        {"import 0 holds the table",     imports[0].service_table == g.host.services(), 1},
        {"import 1 service_id",          imports[1].service_id, 0},
        {"import 1 table",               imports[1].service_table == nullptr, 1},
        {"header version",               header->version, 610},
        {"header name is Fuel",          std::string(header->gauge_name) == "Fuel", 1},
        {"header default_size",          header->default_size, 276},
        {"header reserved",              header->reserved, 0},
        {"element list ends after root", header->element_list[1] == nullptr, 1},
        {"face type",                    face->header.element_type, StaticImage},
        {"face resource",                face->header.resource_id, 200},
        {"face position x",              face->header.position.x, 9},
        {"face position y",              face->header.position.y, 0},
        {"face offset x",                face->header.offset.x, 0},
        {"face offset y",                face->header.offset.y, 0},
        {"face flags",                   face->header.image_flags, 0x4001},
        {"face gauge_header",            face->header.gauge_header == header, 1},
        {"face has one child",           face->header.next_list[1] == nullptr, 1},
        {"face host_data before install", face->host_data, 0},
        {"needle type",                  needle->header.element_type, Needle},
        {"needle resource",              needle->header.resource_id, 300},
        {"needle position x",            needle->header.position.x, 138},
        {"needle position y",            needle->header.position.y, 138},
        {"needle offset x",              needle->header.offset.x, 45},
        {"needle offset y",              needle->header.offset.y, 7},
        {"needle flags",                 needle->header.image_flags, 0x4003},
        {"needle gauge_header",          needle->header.gauge_header == header, 1},
        {"needle has no children",       needle->header.next_list == nullptr, 1},
        {"needle shares the failures",   needle->header.failure_list == failures, 1},
        {"needle source token",          needle->source.token, 138},
        {"needle source value",          needle->source.value == 0.0, 1},
        {"needle callback in module",    g.module->contains(reinterpret_cast<void*>(needle->value_callback)), 1},
        {"needle tip x",                 needle->tip_point.x, 165},
        {"needle tip y",                 needle->tip_point.y, 7},
        {"needle table count",           needle->nonlinearity_count, 7},
        {"needle setting",               needle->needle_setting, 6},
        {"failure 1 key",                failures[0].key, 1},
        {"failure 1 action",             failures[0].action, 2},
        {"failure 2 key",                failures[1].key, 10},
        {"failure 2 action",             failures[1].action, 1},
        {"failure list ends",            failures[2].key, 0},
    });
    // x and y are pixels in the face's bitmap, not in the gauge. The values rise in steps of 2000
    // while the points go clockwise round the dial, starting straight above the pivot at (138,
    // 138).
    expect_scale(needle->nonlinearity, {
        {.x = 138, .y =  13, .value =     0},
        {.x = 260, .y = 116, .value =  2000},
        {.x = 180, .y = 254, .value =  4000},
        {.x =  29, .y = 199, .value =  6000},
        {.x =  13, .y = 134, .value =  8000},
        {.x =  34, .y =  68, .value = 10000},
        {.x =  87, .y =  24, .value = 12000},
    });

    g.host.install(*g.gauge);
    const MouseRect* rects = installed_rects();
    ASSERT_NE(rects, nullptr) << "install made no InstallMouseRects call";
    // The list nests: a parent area, the entry that closes it, then the end of the list. 0xA10E is
    // 41230, the help_id that the inspect test expects in the printed text.
    expect_mouse_rects(rects, {
        {"1: whole gauge", MouseParent,    {0, 0, 0, 0}, kNoCursor, 0xA10E, 0, false},
        {"2: end parent",  MouseEndParent, {0, 0, 0, 0}, kNoCursor, 0,      0, false},
        {"3: end",         MouseEnd,       {0, 0, 0, 0}, kNoCursor, 0,      0, false},
    });
    EXPECT_FALSE(g.host.failed()) << errors();
}

TEST_F(CorvaneTest, StandardRoutinesMakeExactlyTheirServiceCalls) {
    services::Host& host = g.host;
    services::Gauge& gauge = *g.gauge;
    const uint32_t root = addr(face), hdr = addr(header);
    uint32_t rects = 0;
    // The expected calls are lambdas because some arguments exist only once install has run: the
    // rectangle list is looked up among the recorded calls, and InstallElements fills in
    // host_data. The install row also stores rects for the kill row, so it has to stay first. The
    // generate rows with the top bit set show that the argument arrives unchanged.
    expect_routine_calls(host, {
        {"install", [&] { host.install(gauge); },
         [&] {
             rects = addr(installed_rects());
             return ExpectedCalls{{"InstallElements",    Args{root, g.module->base()}},
                                  {"InstallMouseRects",  Args{rects, hdr, face->host_data + 4}},
                                  {"RegisterMouseRects", Args{rects, hdr}}};
         }},
        {"query",      [&] { host.query(gauge); },      [&] { return ExpectedCalls{{"QueryElements", Args{root}}}; }},
        {"initialize", [&] { host.initialize(gauge); }, [&] { return ExpectedCalls{{"InitializeElements", Args{root}}}; }},
        {"update",     [&] { host.update(gauge); },     [&] { return ExpectedCalls{{"UpdateElements", Args{root}}}; }},
        {"generate 0", [&] { host.generate(gauge, 0); },
         [&] { return ExpectedCalls{{"GenerateElements", Args{root, 0}}}; }},
        {"generate 1", [&] { host.generate(gauge, 1); },
         [&] { return ExpectedCalls{{"GenerateElements", Args{root, 1}}}; }},
        {"generate 0x80000000", [&] { host.generate(gauge, 0x80000000); },
         [&] { return ExpectedCalls{{"GenerateElements", Args{root, 0x80000000}}}; }},
        {"generate 0xFFFFFFFF", [&] { host.generate(gauge, 0xFFFFFFFF); },
         [&] { return ExpectedCalls{{"GenerateElements", Args{root, 0xFFFFFFFF}}}; }},
        {"draw",       [&] { host.draw(gauge); },       [&] { return ExpectedCalls{{"PlotElements", Args{root}}}; }},
        {"kill",       [&] { host.kill(gauge); },
         [&] { return ExpectedCalls{{"UnregisterMouseRects", Args{rects, hdr}}, {"KillElements", Args{root}}}; }},
    });
    // The install row expects host_data + 4, which a host_data of 0 would meet with 4, so the
    // value itself is checked here.
    EXPECT_NE(face->host_data, 0u) << "InstallElements left host_data zero";
    EXPECT_FALSE(host.failed()) << errors();
}

// Host code planted where the module's records should point into the module.
bool g_planted_ran = false;
// The planted functions have the signatures of the pointers they replace and just raise the flag,
// so the flag alone tells whether the host made the call.
void GAUGE_API planted_routine() { g_planted_ran = true; }
void GAUGE_API planted_generate(uint32_t) { g_planted_ran = true; }
double GAUGE_API planted_callback(ModuleVar*) { return g_planted_ran = true, 0.0; }

// The module's data is writable, so a routine or callback pointer read from
// it may change between any two cycles: one that points outside the module
// is refused on the very cycle it changed, and never called; put back, the
// module's own runs again.
TEST_F(CorvaneTest, RoutinesAndCallbacksRewrittenOutsideTheModuleAreRefused) {
    g.start();
    g.host.run_cycle(*g.gauge);
    ASSERT_FALSE(g.host.failed()) << errors();
    // A copy of the whole header, taken while it is intact, since the restore lambdas need the
    // module's own pointers after the record is overwritten.
    const GaugeHeader original = *header;
    const ValueCallback callback = needle->value_callback;
    struct Case {
        const char* label;
        std::function<void()> plant, restore;
        const char* error;
    };
    const Case cases[] = {
        {"update", [&] { header->update = planted_routine; }, [&] { header->update = original.update; },
         "gauge routine update is not in the module"},
        {"generate", [&] { header->generate = planted_generate; }, [&] { header->generate = original.generate; },
         "gauge routine generate is not in the module"},
        {"draw", [&] { header->draw = planted_routine; }, [&] { header->draw = original.draw; },
         "gauge routine draw is not in the module"},
        {"value callback", [&] { needle->value_callback = planted_callback; },
         [&] { needle->value_callback = callback; }, "lies outside the module"},
    };
    for (const Case& k : cases) {
        g_planted_ran = false;
        k.plant();
        // The pointer was changed after start and a good cycle, so a check made once at install
        // would miss it.
        g.host.run_cycle(*g.gauge);
        EXPECT_FALSE(g_planted_ran) << k.label << ": host code planted in the record was called";
        // back on an empty list is undefined, so this has to stop the test. The newest error is
        // the one compared, as those of earlier rows remain in the list.
        ASSERT_FALSE(g.host.errors().empty()) << k.label;
        EXPECT_NE(g.host.errors().back().find(k.error), std::string::npos) << k.label << ": " << errors();
        k.restore();
        // Errors add up over the rows, so recovery shows as an unchanged count and not as an empty
        // list.
        const size_t errors_before = g.host.errors().size();
        g.host.run_cycle(*g.gauge);
        EXPECT_EQ(g.host.errors().size(), errors_before) << k.label << " put back: " << errors();
        EXPECT_FALSE(g.gauge->stopped) << k.label;
    }
}

TEST_F(CorvaneTest, ClampHoldsTheReadingOnTheScale) {
    g.start();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { const char* label; double reading; double expected; };
    // The limits 0 and 12000 are the first and last values of the needle's table: -50 becomes 0
    // and 15000 becomes 12000. 7321.5 has to come back exactly, so readings are not snapped to
    // table points. Not a number counts as 0.
    const Case cases[] = {
        {"below the scale",   -50.0,   0.0},
        {"zero",              0.0,     0.0},
        {"mid scale",         6000.0,  6000.0},
        {"between points",    7321.5,  7321.5},
        {"top of the scale",  12000.0, 12000.0},
        {"above the scale",   15000.0, 12000.0},
        {"not a number",      nan,     0.0},
        {"plus infinity",     inf,     12000.0},
        {"minus infinity",    -inf,    0.0},
    };
    for (const Case& k : cases) {
        ModuleVar var{.token = 138, .value = k.reading};
        const auto got = g.host.call_value_callback(needle->value_callback, var);
        // An empty result means that the callback trapped, and *got needs a value, so the test
        // stops here.
        ASSERT_TRUE(got) << k.label << ": callback trapped";
        EXPECT_EQ(*got, k.expected) << k.label << ": clamp(" << k.reading << ") returned " << *got;
        // Not a number is unequal to itself, so the first comparison fails for that row and isnan
        // lets it through.
        EXPECT_TRUE(var.value == k.reading || std::isnan(k.reading)) << k.label << ": clamp changed its source";

        // The same reading through the host's variable store and UpdateElements.
        g.host.set_token(138, k.reading);
        g.host.update(*g.gauge);
        EXPECT_EQ(g.gauge->elements[1].value, k.expected) << k.label << ": needle value after update";
    }
    EXPECT_FALSE(g.host.failed()) << errors();
}

TEST_F(CorvaneTest, NeedleTipPointsAtEachScaleMark) {
    g.start();
    // The canvas reaches to the far edge of the face, which starts at x 9: 9 + 276 = 285 wide, 0 +
    // 276 = 276 high. The pixel positions below rest on this.
    ASSERT_EQ(g.gauge->canvas.width, kDialPosition.x + kDialSize.width);
    ASSERT_EQ(g.gauge->canvas.height, kDialPosition.y + kDialSize.height);
    // Table points and the pivot move with the face's place in the gauge.
    const double px = kDialPosition.x + kDialCentre.x, py = kDialPosition.y + kDialCentre.y;
    struct Case { const char* label; double reading; int point; double direction; };
    // Directions are degrees clockwise from straight up, seen from the pivot (138, 138). For 2000
    // the point (260, 116) is 122 to the right and 22 up, and atan(122 / 22) is 79.8. For 6000 the
    // point (29, 199) is 109 to the left and 61 down: 180 + atan(109 / 61) = 240.8. The last two
    // rows must be held at the end marks.
    const Case cases[] = {
        {"0",             0,      0, 0.0},
        {"2000",          2000,   1, 79.8},
        {"4000",          4000,   2, 160.1},
        {"6000",          6000,   3, 240.8},
        {"8000",          8000,   4, 271.8},
        {"10000",         10000,  5, 303.9},
        {"12000",         12000,  6, 335.9},
        {"-50 held at 0", -50,    0, 0.0},
        {"15000 at 12000", 15000, 6, 335.9},
    };
    for (const Case& k : cases) {
        g.host.set_token(138, k.reading);
        // Hiding the needle for the whole cycle leaves a picture of the face alone. It is copied
        // by value, since the draw below paints the same canvas again with the needle, for the
        // same reading.
        needle->header.image_flags |= ImageHidden;
        g.host.run_cycle(*g.gauge);
        const render::Canvas dial = g.gauge->canvas;
        needle->header.image_flags &= ~ImageHidden;
        g.host.draw(*g.gauge);
        const render::Canvas& shown = g.gauge->canvas;
        EXPECT_NEAR(g.gauge->elements[1].direction, k.direction, 0.1) << k.label << ": needle direction";

        // The needle's farthest pixel from the pivot is its tip.
        int tip_x = -1, tip_y = -1;
        double tip_r = 0;
        // Pixels that differ between the two pictures belong to the needle. If none do, tip_x
        // stays -1, which the ASSERT below catches before the division by tip_r.
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                if (!(shown.at(x, y) == dial.at(x, y)) && std::hypot(x - px, y - py) > tip_r)
                    tip_x = x, tip_y = y, tip_r = std::hypot(x - px, y - py);
        ASSERT_GE(tip_x, 0) << k.label << ": no needle drawn";
        // The needle's tip_point x of 165 less its offset x of 45 puts the tip 120 pixels from the
        // pivot; the tolerance leaves room for whole pixels.
        EXPECT_NEAR(tip_r, 119.5, 2.0) << k.label << ": tip at (" << tip_x << ", " << tip_y << ")";
        // Carried on from the tip to the table's radius, the needle meets the point.
        const NonlinearityPoint& p = needle->nonlinearity[k.point];
        const double tx = kDialPosition.x + p.point.x, ty = kDialPosition.y + p.point.y;
        // For 2000 the table point is hypot(122, 22) = 124 pixels from the pivot, so reach is
        // about 124 / 119.5 = 1.04. Stretching the tip's vector by reach makes both distances
        // equal, and miss is then the error in angle alone: 3 pixels at that radius are about 1.4
        // degrees.
        const double reach = std::hypot(tx - px, ty - py) / tip_r;
        const double miss = std::hypot(px + (tip_x - px) * reach - tx, py + (tip_y - py) * reach - ty);
        EXPECT_LT(miss, 3.0) << k.label << ": tip (" << tip_x << ", " << tip_y << ") points " << miss
                             << " px from table point (" << tx << ", " << ty << ")";
        // Halfway out the shaft is light grey, with no dark fringe.
        const int mx = static_cast<int>(std::lround(px + (tx - px) * 0.5)), my = static_cast<int>(std::lround(py + (ty - py) * 0.5));
        const render::Rgb m = shown.at(mx, my);
        EXPECT_TRUE(m.r > 150 && std::abs(m.r - m.g) < 30 && std::abs(m.g - m.b) < 30)
            << k.label << ": mid-shaft pixel (" << mx << ", " << my << ") is " << int(m.r) << "," << int(m.g) << ","
            << int(m.b);
        // The point lies on the dial's cream scale mark (within a degree: 3 px).
        bool on_mark = false;
        // Searches 7 by 7 pixels in dial, the picture without the needle, where the needle cannot
        // cover the mark or pass for it. The table's points lie at least 13 pixels inside the
        // face, so the search stays on the canvas.
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const render::Rgb c = dial.at(static_cast<int>(tx) + dx, static_cast<int>(ty) + dy);
                // Cream is bright in all three channels with red more than 10 above blue, which
                // keeps out white and neutral grey.
                on_mark = on_mark || (c.r > 200 && c.g > 195 && c.b > 175 && c.r > c.b + 10);
            }
        EXPECT_TRUE(on_mark) << k.label << ": no cream mark pixel near table point (" << tx << ", " << ty << ")";
    }
    EXPECT_FALSE(g.host.failed()) << errors();
}

}  // namespace
}  // namespace gh::test
