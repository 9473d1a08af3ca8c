// The needle resampler held to its first, plain form: every needle bitmap of
// every module, and small bitmaps opaque to their edges, drawn at angles all
// round the dial and at places where the canvas clips them, must give the
// same bytes as the pixel-by-pixel routine below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/render/draw.h"
#include "tests/support.h"

namespace gh {
namespace {

// The resampler as first written: for each canvas pixel the sample's four
// neighbours are looked up one by one, each checked against the bitmap's
// edges and for black.
void reference_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    const double w = image.width, h = image.height;
    const double reach_y = (std::abs(c) * (w + 1) + std::abs(s) * (h + 1)) + 2;
    const double far_x = std::max(pivot.x + 1.0, w - pivot.x), far_y = std::max(pivot.y + 1.0, h - pivot.y);
    const double radius = std::sqrt(far_x * far_x + far_y * far_y) + 2;
    const int y0 = std::max(0, at.y - static_cast<int>(std::min(reach_y, radius)));
    const int y1 = std::min(canvas.height - 1, at.y + static_cast<int>(std::min(reach_y, radius)));

    for (int y = y0; y <= y1; ++y) {
        const double dy = y - at.y;
        const double bx0 = pivot.x - dy * c - at.x * s, by0 = pivot.y + dy * s - at.x * c;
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
        slab(bx0, s, w);
        slab(by0, c, h);
        const int x0 = std::max(0, static_cast<int>(lo) - 1), x1 = std::min(canvas.width - 1, static_cast<int>(hi) + 1);
        if (x0 > x1) continue;
        constexpr int32_t one = 1 << 16;
        const int32_t step_x = static_cast<int32_t>(std::lround(s * one)), step_y = static_cast<int32_t>(std::lround(c * one));
        int32_t fx_at = static_cast<int32_t>(std::lround((bx0 + x0 * s) * one));
        int32_t fy_at = static_cast<int32_t>(std::lround((by0 + x0 * c) * one));
        const int32_t limit_x = image.width * one, limit_y = image.height * one;
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
        for (int x = x0; x <= x1; ++x, fx_at += step_x, fy_at += step_y) {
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
    Canvas want, got;
    for (const NeedleImage& n : needles)
        for (const Place& p : places)
            for (double angle : angles) {
                want = canvas, got = canvas;
                reference_needle(want, n.bitmap, p.at, n.pivot, angle);
                draw_needle(got, n.bitmap, p.at, n.pivot, angle);
                if (got.pixels == want.pixels) continue;
                size_t i = 0;
                while (got.pixels[i] == want.pixels[i]) ++i;
                FAIL() << n.label << " " << p.label << " at " << angle << " degrees: first difference at ("
                       << i % canvas.width << ", " << i / canvas.width << ")";
            }
}

}  // namespace
}  // namespace gh
