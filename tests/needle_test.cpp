// The needle resampler held to a reference that finds every pixel of the
// clip on its own: every needle bitmap of every module, and small bitmaps
// opaque to their edges, drawn at angles all round the dial, at places where
// the canvas clips them and clipped to rectangles that cut through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "host/render/draw.h"
#include "host/render/trig.h"
#include "tests/support.h"

namespace gh {
namespace {

constexpr int32_t kOne = 1 << 16;
// Below this coverage (in 1/65536) a sample is left undrawn.
constexpr int32_t kThreshold = 128;

// What the resampler must draw at one pixel: the sample's colour over the
// pixel beneath, and the coverage of its opaque neighbours.
struct Sample {
    Rgb     colour;
    int32_t coverage = 0;
};

// The sample at canvas pixel (x, y), from the turn about the pivot alone:
// canvas offset (dx, dy) from `at` samples bitmap point
// (pivot.x + dx*sin - dy*cos, pivot.y + dx*cos + dy*sin), read from its four
// neighbours one by one, each checked against the bitmap's edges and for
// black, with weights in 1/256. No row or column range is worked out, so a
// wrong one in draw_needle cannot hide here.
Sample reference_sample(const Canvas& canvas, const Bitmap& image, Point at, Point pivot, double s, double c, int x,
                        int y) {
    const Rgb under = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
    const double dx = x - at.x, dy = y - at.y;
    const double u = pivot.x + dx * s - dy * c, v = pivot.y + dx * c + dy * s;
    // Two pixels off the bitmap every neighbour is off it too.
    if (u < -2 || v < -2 || u > image.width + 1 || v > image.height + 1) return {under, 0};
    const auto fx = static_cast<int32_t>(std::lround(u * kOne)), fy = static_cast<int32_t>(std::lround(v * kOne));
    const int ix = fx >> 16, iy = fy >> 16;
    const int32_t wx = (fx & 0xffff) >> 8, wy = (fy & 0xffff) >> 8;
    int32_t coverage = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        const int sx = ix + (k & 1), sy = iy + (k >> 1);
        if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
        const Rgb& p = image.at(sx, sy);
        if (p.is_black()) continue;
        const int32_t weight = ((k & 1) ? wx : 256 - wx) * ((k >> 1) ? wy : 256 - wy);
        coverage += weight, r += weight * p.r, g += weight * p.g, b += weight * p.b;
    }
    auto mix = [&](uint8_t beneath, int32_t sum) {
        return static_cast<uint8_t>((beneath * (kOne - coverage) + sum + kOne / 2) >> 16);
    };
    return {Rgb{mix(under.r, r), mix(under.g, g), mix(under.b, b)}, coverage};
}

// Along a row draw_needle steps its sample in 16.16 fixed point from the
// first pixel of its range, while the reference places each sample anew, so
// the two positions drift apart by up to half a 1/65536 step per pixel: on a
// canvas 320 pixels wide, less than 1/256 of a pixel, which moves each 1/256
// weight by one at most. A drawn pixel may then differ by up to one in each
// channel for each weight, and a sample whose coverage lies within one weight
// step each way of the threshold may be drawn or left as it was.
constexpr int kColourSlack = 2;
constexpr int32_t kCoverageSlack = 2 * 256 + 1;

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= kColourSlack && std::abs(a.g - b.g) <= kColourSlack &&
           std::abs(a.b - b.b) <= kColourSlack;
}

// The first pixel of `drawn` that the reference refuses, as a message; empty
// when every pixel of the canvas holds: outside the clip the canvas is as it
// was, inside it each pixel is the reference's sample, undrawn below the
// threshold, drawn above it.
std::string first_refused(const Canvas& before, const Canvas& drawn, const Bitmap& image, Point at, Point pivot,
                          double direction, Rect clip) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    const Rect inside = intersect(clip, whole(before));
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const size_t i = static_cast<size_t>(y) * before.width + x;
            const Rgb& was = before.pixels[i];
            const Rgb& got = drawn.pixels[i];
            const bool in_clip = x >= inside.x0 && x < inside.x1 && y >= inside.y0 && y < inside.y1;
            std::string fault;
            if (!in_clip) {
                if (!(got == was)) fault = "drawn outside the clip";
            } else {
                const Sample want = reference_sample(before, image, at, pivot, s, c, x, y);
                const bool may_skip = want.coverage < kThreshold + kCoverageSlack;
                const bool may_draw = want.coverage >= kThreshold - kCoverageSlack;
                if (!(may_skip && got == was) && !(may_draw && near(got, want.colour)))
                    fault = "coverage " + std::to_string(want.coverage) + ", want (" + std::to_string(want.colour.r) +
                            ", " + std::to_string(want.colour.g) + ", " + std::to_string(want.colour.b) + ")";
            }
            if (!fault.empty())
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is (" + std::to_string(got.r) +
                       ", " + std::to_string(got.g) + ", " + std::to_string(got.b) + "): " + fault;
        }
    return {};
}

struct NeedleImage {
    std::string label;
    Bitmap      bitmap;
    Point       pivot;
};

// Every needle the modules draw, with the pivot their element gives it.
std::vector<NeedleImage> module_needles() {
    std::vector<NeedleImage> needles;
    for (const char* module : {"Halvex", "Corvane", "Tessaly", "Mirrow", "Zendor"}) {
        test::LoadedGauge g(module);
        if (g.gauge == nullptr) {
            ADD_FAILURE() << module << ": " << g.error;
            continue;
        }
        g.start();
        for (const ElementState& e : g.gauge->elements)
            if (e.element->element_type == Needle && !e.images.empty() && e.images[0] != nullptr)
                needles.push_back({std::string(module) + " needle " + std::to_string(e.element->resource_id),
                                   *e.images[0], {e.element->offset.x, e.element->offset.y}});
        g.host.kill(*g.gauge);
    }
    return needles;
}

// A bitmap of `w` x `h` with opaque pixels up to its edges and corners, a few
// black ones inside, and colours that differ from pixel to pixel.
Bitmap patterned(int w, int h) {
    Bitmap b;
    b.width = w, b.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool hole = x > 0 && x < w - 1 && (x * 7 + y * 3) % 5 == 0;
            b.pixels.push_back(hole ? Rgb{} : Rgb{static_cast<uint8_t>(40 + x * 23), static_cast<uint8_t>(200 - y * 31),
                                                  static_cast<uint8_t>((x * y * 17) & 0xff)});
        }
    return b;
}

// A canvas whose every pixel differs from its neighbours, so that blending
// into what lies beneath shows in the bytes.
Canvas background(int w, int h) {
    Canvas c;
    c.width = w, c.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.pixels.push_back(Rgb{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y)});
    return c;
}

TEST(NeedleResampler, DrawsWhatEachPixelSamplesFromTheTurnedBitmap) {
    std::vector<NeedleImage> needles = module_needles();
    ASSERT_GE(needles.size(), 3u) << "Corvane's needle and Zendor's two";
    needles.push_back({"7 x 5 opaque to its edges", patterned(7, 5), {2, 2}});
    needles.push_back({"1 pixel wide", patterned(1, 9), {0, 4}});
    needles.push_back({"pivot off the bitmap", patterned(12, 3), {-4, 6}});

    // All round the dial in uneven steps, the quarter and eighth turns
    // exactly, directions a hair from them, and beyond one turn either way.
    std::vector<double> angles;
    for (double a = 0; a < 360; a += 1.37) angles.push_back(a);
    for (double a : {0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0}) {
        angles.push_back(a);
        angles.push_back(a + 1e-9);
        angles.push_back(a - 1e-9);
    }
    for (double a : {1e-14, -37.25, -450.0, 412.5, 5 * 360.0 + 17.125}) angles.push_back(a);

    const Canvas canvas = background(320, 300);
    struct Place {
        const char* label;
        Point       at;
        Rect        clip;
    };
    const Place places[] = {
        {"mid-canvas",              {160, 150}, kUnclipped},
        {"by the top left",         {6, 3},     kUnclipped},
        {"by the bottom right",     {317, 296}, kUnclipped},
        {"off the canvas",          {-20, 310}, kUnclipped},
        {"clipped through the hub", {160, 150}, {151, 147, 168, 290}},
        {"clipped to a strip",      {160, 150}, {0, 120, 320, 163}},
    };
    Canvas got, whole_draw;
    for (const NeedleImage& n : needles)
        for (const Place& p : places)
            for (double angle : angles) {
                got = canvas;
                draw_needle(got, n.bitmap, p.at, n.pivot, angle, p.clip);
                if (const std::string fault = first_refused(canvas, got, n.bitmap, p.at, n.pivot, angle, p.clip);
                    !fault.empty())
                    FAIL() << n.label << " " << p.label << " at " << angle << " degrees: " << fault;
                if (p.clip == kUnclipped) continue;
                // Inside the clip, byte for byte what the unclipped draw writes.
                whole_draw = canvas;
                draw_needle(whole_draw, n.bitmap, p.at, n.pivot, angle);
                for (int y = p.clip.y0; y < p.clip.y1; ++y)
                    for (int x = p.clip.x0; x < p.clip.x1; ++x) {
                        const size_t i = static_cast<size_t>(y) * canvas.width + x;
                        if (!(got.pixels[i] == whole_draw.pixels[i]))
                            FAIL() << n.label << " " << p.label << " at " << angle << " degrees: pixel (" << x << ", "
                                   << y << ") differs from the unclipped draw";
                    }
            }
}

}  // namespace
}  // namespace gh

namespace gh {
namespace {

// The needle's own sine and cosine: exact at the quarter turns a dial's
// marks sit on, within two ulps of the long double values elsewhere, and
// NaN for a direction that is not finite, so that draw_needle draws nothing.
TEST(NeedleTurn, SineAndCosineOfDegreesAreExactAtQuarterTurnsAndCloseElsewhere) {
    struct Quarter {
        double degrees, sin, cos;
    };
    const Quarter quarters[] = {{0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0},
                                {-90, -1, 0}, {450, 1, 0}, {-720, 0, 1}, {3600, 0, 1}};
    for (const Quarter& q : quarters) {
        const SinCos r = sin_cos_degrees(q.degrees);
        EXPECT_EQ(r.sin, q.sin) << q.degrees;
        EXPECT_EQ(r.cos, q.cos) << q.degrees;
    }
    const auto close = [](double got, long double want) {
        const double nearest = static_cast<double>(want);
        const double ulp = std::nextafter(std::fabs(nearest), 2.0) - std::fabs(nearest);
        return std::fabs(static_cast<long double>(got) - want) <= 2.0L * ulp;
    };
    for (double d : {0.001, 1.0, 29.999, 30.0, 44.9, 45.0, 45.1, 60.0, 89.9, 123.456, 200.0, 300.5, -17.25, -359.0,
                     1000.0 / 3.0, 7200.5}) {
        // Whole turns come off exactly first, or the reference's own pi costs it the last bits.
        const long double radians = std::fmod(static_cast<long double>(d), 360.0L) * std::numbers::pi_v<long double> / 180.0L;
        const SinCos r = sin_cos_degrees(d);
        EXPECT_TRUE(close(r.sin, std::sin(radians))) << d << ": sin " << r.sin;
        EXPECT_TRUE(close(r.cos, std::cos(radians))) << d << ": cos " << r.cos;
    }
    for (double d : {INFINITY, -INFINITY, NAN}) {
        EXPECT_TRUE(std::isnan(sin_cos_degrees(d).sin)) << d;
        EXPECT_TRUE(std::isnan(sin_cos_degrees(d).cos)) << d;
    }
}

}  // namespace
}  // namespace gh
