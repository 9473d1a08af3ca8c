#include "host/render/draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gh {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Direction of (dx, dy) in degrees clockwise from straight up, in [0, 360).
double bearing(double dx, double dy) {
    const double a = std::atan2(dx, -dy) / kDegree;
    return a < 0 ? a + 360.0 : a;
}

}  // namespace

double needle_direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value) {
    if (points == nullptr || count == 0) return 0.0;
    auto dir = [&](uint32_t i) {
        // In doubles: a table point may lie anywhere in 32 bits.
        const double dx = static_cast<double>(points[i].point.x) - pivot.x;
        const double dy = static_cast<double>(points[i].point.y) - pivot.y;
        return bearing(dx, dy);
    };
    // Each step turns clockwise from the point before, so whole turns add up.
    double angle = dir(0);
    if (!(value > points[0].value)) return angle;
    for (uint32_t i = 1; i < count; ++i) {
        double step = dir(i) - dir(i - 1);
        if (step < 0) step += 360.0;
        const double lo = points[i - 1].value, hi = points[i].value;
        if (value < hi) {
            const double t = hi > lo ? (value - lo) / (hi - lo) : 1.0;
            return angle + t * step;
        }
        angle += step;
    }
    return angle;
}

void draw_image(Canvas& canvas, const Bitmap& image, PixPoint at, bool black_transparent) {
    const int x0 = std::max(0, at.x), y0 = std::max(0, at.y);
    const int x1 = std::min(canvas.width, at.x + image.width), y1 = std::min(canvas.height, at.y + image.height);
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y) {
        Rgb* dst = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
        if (!black_transparent) {
            const Rgb* src = &image.at(x0 - at.x, y - at.y);
            std::copy(src, src + (x1 - x0), dst + x0);
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const Rgb& src = image.at(x - at.x, y - at.y);
            if (black_transparent && src.is_black()) continue;
            dst[x] = src;
        }
    }
}

void draw_needle(Canvas& canvas, const Bitmap& image, PixPoint at, PixPoint pivot, double direction) {
    // Bitmap +x runs along (sin, -cos) of the direction, bitmap +y along (cos, sin):
    // canvas offset (dx, dy) from `at` samples the bitmap at
    // (pivot.x + dx*s - dy*c, pivot.y + dx*c + dy*s).
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    const double w = image.width, h = image.height;
    // Canvas rows the turned bitmap can touch.
    const double reach_y = (std::abs(c) * (w + 1) + std::abs(s) * (h + 1)) + 2;
    const double far_x = std::max(pivot.x + 1.0, w - pivot.x), far_y = std::max(pivot.y + 1.0, h - pivot.y);
    const double radius = std::sqrt(far_x * far_x + far_y * far_y) + 2;
    const int y0 = std::max(0, at.y - static_cast<int>(std::min(reach_y, radius)));
    const int y1 = std::min(canvas.height - 1, at.y + static_cast<int>(std::min(reach_y, radius)));

    for (int y = y0; y <= y1; ++y) {
        const double dy = y - at.y;
        const double bx0 = pivot.x - dy * c - at.x * s, by0 = pivot.y + dy * s - at.x * c;
        // The x range where the sample lies within (-1, w) x (-1, h): two slabs.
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
        // Along the row the sample moves in 16.16 fixed point: no float to
        // integer conversion per pixel, which is slow on x87.
        constexpr int32_t one = 1 << 16;
        const int32_t step_x = static_cast<int32_t>(std::lround(s * one)), step_y = static_cast<int32_t>(std::lround(c * one));
        int32_t fx_at = static_cast<int32_t>(std::lround((bx0 + x0 * s) * one));
        int32_t fy_at = static_cast<int32_t>(std::lround((by0 + x0 * c) * one));
        const int32_t limit_x = image.width * one, limit_y = image.height * one;
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
        for (int x = x0; x <= x1; ++x, fx_at += step_x, fy_at += step_y) {
            if (fx_at <= -one || fy_at <= -one || fx_at >= limit_x || fy_at >= limit_y) continue;
            const int ix = ((fx_at + one) >> 16) - 1, iy = ((fy_at + one) >> 16) - 1;
            const int32_t wx = (fx_at - ix * one) >> 8, wy = (fy_at - iy * one) >> 8;  // 0..255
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
            // Colour from the opaque neighbours only, so no black fringe:
            // under + (sum / coverage - under) * coverage, coverage in 1/65536.
            Rgb& d = row[x];
            auto mix = [&](uint8_t under, int32_t sum) {
                return static_cast<uint8_t>((under * (one - coverage) + sum + one / 2) >> 16);
            };
            d = Rgb{mix(d.r, r), mix(d.g, g), mix(d.b, b)};
        }
    }
}

}  // namespace gh
