// Scales a gauge's canvas onto the panel: the taps of each axis made once,
// and the panel pixels that a change of the gauge's pixels reaches.
#include "host/render/scale.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gh {
namespace {

// The taps of every destination index along one axis: box coverage when
// shrinking, so that every source pixel counts; linear between the two
// nearest source pixels when growing.
AxisTaps axis_taps(int source, int destination) {
    AxisTaps axis;
    axis.first.reserve(static_cast<size_t>(destination) + 1);
    axis.reach.assign(static_cast<size_t>(std::max(source, 0)), {INT_MAX, INT_MIN});
    const double step = static_cast<double>(source) / destination;  // source pixels per destination pixel
    auto add = [&](int d, int s, double weight) {
        axis.taps.push_back({s, weight});
        auto& [lo, hi] = axis.reach[static_cast<size_t>(s)];
        lo = std::min(lo, d), hi = std::max(hi, d);
    };
    for (int d = 0; d < destination; ++d) {
        axis.first.push_back(static_cast<int>(axis.taps.size()));
        if (step > 1.0) {
            const double from = d * step, to = (d + 1) * step;
            for (int s = static_cast<int>(std::floor(from)); s < std::min(source, static_cast<int>(std::ceil(to))); ++s) {
                const double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
                if (cover > 0) add(d, s, cover / step);
            }
        } else {
            const double centre = std::clamp((d + 0.5) * step - 0.5, 0.0, static_cast<double>(source - 1));
            const int s0 = static_cast<int>(std::floor(centre));
            const double f = centre - s0;
            add(d, s0, 1.0 - f);
            if (f > 0 && s0 + 1 < source) add(d, s0 + 1, f);
        }
    }
    axis.first.push_back(static_cast<int>(axis.taps.size()));
    return axis;
}

// The destination range [lo, hi) that source indices [from, to) feed.
std::pair<int, int> axis_footprint(const AxisTaps& axis, int from, int to) {
    int lo = INT_MAX, hi = INT_MIN;
    from = std::max(from, 0);
    to = std::min(to, static_cast<int>(axis.reach.size()));
    for (int s = from; s < to; ++s) {
        lo = std::min(lo, axis.reach[static_cast<size_t>(s)].first);
        hi = std::max(hi, axis.reach[static_cast<size_t>(s)].second);
    }
    return lo > hi ? std::pair{0, 0} : std::pair{lo, hi + 1};
}

// Every channel value as a float, which holds it exactly: the x87 unit
// multiplies by it straight from memory, where a byte would first be widened
// and stored to be loaded as an integer. The product is the same.
constexpr auto kChannel = [] {
    std::array<float, 256> values{};
    for (int v = 0; v < 256; ++v) values[static_cast<size_t>(v)] = static_cast<float>(v);
    return values;
}();

// std::lround of a channel's paint plus what is kept of the pixel beneath,
// the sum rounded to a double as the library call would be passed it, and
// clamped to 0..255. Inline and from the double's upper word, since the call
// and the x87 unit's conversions cost more than the rest of a pixel.
inline __attribute__((always_inline)) uint8_t mix(long double paint, long double keep, uint8_t under) {
    const double v = static_cast<double>(paint + keep * kChannel[under]);
    int32_t high;  // sign, exponent and the top 20 bits of the mantissa
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + 4, sizeof high);
    if (high < 0x3FE00000) return 0;     // below 0.5, or negative
    if (high >= 0x406FD000) return 255;  // 254.5 or more
    // v is the 53-bit mantissa times 2^-shift, shift from 45 to 53: the low
    // word lies wholly below the half that decides the rounding.
    const int shift = 52 - ((high >> 20) - 1023);
    const uint32_t mantissa = (static_cast<uint32_t>(high) & 0xFFFFF) | 0x100000;
    return static_cast<uint8_t>((mantissa + (1u << (shift - 33))) >> (shift - 32));  // halves away from zero
}

// Paint of coverage `cover` (its channels premultiplied by it) over a pixel
// that is partly or wholly see-through: the pixel beneath counts by its own
// alpha, and the colour kept is that of the sum, not multiplied by alpha.
void over_see_through(Rgb& d, uint8_t& a, long double r, long double g, long double b, long double cover,
                      long double keep) {
    const long double under = keep * (a / 255.0L);
    const long double total = std::min(1.0L, cover + under);
    const auto channel = [&](long double paint, uint8_t beneath) {
        return static_cast<uint8_t>(std::clamp(std::lround((paint + under * beneath) / total), 0L, 255L));
    };
    d = {channel(r, d.r), channel(g, d.g), channel(b, d.b)};
    a = static_cast<uint8_t>(std::clamp(std::lround(total * 255.0L), 0L, 255L));
}

// The scaled path of draw_scaled over `area`, with or without the canvas's alpha.
template <bool kAlpha>
void draw_area(Canvas& canvas, const Canvas& image, int x, int y, const Scaling& scaling, Rect area) {
    const Tap* column_taps = scaling.columns.taps.data();
    const Tap* row_taps = scaling.rows.taps.data();
    for (int py = area.y0; py < area.y1; ++py) {
        const int dy = py - y;
        const Tap* rows_begin = row_taps + scaling.rows.first[static_cast<size_t>(dy)];
        const Tap* rows_end = row_taps + scaling.rows.first[static_cast<size_t>(dy) + 1];
        Rgb* dst_row = &canvas.pixels[static_cast<size_t>(py) * canvas.width];
        for (int px = area.x0; px < area.x1; ++px) {
            const int dx = px - x;
            const Tap* columns_begin = column_taps + scaling.columns.first[static_cast<size_t>(dx)];
            const Tap* columns_end = column_taps + scaling.columns.first[static_cast<size_t>(dx) + 1];
            // Premultiplied by coverage: pure black counts as no paint at all.
            // Summed in the x87 unit's own precision; red and the share of
            // beneath that its channel keeps are used so, green and blue and
            // their share as doubles: the pictures are those of the long-used
            // scaler, whose rounding of each channel was a library call.
            long double r = 0, g = 0, b = 0, cover = 0;
            for (const Tap* ty = rows_begin; ty != rows_end; ++ty) {
                const Rgb* src_row = &image.pixels[static_cast<size_t>(ty->index) * image.width];
                for (const Tap* tx = columns_begin; tx != columns_end; ++tx) {
                    const Rgb& s = src_row[tx->index];
                    if (s.is_black()) continue;
                    const long double w = static_cast<long double>(tx->weight) * ty->weight;
                    r += w * kChannel[s.r];
                    g += w * kChannel[s.g];
                    b += w * kChannel[s.b];
                    cover += w;
                }
            }
            if (cover <= 0) continue;
            Rgb& d = dst_row[px];
            const long double keep = std::max(0.0L, 1.0L - cover);
            if constexpr (kAlpha) {
                uint8_t& a = canvas.alpha[static_cast<size_t>(py) * canvas.width + px];
                if (a != 255) {
                    over_see_through(d, a, r, g, b, cover, keep);
                    continue;
                }
            }
            volatile double keep_double = static_cast<double>(keep), green = static_cast<double>(g),
                            blue = static_cast<double>(b);
            d = {mix(r, keep, d.r), mix(green, keep_double, d.g), mix(blue, keep_double, d.b)};
        }
    }
}

}  // namespace

Scaling make_scaling(int source_width, int source_height, int width, int height) {
    Scaling s;
    if (source_width <= 0 || source_height <= 0 || width <= 0 || height <= 0) return s;
    s.source_width = source_width, s.source_height = source_height, s.width = width, s.height = height;
    s.columns = axis_taps(source_width, width);
    s.rows = axis_taps(source_height, height);
    s.identity = source_width == width && source_height == height;
    return s;
}

Rect scaled_footprint(const Scaling& scaling, Rect source) {
    const auto [x0, x1] = axis_footprint(scaling.columns, source.x0, source.x1);
    const auto [y0, y1] = axis_footprint(scaling.rows, source.y0, source.y1);
    return {x0, y0, x1, y1};
}

void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, const Scaling& scaling, Rect clip) {
    if (scaling.width <= 0 || image.width != scaling.source_width || image.height != scaling.source_height) return;
    const Rect area = intersect(intersect(clip, whole(canvas)), {x, y, x + scaling.width, y + scaling.height});
    if (area.empty()) return;
    if (scaling.identity) {
        // One tap of weight 1: the source pixel itself, black letting what lies beneath show.
        for (int py = area.y0; py < area.y1; ++py) {
            const Rgb* src = &image.pixels[static_cast<size_t>(py - y) * image.width];
            Rgb* dst = &canvas.pixels[static_cast<size_t>(py) * canvas.width];
            for (int px = area.x0; px < area.x1; ++px)
                if (!src[px - x].is_black()) dst[px] = src[px - x];
            if (!canvas.alpha.empty()) {
                uint8_t* alpha = &canvas.alpha[static_cast<size_t>(py) * canvas.width];
                for (int px = area.x0; px < area.x1; ++px)
                    if (!src[px - x].is_black()) alpha[px] = 255;
            }
        }
        return;
    }
    // Without alpha, as the scaler always drew; with it, see-through pixels beneath take the paint's alpha.
    if (canvas.alpha.empty()) draw_area<false>(canvas, image, x, y, scaling, area);
    else draw_area<true>(canvas, image, x, y, scaling, area);
}

Canvas scale_with_alpha(const Bitmap& image, int width, int height) {
    Canvas out;
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height)
        return out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, Rgb{});
    out.alpha.assign(out.pixels.size(), 0);
    const Scaling s = make_scaling(image.width, image.height, width, height);
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx) {
            double r = 0, g = 0, b = 0, opaque = 0, all = 0;
            for (int ty = s.rows.first[static_cast<size_t>(dy)]; ty < s.rows.first[static_cast<size_t>(dy) + 1]; ++ty)
                for (int tx = s.columns.first[static_cast<size_t>(dx)]; tx < s.columns.first[static_cast<size_t>(dx) + 1];
                     ++tx) {
                    const Tap& row = s.rows.taps[static_cast<size_t>(ty)];
                    const Tap& column = s.columns.taps[static_cast<size_t>(tx)];
                    const double w = row.weight * column.weight;
                    const Rgb& p = image.at(column.index, row.index);
                    all += w;
                    if (p.is_black()) continue;
                    r += w * p.r, g += w * p.g, b += w * p.b, opaque += w;
                }
            const size_t at = static_cast<size_t>(dy) * width + dx;
            const long a = all > 0 ? std::lround(255.0 * opaque / all) : 0;
            if (a <= 0) continue;
            const auto channel = [&](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v / opaque), 0L, 255L)); };
            out.pixels[at] = {channel(r), channel(g), channel(b)};
            out.alpha[at] = static_cast<uint8_t>(std::min(a, 255L));
        }
    return out;
}

void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, int width, int height) {
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return;
    draw_scaled(canvas, image, x, y, make_scaling(image.width, image.height, width, height));
}

}  // namespace gh
