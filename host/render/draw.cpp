// Draws element bitmaps: images copied as they are, and needles turned about
// their pivot and sampled bilinearly; with the rectangles a needle can
// cover, for redrawing only what changed.
#include "host/render/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/render/trig.h"

namespace gh {

void draw_image(Canvas& canvas, const Bitmap& image, Point at, bool black_transparent, Rect clip) {
    const Rect area = intersect(intersect(whole(canvas), clip), {at.x, at.y, at.x + image.width, at.y + image.height});
    if (area.empty()) return;
    const int x0 = area.x0, y0 = area.y0, x1 = area.x1, y1 = area.y1;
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

namespace {

constexpr int32_t kOne = 1 << 16;  // 16.16 fixed point

// One channel of a sample over the canvas pixel beneath: `coverage` (in
// 1/65536) is the weight of the sample's opaque neighbours and `sum` their
// weighted channel, so under + (sum / coverage - under) * coverage.
inline uint8_t mix(uint8_t under, int32_t coverage, int32_t sum) {
    return static_cast<uint8_t>((under * (kOne - coverage) + sum + kOne / 2) >> 16);
}

// Draws one sample from its four neighbours, each packed as r | g << 8 | b << 16
// with 0 for black or off the bitmap, and `wx`, `wy` (0..255) the weights of
// the right and lower ones. The colour comes from the opaque neighbours only,
// so no black fringe shows. Weighting across, then down, as p + (q - p) * w,
// gives the same whole numbers as weighting the four pixels one by one.
inline void draw_sample(Rgb& d, uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, int32_t wx, int32_t wy) {
    if ((p00 | p01 | p10 | p11) == 0) return;  // four black pixels: nothing to draw
    if (p00 == p01 && p10 == p11 && p00 == p10) {
        // One colour all round: the weights add up to exactly 1.
        d = Rgb{static_cast<uint8_t>(p00), static_cast<uint8_t>(p00 >> 8), static_cast<uint8_t>(p00 >> 16)};
        return;
    }
    auto blend = [&](int32_t q00, int32_t q01, int32_t q10, int32_t q11) {
        const int32_t top = q00 * 256 + (q01 - q00) * wx, bottom = q10 * 256 + (q11 - q10) * wx;
        return top * 256 + (bottom - top) * wy;
    };
    const int32_t coverage = blend(p00 != 0, p01 != 0, p10 != 0, p11 != 0);
    if (coverage < 128) return;
    auto channel = [&](uint8_t& under, int shift) {
        const int32_t sum = blend((p00 >> shift) & 0xff, (p01 >> shift) & 0xff, (p10 >> shift) & 0xff, (p11 >> shift) & 0xff);
        under = mix(under, coverage, sum);
    };
    channel(d.r, 0), channel(d.g, 8), channel(d.b, 16);
}

static_assert(sizeof(Rgb) == 3, "bitmap pixels are read as packed RGB, three bytes each");

// One sample from the bordered pixels: `above` holds the two pixels above it,
// `below` the two below, three bytes each; black off the bitmap.
inline void draw_sample_bordered(Rgb& d, const uint8_t* above, const uint8_t* below, int32_t wx, int32_t wy) {
    uint32_t a = 0, c = 0;
    uint16_t b = 0, e = 0;
    std::memcpy(&a, above, 4), std::memcpy(&b, above + 4, 2);
    std::memcpy(&c, below, 4), std::memcpy(&e, below + 4, 2);
    draw_sample(d, a & 0xffffff, a >> 24 | uint32_t{b} << 8, c & 0xffffff, c >> 24 | uint32_t{e} << 8, wx, wy);
}

}  // namespace

void draw_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction, Rect clip) {
    // A table the module changed after install may give no direction at all.
    if (!std::isfinite(direction)) return;
    clip = intersect(clip, whole(canvas));
    if (clip.empty()) return;
    // Bitmap +x runs along (sin, -cos) of the direction, bitmap +y along (cos, sin):
    // canvas offset (dx, dy) from `at` samples the bitmap at
    // (pivot.x + dx*s - dy*c, pivot.y + dx*c + dy*s).
    const auto [s, c] = sin_cos_degrees(direction);
    const double w = image.width, h = image.height;
    // The rows that the turned sampling rectangle (-1, w) x (-1, h) spans:
    // bitmap point (u, v) lands on row at.y + (v - pivot.y)*s - (u - pivot.x)*c,
    // wherever the pivot lies, on the bitmap or off it. A row outside is a
    // whole pixel from every point of the rectangle, far more than the
    // fixed-point steps below can drift.
    int y0 = clip.y0, y1 = clip.y1 - 1;
    {
        const double u_lo = -1 - pivot.x, u_hi = w - pivot.x, v_lo = -1 - pivot.y, v_hi = h - pivot.y;
        const double across = std::min(-u_lo * c, -u_hi * c), across_hi = std::max(-u_lo * c, -u_hi * c);
        const double down = std::min(v_lo * s, v_hi * s), down_hi = std::max(v_lo * s, v_hi * s);
        y0 = std::max(y0, at.y + static_cast<int>(std::floor(across + down)) - 1);
        y1 = std::min(y1, at.y + static_cast<int>(std::ceil(across_hi + down_hi)) + 1);
    }

    // Along the row the sample moves in 16.16 fixed point: no float to
    // integer conversion per pixel, which is slow on x87.
    const int32_t step_x = static_cast<int32_t>(std::lround(s * kOne)), step_y = static_cast<int32_t>(std::lround(c * kOne));
    const int32_t limit_x = image.width * kOne, limit_y = image.height * kOne;
    // Every sample within (-1, w) x (-1, h) reads its four neighbours from the
    // bordered pixels, black off the bitmap: `origin` is bitmap pixel (0, 0).
    std::vector<Rgb> made;
    const std::vector<Rgb>* bordered = &image.bordered;
    if (bordered->size() != static_cast<size_t>(image.width + 2) * static_cast<size_t>(image.height + 2)) {
        made = bordered_pixels(image);
        bordered = &made;
    }
    const ptrdiff_t row_bytes = static_cast<ptrdiff_t>(image.width + 2) * 3;
    const uint8_t* origin = reinterpret_cast<const uint8_t*>(bordered->data()) + row_bytes + 3;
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
        const int32_t fx0 = static_cast<int32_t>(std::lround((bx0 + x0 * s) * kOne));
        const int32_t fy0 = static_cast<int32_t>(std::lround((by0 + x0 * c) * kOne));
        // Pixel x0 + k samples the bitmap at (fx0 + k*step_x, fy0 + k*step_y).
        // Along the row the sample crosses the rectangle once, so the pixels
        // that sample within it make one run: found from both ends, then drawn.
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width + x0];
        auto on_bitmap = [&](int k) {
            const int32_t fx = fx0 + k * step_x, fy = fy0 + k * step_y;
            return fx > -kOne && fy > -kOne && fx < limit_x && fy < limit_y;
        };
        // Clipped, a row draws the pixels of its run that lie within the clip,
        // each as the unclipped row draws it.
        int first = std::max(0, clip.x0 - x0), last = std::min(x1, clip.x1 - 1) - x0;
        while (first <= last && !on_bitmap(first)) ++first;
        while (last >= first && !on_bitmap(last)) --last;
        int32_t fx = fx0 + first * step_x, fy = fy0 + first * step_y;
        for (Rgb *d = row + first, *end = row + last + 1; d < end; ++d, fx += step_x, fy += step_y) {
            const uint8_t* above = origin + (fy >> 16) * row_bytes + (fx >> 16) * 3;
            draw_sample_bordered(*d, above, above + row_bytes, (fx & 0xffff) >> 8, (fy & 0xffff) >> 8);
        }
    }
}

namespace {

// The canvas corners, relative to `at`, of the rectangle of samples draw_needle
// may write: where the sample lies within (-1, w) x (-1, h) of the bitmap. A
// canvas offset (dx, dy) from `at` samples (u, v) = (dx*s - dy*c, dx*c + dy*s)
// from the pivot, so (dx, dy) = (u*s + v*c, v*s - u*c). In turn order, so
// that neighbours share an edge. False for a direction that is not finite.
bool needle_corners(const Bitmap& image, Point pivot, double direction, double (&x)[4], double (&y)[4]) {
    const auto [s, c] = sin_cos_degrees(direction);
    if (!std::isfinite(s) || !std::isfinite(c)) return false;
    const double u0 = -1.0 - pivot.x, u1 = static_cast<double>(image.width) - pivot.x;
    const double v0 = -1.0 - pivot.y, v1 = static_cast<double>(image.height) - pivot.y;
    const double u[4] = {u0, u1, u1, u0}, v[4] = {v0, v0, v1, v1};
    for (int k = 0; k < 4; ++k) x[k] = u[k] * s + v[k] * c, y[k] = v[k] * s - u[k] * c;
    return true;
}

// Two pixels more each way for the fixed-point steps along a row.
constexpr int kNeedleMargin = 2;

Rect around(Point at, double x_lo, double y_lo, double x_hi, double y_hi) {
    return {at.x + static_cast<int>(std::floor(x_lo)) - kNeedleMargin,
            at.y + static_cast<int>(std::floor(y_lo)) - kNeedleMargin,
            at.x + static_cast<int>(std::ceil(x_hi)) + kNeedleMargin + 1,
            at.y + static_cast<int>(std::ceil(y_hi)) + kNeedleMargin + 1};
}

}  // namespace

Rect needle_bounds(const Bitmap& image, Point at, Point pivot, double direction) {
    double x[4], y[4];
    if (!needle_corners(image, pivot, direction, x, y)) return kUnclipped;
    return around(at, *std::min_element(x, x + 4), *std::min_element(y, y + 4), *std::max_element(x, x + 4),
                  *std::max_element(y, y + 4));
}

void needle_bands(const Bitmap& image, Point at, Point pivot, double direction, int band,
                  std::vector<Rect>& out) {
    double x[4], y[4];
    const Rect bounds = needle_bounds(image, at, pivot, direction);
    if (band < 1 || !needle_corners(image, pivot, direction, x, y)) {
        out.push_back(bounds);
        return;
    }
    for (int top = bounds.y0; top < bounds.y1; top += band) {
        // The turned rectangle within the rows of the band, with the margin.
        const double lo = top - at.y - kNeedleMargin - 1, hi = top + band - at.y + kNeedleMargin;
        double x_lo = 1e18, x_hi = -1e18;
        for (int k = 0; k < 4; ++k) {
            const int next = (k + 1) % 4;
            if (y[k] >= lo && y[k] <= hi) x_lo = std::min(x_lo, x[k]), x_hi = std::max(x_hi, x[k]);
            for (const double line : {lo, hi}) {
                if ((y[k] - line) * (y[next] - line) > 0 || y[k] == y[next]) continue;
                const double at_line = x[k] + (x[next] - x[k]) * (line - y[k]) / (y[next] - y[k]);
                x_lo = std::min(x_lo, at_line), x_hi = std::max(x_hi, at_line);
            }
        }
        if (x_lo > x_hi) continue;
        const Rect r = around(at, x_lo, 0, x_hi, 0);
        out.push_back(intersect(bounds, {r.x0, top, r.x1, top + band}));
    }
}

}  // namespace gh
