// Draws element bitmaps: images copied as they are, and needles turned about
// their pivot and sampled bilinearly; with the rectangles a needle can
// cover, for redrawing only what changed.
#include "host/render/draw.h"

#include <algorithm>
#include <cmath>

#include "host/render/trig.h"

namespace gh::render {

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

// Draws one sample from its four neighbours, `above` the upper left of them
// in the sampled pixels (r | g << 8 | b << 16, 0 for black or off the
// bitmap, and kBlockPainted), and `wx`, `wy` (0..255) the weights of the
// right and lower ones. The colour comes from the opaque neighbours only, so
// no black fringe shows. Each pixel's weight is the product of its two
// axis weights, which gives the same whole numbers as weighting across,
// then down, as p + (q - p) * w. Out of line, so that the loop over a row's
// samples, most of which have nothing to draw, keeps its registers.
__attribute__((noinline)) void draw_sample(Rgb& d, const uint32_t* above, ptrdiff_t stride, int32_t wx, int32_t wy) {
    const uint32_t p00 = above[0] & kColour, p01 = above[1] & kColour;
    const uint32_t p10 = above[stride] & kColour, p11 = above[stride + 1] & kColour;
    if (p00 == p01 && p10 == p11 && p00 == p10) {
        // One colour all round: the weights add up to exactly 1.
        if (p00 != 0) d = Rgb{static_cast<uint8_t>(p00), static_cast<uint8_t>(p00 >> 8), static_cast<uint8_t>(p00 >> 16)};
        return;
    }
    const int32_t w11 = wx * wy, w01 = wx * 256 - w11, w10 = wy * 256 - w11, w00 = kOne - w01 - w10 - w11;
    auto sum = [&](int shift) {
        return static_cast<int32_t>((p00 >> shift) & 0xff) * w00 + static_cast<int32_t>((p01 >> shift) & 0xff) * w01 +
               static_cast<int32_t>((p10 >> shift) & 0xff) * w10 + static_cast<int32_t>((p11 >> shift) & 0xff) * w11;
    };
    if (p00 && p01 && p10 && p11) {
        // Four opaque neighbours: coverage is whole, and nothing of beneath is kept.
        d = Rgb{static_cast<uint8_t>((sum(0) + kOne / 2) >> 16), static_cast<uint8_t>((sum(8) + kOne / 2) >> 16),
                static_cast<uint8_t>((sum(16) + kOne / 2) >> 16)};
        return;
    }
    const int32_t coverage = (p00 ? w00 : 0) + (p01 ? w01 : 0) + (p10 ? w10 : 0) + (p11 ? w11 : 0);
    if (coverage < 128) return;
    d = Rgb{mix(d.r, coverage, sum(0)), mix(d.g, coverage, sum(8)), mix(d.b, coverage, sum(16))};
}

// The same sample over a pixel of a canvas with alpha that is partly or
// wholly see-through (alpha `a`): the pixel beneath counts by its own alpha,
// the colour kept is that of the sum, and the pixel becomes as opaque as the
// sample covers it, as the scaler draws paint over such a pixel.
void draw_sample_see_through(Rgb& d, uint8_t& a, const uint32_t* above, ptrdiff_t stride, int32_t wx, int32_t wy) {
    const uint32_t p[4] = {above[0] & kColour, above[1] & kColour, above[stride] & kColour, above[stride + 1] & kColour};
    const int32_t w11 = wx * wy, w01 = wx * 256 - w11, w10 = wy * 256 - w11;
    const int32_t weight[4] = {kOne - w01 - w10 - w11, w01, w10, w11};
    double paint[3] = {0, 0, 0}, cover = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) continue;
        const double w = weight[i] / static_cast<double>(kOne);
        for (int c = 0; c < 3; ++c) paint[c] += w * ((p[i] >> (8 * c)) & 0xff);
        cover += w;
    }
    if (cover * kOne < 128) return;
    const double under = (1.0 - cover) * (a / 255.0), total = std::min(1.0, cover + under);
    auto channel = [&](double sum, uint8_t beneath) {
        return static_cast<uint8_t>(std::clamp(std::lround((sum + under * beneath) / total), 0L, 255L));
    };
    d = {channel(paint[0], d.r), channel(paint[1], d.g), channel(paint[2], d.b)};
    a = static_cast<uint8_t>(std::clamp(std::lround(total * 255.0), 0L, 255L));
}

// A double below 2^31 either way cut toward zero, as static_cast<int32_t>
// cuts it. The cast sets the x87 unit's rounding mode for each conversion and
// back, which costs more than the rest of a needle's row; fistp rounds in the
// mode in force, whichever it is, to one of the two whole numbers around the
// value, and the comparisons pick the one toward zero.
inline int32_t truncated(double v) {
    int32_t n;
    asm("fistpl %0" : "=m"(n) : "t"(v) : "st");
    if (v >= 0) return n > v ? n - 1 : n;
    return n < v ? n + 1 : n;
}

// std::floor and std::ceil of a double below 2^31 either way, as whole
// numbers, without the library's change of rounding mode either.
inline int32_t floored(double v) {
    const int32_t t = truncated(v);
    return v < t ? t - 1 : t;
}
inline int32_t ceiled(double v) {
    const int32_t t = truncated(v);
    return v > t ? t + 1 : t;
}

// std::lround of a double below 2^30 either way, inline: the library call
// costs more than the rest of a needle's row. The value is rounded to a
// double first, as it would be passed to the call; every step after is exact.
inline int32_t nearest(double value) {
    volatile double stored = value;
    const double v = stored;
    const double a = std::fabs(v);
    const int32_t whole = truncated(a);
    const int32_t n = whole + (a - whole >= 0.5);
    return v < 0 ? -n : n;
}

}  // namespace

namespace {

// Where draw_needle's samples may draw, on the canvas: the bitmap's outline
// (Bitmap::outline), or the rectangle (-1, w) x (-1, h) of samples that read
// the bitmap at all. A picture offset (dx, dy) from `at` samples (u, v) =
// (dx*s - dy*c, dx*c + dy*s) from the pivot, so (dx, dy) = (u*s + v*c,
// v*s - u*c), which the mapping places on the canvas. In turn order, so that
// neighbours share an edge.
struct Outline {
    int    count = 0;
    double x[kMaxOutlineCorners], y[kMaxOutlineCorners];
};

void needle_outline(const Bitmap& image, Point at, Point pivot, double s, double c, const PixelMapping& m, Outline& o) {
    auto put = [&](double u, double v) {
        u -= pivot.x, v -= pivot.y;
        // Picture point p lands on canvas m.x + (p + 0.5) * scale - 0.5.
        o.x[o.count] = m.x + (at.x + u * s + v * c + 0.5) * m.scale_x - 0.5;
        o.y[o.count] = m.y + (at.y + v * s - u * c + 0.5) * m.scale_y - 0.5;
        ++o.count;
    };
    o.count = 0;
    if (!image.outline.empty()) {
        for (const OutlineCorner& corner : image.outline) put(corner.x, corner.y);
        return;
    }
    const double w = image.width, h = image.height;
    put(-1, -1), put(w, -1), put(w, h), put(-1, h);
}

// False for a direction that is not finite.
bool needle_outline(const Bitmap& image, Point at, Point pivot, double direction, const PixelMapping& m, Outline& o) {
    const auto [s, c] = sin_cos_degrees(direction);
    if (!std::isfinite(s) || !std::isfinite(c)) return false;
    needle_outline(image, at, pivot, s, c, m, o);
    return true;
}

}  // namespace

void draw_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction, Rect clip,
                 const PixelMapping& mapping) {
    // A table the module changed after install may give no direction at all.
    if (!std::isfinite(direction)) return;
    clip = intersect(clip, whole(canvas));
    if (clip.empty()) return;
    // Canvas pixel (x, y) samples the picture at (x * kx + ox, y * ky + oy):
    // its centre as the mapping places the picture. Bitmap +x runs along
    // (sin, -cos) of the direction, bitmap +y along (cos, sin): picture offset
    // (dx, dy) from `at` samples the bitmap at (pivot.x + dx*s - dy*c, pivot.y + dx*c + dy*s).
    // On the picture's own canvas kx = ky = 1 and ox = oy = 0 exactly.
    const auto [s, c] = sin_cos_degrees(direction);
    const double kx = 1.0 / mapping.scale_x, ky = 1.0 / mapping.scale_y;
    const double ox = (0.5 - mapping.x) * kx - 0.5, oy = (0.5 - mapping.y) * ky - 0.5;
    const double w = image.width, h = image.height;
    // The canvas rows that the turned outline spans, and one more each way:
    // a row outside is a whole pixel from every point where a sample can
    // draw, far more than the fixed-point steps below can drift.
    Outline outline;
    needle_outline(image, at, pivot, s, c, mapping, outline);
    const int y0 = std::max(clip.y0, floored(*std::min_element(outline.y, outline.y + outline.count)) - 1);
    const int y1 =
        std::min(clip.y1 - 1, ceiled(*std::max_element(outline.y, outline.y + outline.count)) + 1);

    // Along the row the sample moves in 16.16 fixed point: no float to
    // integer conversion per pixel, which is slow on x87.
    const double du = kx * s, dv = kx * c;  // bitmap steps per canvas pixel along a row
    const int32_t step_x = nearest(du * kOne), step_y = nearest(dv * kOne);
    const int32_t limit_x = image.width * kOne, limit_y = image.height * kOne;
    // Every sample within (-1, w) x (-1, h) reads its four neighbours from the
    // sampled pixels, black off the bitmap: `origin` is bitmap pixel (0, 0).
    std::vector<uint32_t> made;
    const std::vector<uint32_t>* sampled = &image.sampled;
    if (sampled->size() != static_cast<size_t>(image.width + 2) * static_cast<size_t>(image.height + 2)) {
        made = sampled_pixels(image);
        sampled = &made;
    }
    const ptrdiff_t stride = image.width + 2;
    const uint32_t* origin = sampled->data() + stride + 1;
    const double from_x = at.x - ox;
    for (int y = y0; y <= y1; ++y) {
        const double dy = y * ky + oy - at.y;
        const double bx0 = pivot.x - dy * c - from_x * s, by0 = pivot.y + dy * s - from_x * c;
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
        slab(bx0, du, w);
        slab(by0, dv, h);
        const int x0 = std::max(0, truncated(lo) - 1), x1 = std::min(canvas.width - 1, truncated(hi) + 1);
        if (x0 > x1) continue;
        const int32_t fx0 = nearest((bx0 + x0 * du) * kOne);
        const int32_t fy0 = nearest((by0 + x0 * dv) * kOne);
        // Pixel x0 + k samples the bitmap at (fx0 + k*step_x, fy0 + k*step_y).
        // Along the row the sample crosses the rectangle once, so the pixels
        // that sample within it make one run: found from both ends, then drawn.
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width + x0];
        uint8_t* alpha = canvas.alpha.empty() ? nullptr : &canvas.alpha[static_cast<size_t>(y) * canvas.width + x0];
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
        // Four black neighbours draw nothing: their upper left says so.
        for (int k = first; k <= last; ++k, fx += step_x, fy += step_y) {
            const uint32_t* above = origin + (fy >> 16) * stride + (fx >> 16);
            if (!(*above & kBlockPainted)) continue;
            if (alpha != nullptr && alpha[k] != 255)
                draw_sample_see_through(row[k], alpha[k], above, stride, (fx & 0xffff) >> 8, (fy & 0xffff) >> 8);
            else
                draw_sample(row[k], above, stride, (fx & 0xffff) >> 8, (fy & 0xffff) >> 8);
        }
    }
}

namespace {

// Two pixels more each way for the fixed-point steps along a row.
constexpr int kNeedleMargin = 2;

Rect around(double x_lo, double y_lo, double x_hi, double y_hi) {
    return {floored(x_lo) - kNeedleMargin, floored(y_lo) - kNeedleMargin,
            ceiled(x_hi) + kNeedleMargin + 1, ceiled(y_hi) + kNeedleMargin + 1};
}

}  // namespace

Rect needle_bounds(const Bitmap& image, Point at, Point pivot, double direction, const PixelMapping& mapping) {
    Outline o;
    if (!needle_outline(image, at, pivot, direction, mapping, o)) return kUnclipped;
    return around(*std::min_element(o.x, o.x + o.count), *std::min_element(o.y, o.y + o.count),
                  *std::max_element(o.x, o.x + o.count), *std::max_element(o.y, o.y + o.count));
}

void needle_bands(const Bitmap& image, Point at, Point pivot, double direction, int band, std::vector<Rect>& out,
                  const PixelMapping& mapping) {
    Outline o;
    const Rect bounds = needle_bounds(image, at, pivot, direction, mapping);
    if (band < 1 || !needle_outline(image, at, pivot, direction, mapping, o)) {
        out.push_back(bounds);
        return;
    }
    const double* x = o.x;
    const double* y = o.y;
    const int first = bounds.y0 >= 0 ? bounds.y0 / band * band : -((-bounds.y0 + band - 1) / band) * band;
    for (int top = first; top < bounds.y1; top += band) {
        // The turned outline within the rows of the band, with the margin.
        const double lo = top - kNeedleMargin - 1, hi = top + band + kNeedleMargin;
        double x_lo = 1e18, x_hi = -1e18;
        for (int k = 0; k < o.count; ++k) {
            const int next = (k + 1) % o.count;
            if (y[k] >= lo && y[k] <= hi) x_lo = std::min(x_lo, x[k]), x_hi = std::max(x_hi, x[k]);
            for (const double line : {lo, hi}) {
                if ((y[k] - line) * (y[next] - line) > 0 || y[k] == y[next]) continue;
                const double at_line = x[k] + (x[next] - x[k]) * (line - y[k]) / (y[next] - y[k]);
                x_lo = std::min(x_lo, at_line), x_hi = std::max(x_hi, at_line);
            }
        }
        if (x_lo > x_hi) continue;
        const Rect r = around(x_lo, 0, x_hi, 0);
        out.push_back(intersect(bounds, {r.x0, top, r.x1, top + band}));
    }
}

}  // namespace gh::render
