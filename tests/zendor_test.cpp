// Zendor, the twin RPM indicator, driven through the real module: the RPM
// callback's scaling and clamping, the 450-degree scale on which 0 and 20 (and
// 5 and 25) point the same way, and the two needles' independence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/support.h"

namespace gh::test {
namespace {

constexpr uint32_t kTokenG = 624;
constexpr uint32_t kTokenD = 643;
constexpr uint32_t kNeedleG = 8192;
constexpr uint32_t kNeedleD = 12288;
constexpr double kDegreesPerUnit = 18.0;

struct ValueCase {
    const char* label;
    double      variable;  // on both tokens
    double      needle;    // what the callback returns
};

TEST(ZendorGauge, ValueOfEachVariable) {
    constexpr double inf = std::numeric_limits<double>::infinity();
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
    z.start();
    const ElementState* g = element(*z.gauge, kNeedleG);
    const ElementState* d = element(*z.gauge, kNeedleD);
    ASSERT_TRUE(g && d) << "needles not installed";
    for (const ElementState* n : {g, d})
        EXPECT_TRUE(n->origin.x == 150 && n->origin.y == 150)
            << "needle " << n->element->resource_id << " turns about (" << n->origin.x << ", " << n->origin.y
            << "), not the dial's centre (150, 150)";
    for (const auto& c : cases) {
        z.host.set_token(kTokenG, c.variable);
        z.host.set_token(kTokenD, c.variable);
        z.host.update(*z.gauge);
        for (const ElementState* n : {g, d}) {
            EXPECT_EQ(n->value, c.needle) << c.label << ": needle " << n->element->resource_id << " value";
            EXPECT_NEAR(n->direction, c.needle * kDegreesPerUnit, 1e-9)
                << c.label << ": needle " << n->element->resource_id << " direction";
        }
    }
    EXPECT_FALSE(z.host.failed()) << z.host.errors().front();
}

// The picture with tokens 624 and 643 at the given values.
Canvas render(double g, double d) {
    LoadedGauge z("Zendor");
    if (z.gauge == nullptr) {
        ADD_FAILURE() << z.error;
        return {};
    }
    z.host.set_token(kTokenG, g);
    z.host.set_token(kTokenD, d);
    z.start();
    z.host.run_cycle(*z.gauge);
    EXPECT_FALSE(z.host.failed()) << z.host.errors().front();
    return z.gauge->canvas;
}

int differing_pixels(const Canvas& a, const Canvas& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

struct RenderCase {
    const char* label;
    double      g_a, d_a;  // tokens 624, 643 of the first picture
    double      g_b, d_b;  // and of the second
    bool        same;
};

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
        const int n = differing_pixels(render(c.g_a, c.d_a), render(c.g_b, c.d_b));
        if (c.same)
            EXPECT_EQ(n, 0) << c.label << ": " << n << " pixels differ";
        else
            EXPECT_GT(n, 0) << c.label << ": the pictures are the same";
    }
}

TEST(ZendorGauge, Token643MovesNeedleDAlone) {
    LoadedGauge z("Zendor");
    ASSERT_NE(z.gauge, nullptr) << z.error;
    z.start();
    z.host.set_token(kTokenG, 40.0);
    z.host.set_token(kTokenD, 40.0);
    z.host.update(*z.gauge);
    const ElementState* g = element(*z.gauge, kNeedleG);
    const ElementState* d = element(*z.gauge, kNeedleD);
    ASSERT_TRUE(g && d) << "needles not installed";
    EXPECT_EQ(g->direction, d->direction) << "equal tokens, different directions";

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
