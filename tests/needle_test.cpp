// The needle resampler held to a reference that finds every pixel of the
// clip on its own: every needle bitmap of every module, and small bitmaps
// opaque to their edges, drawn at angles all round the dial, on the gauge's
// own canvas and placed on a panel at other sizes, at places where the
// canvas clips them and clipped to rectangles that cut through them; and a
// needle's tip, drawn at a panel's size, stays on its mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "host/render/draw.h"
#include "host/render/trig.h"
#include "host/services/calibration.h"
#include "tests/support.h"

namespace gh {
namespace {

constexpr int32_t kOne = 1 << 16;
// Below this coverage (in 1/65536) a sample is left undrawn.
constexpr int32_t kThreshold = 128;

// What the resampler must draw at one pixel: the sample's colour over the
// pixel beneath, and the coverage of its opaque neighbours.
struct Sample {
    render::Rgb colour;
    int32_t     coverage = 0;
};

// The sample at canvas pixel (x, y), from the turn about the pivot alone:
// the pixel's centre, placed on the needle's picture as the mapping places
// that picture (picture pixel p spans canvas m.x + p * scale up to one scale
// further), lies at offset (dx, dy) from `at`, which samples bitmap point
// (pivot.x + dx*sin - dy*cos, pivot.y + dx*cos + dy*sin), read from its four
// neighbours one by one, each checked against the bitmap's edges and for
// black, with weights in 1/256. No row or column range is worked out, so a
// wrong one in draw_needle cannot hide here.
Sample reference_sample(const render::Canvas& canvas, const render::Bitmap& image, render::Point at, render::Point pivot, double s, double c,
                        const render::PixelMapping& m, int x, int y) {
    const render::Rgb under = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
    const double dx = (x + 0.5 - m.x) / m.scale_x - 0.5 - at.x, dy = (y + 0.5 - m.y) / m.scale_y - 0.5 - at.y;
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
        const render::Rgb& p = image.at(sx, sy);
        if (p.is_black()) continue;
        const int32_t weight = ((k & 1) ? wx : 256 - wx) * ((k >> 1) ? wy : 256 - wy);
        coverage += weight, r += weight * p.r, g += weight * p.g, b += weight * p.b;
    }
    auto mix = [&](uint8_t beneath, int32_t sum) {
        return static_cast<uint8_t>((beneath * (kOne - coverage) + sum + kOne / 2) >> 16);
    };
    return {render::Rgb{mix(under.r, r), mix(under.g, g), mix(under.b, b)}, coverage};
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

bool near(const render::Rgb& a, const render::Rgb& b) {
    return std::abs(a.r - b.r) <= kColourSlack && std::abs(a.g - b.g) <= kColourSlack &&
           std::abs(a.b - b.b) <= kColourSlack;
}

// The first pixel of `drawn` that the reference refuses, as a message; empty
// when every pixel of the canvas holds: outside the clip the canvas is as it
// was, inside it each pixel is the reference's sample, undrawn below the
// threshold, drawn above it.
std::string first_refused(const render::Canvas& before, const render::Canvas& drawn, const render::Bitmap& image, render::Point at, render::Point pivot,
                          double direction, render::Rect clip, const render::PixelMapping& mapping) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    const render::Rect inside = render::intersect(clip, render::whole(before));
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const size_t i = static_cast<size_t>(y) * before.width + x;
            const render::Rgb& was = before.pixels[i];
            const render::Rgb& got = drawn.pixels[i];
            const bool in_clip = x >= inside.x0 && x < inside.x1 && y >= inside.y0 && y < inside.y1;
            std::string fault;
            if (!in_clip) {
                if (!(got == was)) fault = "drawn outside the clip";
            } else {
                const Sample want = reference_sample(before, image, at, pivot, s, c, mapping, x, y);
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
    std::string    label;
    render::Bitmap bitmap;
    render::Point  pivot;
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
        for (const services::ElementState& e : g.gauge->elements)
            if (e.element->element_type == Needle && !e.images.empty() && e.images[0] != nullptr)
                needles.push_back({std::string(module) + " needle " + std::to_string(e.element->resource_id),
                                   *e.images[0], {e.element->offset.x, e.element->offset.y}});
        g.host.kill(*g.gauge);
    }
    return needles;
}

// A bitmap of `w` x `h` with opaque pixels up to its edges and corners, a few
// black ones inside, and colours that differ from pixel to pixel.
render::Bitmap patterned(int w, int h) {
    render::Bitmap b;
    b.width = w, b.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool hole = x > 0 && x < w - 1 && (x * 7 + y * 3) % 5 == 0;
            b.pixels.push_back(hole ? render::Rgb{} : render::Rgb{static_cast<uint8_t>(40 + x * 23), static_cast<uint8_t>(200 - y * 31),
                                                  static_cast<uint8_t>((x * y * 17) & 0xff)});
        }
    return b;
}

// A canvas whose every pixel differs from its neighbours, so that blending
// into what lies beneath shows in the bytes.
render::Canvas background(int w, int h) {
    render::Canvas c;
    c.width = w, c.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.pixels.push_back(render::Rgb{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y)});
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

    const render::Canvas canvas = background(320, 300);
    struct Place {
        const char*   label;
        render::Point at;
        render::Rect  clip;
    };
    const Place places[] = {
        {"mid-canvas",              {160, 150}, render::kUnclipped},
        {"by the top left",         {6, 3},     render::kUnclipped},
        {"by the bottom right",     {317, 296}, render::kUnclipped},
        {"off the canvas",          {-20, 310}, render::kUnclipped},
        {"clipped through the hub", {160, 150}, {151, 147, 168, 290}},
        {"clipped to a strip",      {160, 150}, {0, 120, 320, 163}},
    };
    // On the needle's own canvas, and on a panel: shrunk as the example
    // panel shrinks Zendor, grown twice, each axis its own way; every angle
    // on the own canvas, every fifth on a panel.
    struct View {
        const char*  label;
        render::PixelMapping mapping;
    };
    const View views[] = {
        {"own canvas",                  {}},
        {"shrunk as Zendor on a panel", {7, -5, 276.0 / 302, 276.0 / 302}},
        {"grown twice",                 {-30, 4, 2.0, 2.0}},
        {"each axis its own",           {3, 9, 0.7, 1.45}},
    };
    render::Canvas got, whole_draw;
    for (const View& v : views)
        for (const NeedleImage& n : needles)
            for (const Place& p : places)
                for (size_t a = 0; a < angles.size(); a += &v == &views[0] ? 1 : 5) {
                    const double angle = angles[a];
                    got = canvas;
                    render::draw_needle(got, n.bitmap, p.at, n.pivot, angle, p.clip, v.mapping);
                    if (const std::string fault =
                            first_refused(canvas, got, n.bitmap, p.at, n.pivot, angle, p.clip, v.mapping);
                        !fault.empty())
                        FAIL() << n.label << " " << p.label << ", " << v.label << ", at " << angle << " degrees: " << fault;
                    if (p.clip == render::kUnclipped) continue;
                    // Inside the clip, byte for byte what the unclipped draw writes.
                    whole_draw = canvas;
                    render::draw_needle(whole_draw, n.bitmap, p.at, n.pivot, angle, render::kUnclipped, v.mapping);
                    for (int y = p.clip.y0; y < p.clip.y1; ++y)
                        for (int x = p.clip.x0; x < p.clip.x1; ++x) {
                            const size_t i = static_cast<size_t>(y) * canvas.width + x;
                            if (!(got.pixels[i] == whole_draw.pixels[i]))
                                FAIL() << n.label << " " << p.label << ", " << v.label << ", at " << angle
                                       << " degrees: pixel (" << x << ", " << y << ") differs from the unclipped draw";
                        }
                }
}



// On a canvas with alpha, as a window over a see-through background is: a
// pixel the needle covers wholly becomes opaque with the needle's own
// colour, one it covers in part as opaque as it covers it, and one it leaves
// keeps its colour and alpha; over opaque pixels it draws what it draws on a
// canvas without alpha.
TEST(NeedleResampler, MakesASeeThroughPixelAsOpaqueAsItCoversIt) {
    const render::Bitmap needle = patterned(7, 5);
    const render::Point at{20, 15}, pivot{2, 2};
    int partial = 0;  // at the quarter turns every sample falls on a pixel
    for (const double angle : {0.0, 33.0, 90.0, 211.5}) {
        render::Canvas opaque = background(40, 30);
        render::Canvas see_through = opaque;
        see_through.alpha.assign(see_through.pixels.size(), 0);
        for (size_t i = 0; i < see_through.alpha.size(); i += 3) see_through.alpha[i] = 255;
        render::Canvas on_black = opaque;
        std::fill(on_black.pixels.begin(), on_black.pixels.end(), render::Rgb{});
        const render::Canvas before = see_through;
        render::draw_needle(opaque, needle, at, pivot, angle);
        render::draw_needle(see_through, needle, at, pivot, angle);
        render::draw_needle(on_black, needle, at, pivot, angle);
        int whole = 0;
        for (size_t i = 0; i < before.pixels.size(); ++i) {
            const std::string where = "at " + std::to_string(angle) + " degrees, pixel " + std::to_string(i);
            if (before.alpha[i] == 255) {
                EXPECT_EQ(see_through.pixels[i], opaque.pixels[i]) << where;
                EXPECT_EQ(see_through.alpha[i], 255) << where;
                continue;
            }
            if (see_through.alpha[i] == 0) {
                EXPECT_EQ(see_through.pixels[i], before.pixels[i]) << where << ": left, yet its colour changed";
                continue;
            }
            // The colour is the needle's own: what it paints over black, undone by its coverage.
            const double cover = see_through.alpha[i] / 255.0;
            for (const auto& [got, painted] : {std::pair{see_through.pixels[i].r, on_black.pixels[i].r},
                                               std::pair{see_through.pixels[i].g, on_black.pixels[i].g},
                                               std::pair{see_through.pixels[i].b, on_black.pixels[i].b}})
                EXPECT_NEAR(got * cover, painted, 2.0) << where;
            (see_through.alpha[i] == 255 ? whole : partial) += 1;
        }
        EXPECT_GT(whole, 0) << angle;
    }
    EXPECT_GT(partial, 0);
}

// At every point of its calibration table, a needle's tip, the drawn pixel
// farthest along its direction, lies within a pixel of its mark: the
// needle's tip_point turned about the pivot, placed as the mapping places the
// gauge. A pixel of the panel where the needle is shrunk, of the gauge where
// it is grown: the tip is as sharp as the coarser of the two grids.
TEST(NeedleResampler, TipStaysOnItsMarkAtThePanelsScaleAsAtTheGauges) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const render::PixelMapping mappings[] = {{}, {316, 16, 276.0 / 302, 276.0 / 302}, {5, 7, 2.0, 2.0}, {0, 0, 0.64, 0.64},
                                     {3, 2, 0.8, 1.3}};
    int checked = 0;
    for (const char* module : {"Corvane", "Zendor"}) {
        test::LoadedGauge g(module);
        ASSERT_NE(g.gauge, nullptr) << g.error;
        g.start();
        for (const services::ElementState& e : g.gauge->elements) {
            if (e.element->element_type != Needle || e.images.empty() || e.images[0] == nullptr) continue;
            const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
            const render::Point at{e.origin.x, e.origin.y}, pivot{e.element->offset.x, e.element->offset.y};
            for (uint32_t i = 0; i < needle->nonlinearity_count; ++i) {
                const double direction = services::needle_direction(needle->nonlinearity, needle->nonlinearity_count,
                                                          e.element->position, needle->nonlinearity[i].value);
                const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
                const double tx = needle->tip_point.x - pivot.x, ty = needle->tip_point.y - pivot.y;
                for (const render::PixelMapping& m : mappings) {
                    const std::string label = std::string(module) + " needle " + std::to_string(e.element->resource_id) +
                                              ", point " + std::to_string(i + 1) + ", scale " + std::to_string(m.scale_x) +
                                              " x " + std::to_string(m.scale_y);
                    auto place = [&](double x, double y) {
                        return std::pair{m.x + (x + 0.5) * m.scale_x - 0.5, m.y + (y + 0.5) * m.scale_y - 0.5};
                    };
                    const auto [px, py] = place(at.x, at.y);
                    const auto [mx, my] = place(at.x + tx * s + ty * c, at.y - tx * c + ty * s);
                    render::Canvas canvas;
                    canvas.width = static_cast<int>(std::ceil(m.x + 700 * m.scale_x)) + 2;
                    canvas.height = static_cast<int>(std::ceil(m.y + 700 * m.scale_y)) + 2;
                    canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, render::Rgb{});
                    render::draw_needle(canvas, *e.images[0], at, pivot, direction, render::kUnclipped, m);
                    // The direction on the canvas, where each axis may be scaled its own way.
                    const double ax = mx - px, ay = my - py, length = std::hypot(ax, ay);
                    auto along = [&](int x, int y) { return ((x - px) * ax + (y - py) * ay) / length; };
                    double far = -1e9;
                    for (int y = 0; y < canvas.height; ++y)
                        for (int x = 0; x < canvas.width; ++x)
                            if (!canvas.at(x, y).is_black()) far = std::max(far, along(x, y));
                    ASSERT_GT(far, 0) << label << ": nothing drawn";
                    // The tip: the middle of the pixels within half a pixel of the farthest.
                    double tip_x = 0, tip_y = 0;
                    int tips = 0;
                    for (int y = 0; y < canvas.height; ++y)
                        for (int x = 0; x < canvas.width; ++x)
                            if (!canvas.at(x, y).is_black() && along(x, y) > far - 0.5) tip_x += x, tip_y += y, ++tips;
                    tip_x /= tips, tip_y /= tips;
                    // Within a pixel each way: the tip lies on the mark's pixel or a neighbour.
                    const double off = std::max(std::abs(tip_x - mx) / std::max(1.0, m.scale_x),
                                                std::abs(tip_y - my) / std::max(1.0, m.scale_y));
                    EXPECT_LE(off, 1.0) << label << ": tip at (" << tip_x << ", " << tip_y << "), mark at (" << mx << ", "
                                        << my << "), " << off << " px off";
                    ++checked;
                }
            }
        }
        g.host.kill(*g.gauge);
    }
    EXPECT_GT(checked, 0);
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
        const render::SinCos r = render::sin_cos_degrees(q.degrees);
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
        const render::SinCos r = render::sin_cos_degrees(d);
        EXPECT_TRUE(close(r.sin, std::sin(radians))) << d << ": sin " << r.sin;
        EXPECT_TRUE(close(r.cos, std::cos(radians))) << d << ": cos " << r.cos;
    }
    for (double d : {INFINITY, -INFINITY, NAN}) {
        EXPECT_TRUE(std::isnan(render::sin_cos_degrees(d).sin)) << d;
        EXPECT_TRUE(std::isnan(render::sin_cos_degrees(d).cos)) << d;
    }
}

}  // namespace
}  // namespace gh
