// The needle resampler held to its first, plain form: every needle bitmap of
// every module, and small bitmaps opaque to their edges, drawn at angles all
// round the dial, on the gauge's own canvas and placed on a panel at other
// sizes, at places where the canvas clips them and inside clip rectangles,
// must give the same bytes as the pixel-by-pixel routine below; and a
// needle's tip, drawn at a panel's size, stays on its mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/render/draw.h"
#include "host/services/calibration.h"
#include "tests/support.h"

namespace gh {
namespace {

// The resampler as first written, sampling as draw_needle does: every pixel
// of every row of the clip is visited; one whose centre, as the mapping
// places the needle's picture, samples the bitmap within (-1, w) x (-1, h)
// has the sample's four neighbours looked up one by one, each checked
// against the bitmap's edges and for black.
void reference_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction, Rect clip = kUnclipped,
                      const PixelMapping& m = {}) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    const double kx = 1.0 / m.scale_x, ky = 1.0 / m.scale_y;
    const double ox = (0.5 - m.x) * kx - 0.5, oy = (0.5 - m.y) * ky - 0.5;
    const double w = image.width, h = image.height;
    const double du = kx * s, dv = kx * c;
    clip = intersect(clip, whole(canvas));
    for (int y = clip.y0; y < clip.y1; ++y) {
        const double dy = y * ky + oy - at.y;
        const double bx0 = pivot.x - dy * c - (at.x - ox) * s, by0 = pivot.y + dy * s - (at.x - ox) * c;
        double lo = -1e9, hi = 1e9;
        auto slab = [&](double start, double step, double max) {
            if (std::abs(step) < 1e-12) {
                if (start <= -1 || start >= max) lo = 1, hi = 0;
                return;
            }
            double a = (-1 - start) / step, b = (max - start) / step;
            if (a > b) std::swap(a, b);
            lo = std::max(lo, a), hi = std::min(hi, b);
        };
        slab(bx0, du, w);
        slab(by0, dv, h);
        const int x0 = std::max(0, static_cast<int>(lo) - 1), x1 = std::min(canvas.width - 1, static_cast<int>(hi) + 1);
        constexpr int32_t one = 1 << 16;
        const int32_t step_x = static_cast<int32_t>(std::lround(du * one)), step_y = static_cast<int32_t>(std::lround(dv * one));
        const int32_t fx0 = static_cast<int32_t>(std::lround((bx0 + x0 * du) * one));
        const int32_t fy0 = static_cast<int32_t>(std::lround((by0 + x0 * dv) * one));
        const int32_t limit_x = image.width * one, limit_y = image.height * one;
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
        for (int x = clip.x0; x < clip.x1; ++x) {
            if (x < x0 || x > x1) continue;  // no sample of the row's run
            const int32_t fx_at = fx0 + (x - x0) * step_x, fy_at = fy0 + (x - x0) * step_y;
            if (fx_at <= -one || fy_at <= -one || fx_at >= limit_x || fy_at >= limit_y) continue;
            const int ix = ((fx_at + one) >> 16) - 1, iy = ((fy_at + one) >> 16) - 1;
            const int32_t wx = (fx_at - ix * one) >> 8, wy = (fy_at - iy * one) >> 8;
            int32_t coverage = 0, r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const int sx = ix + (k & 1), sy = iy + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
                const Rgb& p = image.at(sx, sy);
                if (p.is_black()) continue;
                const int32_t weight = ((k & 1) ? wx : 256 - wx) * ((k >> 1) ? wy : 256 - wy);
                coverage += weight, r += weight * p.r, g += weight * p.g, b += weight * p.b;
            }
            if (coverage < 128) continue;
            Rgb& d = row[x];
            auto mix = [&](uint8_t under, int32_t sum) {
                return static_cast<uint8_t>((under * (one - coverage) + sum + one / 2) >> 16);
            };
            d = Rgb{mix(d.r, r), mix(d.g, g), mix(d.b, b)};
        }
    }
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

TEST(NeedleResampler, DrawsTheSameBytesAsThePixelByPixelRoutine) {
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
    struct Place { const char* label; Point at; };
    const Place places[] = {
        {"mid-canvas",          {160, 150}},
        {"by the top left",     {6, 3}},
        {"by the bottom right", {317, 296}},
        {"off the canvas",      {-20, 310}},
    };
    // On the needle's own canvas, and on a panel: shrunk as the example
    // panel shrinks Zendor, grown twice, each axis its own way.
    struct View { const char* label; PixelMapping mapping; Rect clip; };
    const View views[] = {
        {"own canvas",                  {},                             kUnclipped},
        {"own canvas, clipped",         {},                             {150, 120, 190, 171}},
        {"shrunk as Zendor on a panel", {7, -5, 276.0 / 302, 276.0 / 302}, kUnclipped},
        {"grown twice, clipped",        {-30, 4, 2.0, 2.0},             {100, 200, 260, 290}},
        {"each axis its own",           {3, 9, 0.7, 1.45},              kUnclipped},
    };
    Canvas want, got;
    for (const View& v : views)
        for (const NeedleImage& n : needles)
            for (const Place& p : places)
                for (size_t a = 0; a < angles.size(); a += &v == &views[0] ? 1 : 5) {
                    want = canvas, got = canvas;
                    reference_needle(want, n.bitmap, p.at, n.pivot, angles[a], v.clip, v.mapping);
                    draw_needle(got, n.bitmap, p.at, n.pivot, angles[a], v.clip, v.mapping);
                    if (got.pixels == want.pixels) continue;
                    size_t i = 0;
                    while (got.pixels[i] == want.pixels[i]) ++i;
                    FAIL() << n.label << " " << p.label << ", " << v.label << ", at " << angles[a]
                           << " degrees: first difference at (" << i % canvas.width << ", " << i / canvas.width << ")";
                }
}

// At every point of its calibration table, a needle's tip, the drawn pixel
// farthest along its direction, lies within a pixel of its mark: the
// needle's tip_point turned about the pivot, placed as the mapping places the
// gauge. A pixel of the panel where the needle is shrunk, of the gauge where
// it is grown: the tip is as sharp as the coarser of the two grids.
TEST(NeedleResampler, TipStaysOnItsMarkAtThePanelsScaleAsAtTheGauges) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const PixelMapping mappings[] = {{}, {316, 16, 276.0 / 302, 276.0 / 302}, {5, 7, 2.0, 2.0}, {0, 0, 0.64, 0.64},
                                     {3, 2, 0.8, 1.3}};
    int checked = 0;
    for (const char* module : {"Corvane", "Zendor"}) {
        test::LoadedGauge g(module);
        ASSERT_NE(g.gauge, nullptr) << g.error;
        g.start();
        for (const ElementState& e : g.gauge->elements) {
            if (e.element->element_type != Needle || e.images.empty() || e.images[0] == nullptr) continue;
            const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
            const Point at{e.origin.x, e.origin.y}, pivot{e.element->offset.x, e.element->offset.y};
            for (uint32_t i = 0; i < needle->nonlinearity_count; ++i) {
                const double direction = needle_direction(needle->nonlinearity, needle->nonlinearity_count,
                                                          e.element->position, needle->nonlinearity[i].value);
                const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
                const double tx = needle->tip_point.x - pivot.x, ty = needle->tip_point.y - pivot.y;
                for (const PixelMapping& m : mappings) {
                    const std::string label = std::string(module) + " needle " + std::to_string(e.element->resource_id) +
                                              ", point " + std::to_string(i + 1) + ", scale " + std::to_string(m.scale_x) +
                                              " x " + std::to_string(m.scale_y);
                    auto place = [&](double x, double y) {
                        return std::pair{m.x + (x + 0.5) * m.scale_x - 0.5, m.y + (y + 0.5) * m.scale_y - 0.5};
                    };
                    const auto [px, py] = place(at.x, at.y);
                    const auto [mx, my] = place(at.x + tx * s + ty * c, at.y - tx * c + ty * s);
                    Canvas canvas;
                    canvas.width = static_cast<int>(std::ceil(m.x + 700 * m.scale_x)) + 2;
                    canvas.height = static_cast<int>(std::ceil(m.y + 700 * m.scale_y)) + 2;
                    canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, Rgb{});
                    draw_needle(canvas, *e.images[0], at, pivot, direction, kUnclipped, m);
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
