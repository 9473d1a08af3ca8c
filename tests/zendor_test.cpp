// Zendor, the twin RPM indicator, driven through the real module: the RPM
// callback's scaling and clamping, the 450-degree scale on which 0 and 20 (and
// 5 and 25) point the same way, and the two needles' independence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gauges/zendor/geometry.h"
#include "tests/support.h"

namespace gh::test {
namespace {

// Token 624 drives needle G and 643 drives needle D. The resource numbers below also serve as the
// keys by which the tests look up each needle's state.
constexpr uint32_t kTokenG = 624;
constexpr uint32_t kTokenD = 643;
constexpr uint32_t kNeedleG = 8192;
constexpr uint32_t kNeedleD = 12288;
// The scale runs 450 degrees over 25 units, so 20 units make one full turn of 360.
constexpr double kDegreesPerUnit = 18.0;

// Reads the module's records as loaded, before any install, which is why host_data must still be
// 0. The elements form a chain, dial to G to D, each link being the first entry of the parent's
// next_list, and a null second entry shows that there is no other child.
TEST(ZendorGauge, RecordsMatchTheInventory) {
    LoadedGauge z("Zendor");
    ASSERT_NE(z.gauge, nullptr) << z.error;
    const GaugeHeader* header = z.gauge->header;
    const auto* dial = reinterpret_cast<const StaticImageElement*>(header->element_list[0]);
    // An assertion and not an expectation, because the next line follows this pointer. The same
    // holds for needle G's list and for the failure list.
    ASSERT_NE(dial->header.next_list, nullptr) << "the dial has no child";
    const auto* g = reinterpret_cast<const NeedleElement*>(dial->header.next_list[0]);
    ASSERT_NE(g->header.next_list, nullptr) << "needle G has no child";
    const auto* d = reinterpret_cast<const NeedleElement*>(g->header.next_list[0]);
    const FailureRecord* failures = g->header.failure_list;
    ASSERT_NE(failures, nullptr) << "needle G has no failure list";
    // Gives the pointer test as the 0 or 1 that the field rows compare.
    auto in_module = [&](const void* p) { return int64_t{z.module->contains(p)}; };
    // Rows compare integers, so pointer and string checks are reduced to 1 for true. Joining x and
    // y with | gives 0 only if both are 0, which lets one row cover a point.
    expect_fields({
        {"header version",             header->version, 610},
        {"header name is Zendor",      std::string(header->gauge_name) == "Zendor", 1},
        {"header default_size",        header->default_size, 90},
        {"header reserved",            header->reserved, 0},
        {"element list ends after root", header->element_list[1] == nullptr, 1},
        {"dial type",                  dial->header.element_type, StaticImage},
        {"dial resource",              dial->header.resource_id, 4096},
        {"dial position",              dial->header.position.x | dial->header.position.y, 0},
        {"dial offset",                dial->header.offset.x | dial->header.offset.y, 0},
        {"dial flags",                 dial->header.image_flags, 0x4001},
        {"dial failure_list is null",  dial->header.failure_list == nullptr, 1},
        {"dial gauge_header",          dial->header.gauge_header == header, 1},
        {"dial has one child",         dial->header.next_list[1] == nullptr, 1},
        {"dial host_data before install", dial->host_data, 0},
        {"G has one child",            g->header.next_list[1] == nullptr, 1},
        {"D has no children",          d->header.next_list == nullptr, 1},
        {"G and D share the failures", d->header.failure_list == failures, 1},
        {"G and D have their own tables", g->nonlinearity != d->nonlinearity, 1},
        {"G and D callbacks in module", in_module(reinterpret_cast<void*>(g->value_callback)) &
                                        in_module(reinterpret_cast<void*>(d->value_callback)), 1},
        {"failure 1 key",              failures[0].key, 20},
        {"failure 1 action",           failures[0].action, 2},
        {"failure 1 reserved",         failures[0].reserved, 0},
        {"failure list ends",          failures[1].key, 0},
    });

    // The two needles differ here in resource and token alone; every other expected field and the
    // scale are shared.
    struct NeedleCase { const char* label; const NeedleElement* needle; uint32_t resource; uint32_t token; };
    const NeedleCase needles[] = {{"needle G ", g, kNeedleG, kTokenG}, {"needle D ", d, kNeedleD, kTokenD}};
    for (const NeedleCase& n : needles) {
        const NeedleElement& e = *n.needle;
        expect_fields({
            {"type",           e.header.element_type, Needle},
            {"resource",       e.header.resource_id, n.resource},
            {"position x",     e.header.position.x, 150},
            {"position y",     e.header.position.y, 150},
            {"offset x",       e.header.offset.x, 40},
            {"offset y",       e.header.offset.y, 9},
            {"flags",          e.header.image_flags, 0x4083},
            {"gauge_header",   e.header.gauge_header == header, 1},
            {"source token",   e.source.token, n.token},
            {"source value",   e.source.value == 0.0, 1},
            {"tip x",          e.tip_point.x, 155},
            {"tip y",          e.tip_point.y, 9},
            {"table count",    e.nonlinearity_count, 6},
            {"needle setting", e.needle_setting, 6},
        }, n.label);
        // The points lie 125 pixels from (150, 150), a quarter turn apart: top, right, bottom,
        // left. Five units per 90 degrees gives the 18 degrees per unit used above. The scale then
        // goes on past a full turn, so 20 repeats the point of 0 and 25 that of 5.
        expect_scale(e.nonlinearity, {
            {.x = 150, .y =  25, .value =  0},
            {.x = 275, .y = 150, .value =  5},
            {.x = 150, .y = 275, .value = 10},
            {.x =  25, .y = 150, .value = 15},
            {.x = 150, .y =  25, .value = 20},
            {.x = 275, .y = 150, .value = 25},
        }, n.label);
    }
}

// Without mouse rectangles each routine makes exactly one call, on the dial.
TEST(ZendorGauge, StandardRoutinesMakeExactlyTheirServiceCalls) {
    LoadedGauge z("Zendor");
    ASSERT_NE(z.gauge, nullptr) << z.error;
    services::Host& host = z.host;
    services::Gauge& gauge = *z.gauge;
    // The dial is the root of the element chain, so handing it to a service is enough to reach
    // both needles.
    const uint32_t dial = addr(gauge.header->element_list[0]);
    const uint32_t base = z.module->base();
    // The rows follow the gauge's life, with install first and kill last, on the same host.
    // Install also passes the module base, and generate passes its own argument, tried with 7 and
    // with all 32 bits set to show that it arrives unchanged.
    expect_routine_calls(host, {
        {"install",    [&] { host.install(gauge); },     [&] { return ExpectedCalls{{"InstallElements",    Args{dial, base}}}; }},
        {"query",      [&] { host.query(gauge); },       [&] { return ExpectedCalls{{"QueryElements",      Args{dial}}}; }},
        {"initialize", [&] { host.initialize(gauge); },  [&] { return ExpectedCalls{{"InitializeElements", Args{dial}}}; }},
        {"update",     [&] { host.update(gauge); },      [&] { return ExpectedCalls{{"UpdateElements",     Args{dial}}}; }},
        {"generate 7", [&] { host.generate(gauge, 7); }, [&] { return ExpectedCalls{{"GenerateElements",   Args{dial, 7}}}; }},
        {"generate 0xFFFFFFFF", [&] { host.generate(gauge, 0xFFFFFFFF); },
         [&] { return ExpectedCalls{{"GenerateElements", Args{dial, 0xFFFFFFFF}}}; }},
        {"draw",       [&] { host.draw(gauge); },        [&] { return ExpectedCalls{{"PlotElements",       Args{dial}}}; }},
        {"kill",       [&] { host.kill(gauge); },        [&] { return ExpectedCalls{{"KillElements",       Args{dial}}}; }},
    });
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty error list after a good run.
    EXPECT_FALSE(host.failed()) << host.errors().front();
}

// One variable goes to both tokens, so a single expected needle value holds for G and D alike.
struct ValueCase {
    const char* label;
    double      variable;  // on both tokens
    double      needle;    // what the callback returns
};

TEST(ZendorGauge, ValueOfEachVariable) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The callback divides by 4 and holds the result within 0 to 25: 99.999 gives 24.99975, 120
    // gives 30 and is cut to 25, and -8 gives -2 and is raised to 0. The infinities end at the
    // matching limit. NaN must come out as 0, which plain comparisons against the limits would not
    // ensure, since they are false for NaN.
    const ValueCase cases[] = {
        {"0",          0.0,    0.0},
        {"20",         20.0,   5.0},
        {"40",         40.0,   10.0},
        {"60",         60.0,   15.0},
        {"80",         80.0,   20.0},
        {"100",        100.0,  25.0},
        {"99.999",     99.999, 24.99975},
        {"120",        120.0,  25.0},
        {"-8",         -8.0,   0.0},
        {"NaN",        std::numeric_limits<double>::quiet_NaN(), 0.0},
        {"+infinity",  inf,    25.0},
        {"-infinity",  -inf,   0.0},
    };
    LoadedGauge z("Zendor");
    ASSERT_NE(z.gauge, nullptr) << z.error;
    // Must come before the lookups below, which find the needles' state only once they are
    // installed.
    z.start();
    const services::ElementState* g = element(*z.gauge, kNeedleG);
    const services::ElementState* d = element(*z.gauge, kNeedleD);
    ASSERT_TRUE(g && d) << "needles not installed";
    // Checked once ahead of the value cases, because a wrong pivot would spoil the picture even
    // where value and direction are right.
    for (const services::ElementState* n : {g, d})
        EXPECT_TRUE(n->origin.x == zendor::kDialCentre.x && n->origin.y == zendor::kDialCentre.y)
            << "needle " << n->element->resource_id << " turns about (" << n->origin.x << ", " << n->origin.y
            << "), not the dial's centre";
    // One gauge serves every row. Both tokens are set before the update, because the value and
    // direction read afterwards are those the update leaves behind.
    for (const auto& c : cases) {
        z.host.set_token(kTokenG, c.variable);
        z.host.set_token(kTokenD, c.variable);
        z.host.update(*z.gauge);
        for (const services::ElementState* n : {g, d}) {
            EXPECT_EQ(n->value, c.needle) << c.label << ": needle " << n->element->resource_id << " value";
            // The direction is not reduced to a single turn: 25 units must read 450 degrees, not
            // 90. It gets a small tolerance for rounding, while the value above must match
            // exactly.
            EXPECT_NEAR(n->direction, c.needle * kDegreesPerUnit, 1e-9)
                << c.label << ": needle " << n->element->resource_id << " direction";
        }
    }
    EXPECT_FALSE(z.host.failed()) << z.host.errors().front();
}

// The picture with tokens 624 and 643 at the given values.
render::Canvas render(double g, double d) {
    // Each picture gets a gauge of its own, so nothing drawn for an earlier one can carry over
    // into the comparison.
    LoadedGauge z("Zendor");
    if (z.gauge == nullptr) {
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // canvas, so the failure is recorded by hand.
        ADD_FAILURE() << z.error;
        return {};
    }
    // The tokens are set ahead of start, so that the gauge never runs with other values before the
    // cycle that is compared.
    z.host.set_token(kTokenG, g);
    z.host.set_token(kTokenD, d);
    z.start();
    z.host.run_cycle(*z.gauge);
    EXPECT_FALSE(z.host.failed()) << z.host.errors().front();
    return z.gauge->canvas;
}

int differing_pixels(const render::Canvas& a, const render::Canvas& b) {
    // A size mismatch gives -1, which fails both the "same" check for 0 and the "differs" check
    // for more than 0. It also keeps the loop from indexing past the smaller picture.
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    // Each comparison adds 1 for a differing pixel and 0 for an equal one.
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

// The fields hold token values, while the labels speak in scale units, a quarter of them: "D at
// 20" is token 643 at 80.
struct RenderCase {
    const char* label;
    double      g_a, d_a;  // tokens 624, 643 of the first picture
    double      g_b, d_b;  // and of the second
    bool        same;
};

// 80 becomes 20 units and 360 degrees, the direction of 0; 100 becomes 25 units and 450 degrees,
// the direction of 5. The last two rows put one needle at 180 degrees and must differ, so the test
// cannot pass merely because a needle is not drawn or not compared.
TEST(ZendorGauge, FullTurnDrawsTheSame) {
    const RenderCase cases[] = {
        {"D at 20 as D at 0",       0,  0,    0,  80, true},
        {"G at 20 as G at 0",       0,  0,   80,   0, true},
        {"G 0, D 20 as both at 20", 0, 80,   80,  80, true},
        {"both at 25 as at 5",     20, 20,  100, 100, true},
        {"D at 10 differs from 0",  0,  0,    0,  40, false},
        {"G at 10 differs from 0",  0,  0,   40,   0, false},
    };
    for (const auto& c : cases) {
        // C++ leaves open which picture is rendered first, which does not matter as they share no
        // gauge.
        const int n = differing_pixels(render(c.g_a, c.d_a), render(c.g_b, c.d_b));
        if (c.same)
            EXPECT_EQ(n, 0) << c.label << ": " << n << " pixels differ";
        else
            EXPECT_GT(n, 0) << c.label << ": the pictures are the same";
    }
}

// Both needles start from the same token value, then 643 alone changes. Needle D must follow it
// and needle G must stay where it was.
TEST(ZendorGauge, Token643MovesNeedleDAlone) {
    LoadedGauge z("Zendor");
    ASSERT_NE(z.gauge, nullptr) << z.error;
    z.start();
    z.host.set_token(kTokenG, 40.0);
    z.host.set_token(kTokenD, 40.0);
    z.host.update(*z.gauge);
    // These pointers are kept across the second update and read the state as it then stands, so
    // they need no second lookup.
    const services::ElementState* g = element(*z.gauge, kNeedleG);
    const services::ElementState* d = element(*z.gauge, kNeedleD);
    ASSERT_TRUE(g && d) << "needles not installed";
    // Exact equality is fair here, because both directions come from the same input on equal
    // scales.
    EXPECT_EQ(g->direction, d->direction) << "equal tokens, different directions";

    // 60 / 4 is 15 units, or 270 degrees, for needle D, while G keeps the 10 units and 180 degrees
    // it got from 40.
    z.host.set_token(kTokenD, 60.0);
    z.host.update(*z.gauge);
    EXPECT_EQ(g->value, 10.0) << "needle G moved with token 643";
    EXPECT_NEAR(g->direction, 180.0, 1e-9) << "needle G direction";
    EXPECT_EQ(d->value, 15.0) << "needle D value";
    EXPECT_NEAR(d->direction, 270.0, 1e-9) << "needle D direction";
    EXPECT_FALSE(z.host.failed()) << z.host.errors().front();
}

}  // namespace
}  // namespace gh::test
