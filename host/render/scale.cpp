// Scales a gauge's canvas onto the panel: the taps of each axis made once,
// and the panel pixels that a change of the gauge's pixels reaches.
#include "host/render/scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace gh::render {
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

// The whole-number weights of every destination index, from the running sum
// of its exact weights rounded, so that they sum to exactly kFixedOne; and
// how far they stray from the exact ones.
void fix_weights(AxisTaps& axis) {
    axis.fixed.reserve(axis.taps.size());
    for (size_t d = 0; d + 1 < axis.first.size(); ++d) {
        const int begin = axis.first[d], end = axis.first[d + 1];
        double sum = 0.0, error = 0.0;
        int32_t before = 0;
        for (int i = begin; i < end; ++i) {
            const Tap& t = axis.taps[static_cast<size_t>(i)];
            sum += t.weight;
            const int32_t upto = i + 1 == end ? kFixedOne : static_cast<int32_t>(std::lround(sum * kFixedOne));
            axis.fixed.push_back({t.index, upto - before});
            error += std::abs(static_cast<double>(upto - before) / kFixedOne - t.weight);
            before = upto;
        }
        axis.fixed_error = std::max(axis.fixed_error, error);
    }
}

// A pixel's paint and coverage summed in whole numbers: each 2-D weight is
// the product of two 12-bit ones, so a channel's sum fits 32 bits.
inline ScaledPixel fixed_pixel(const Canvas& image, const FixedTap* rows_begin, const FixedTap* rows_end,
                               const FixedTap* columns_begin, const FixedTap* columns_end) {
    uint32_t r = 0, g = 0, b = 0, cover = 0;
    for (const FixedTap* ty = rows_begin; ty != rows_end; ++ty) {
        const Rgb* src_row = &image.pixels[static_cast<size_t>(ty->index) * image.width];
        const uint32_t wy = static_cast<uint32_t>(ty->weight);
        for (const FixedTap* tx = columns_begin; tx != columns_end; ++tx) {
            const Rgb s = src_row[tx->index];
            if (s.is_black()) continue;
            const uint32_t w = wy * static_cast<uint32_t>(tx->weight);
            r += w * s.r, g += w * s.g, b += w * s.b, cover += w;
        }
    }
    ScaledPixel p;
    if (cover == 0) return p;
    constexpr uint32_t kOne2 = static_cast<uint32_t>(kFixedOne) * kFixedOne, kHalf = kOne2 / 2;
    p.paint = {static_cast<uint8_t>((r + kHalf) >> 24), static_cast<uint8_t>((g + kHalf) >> 24),
               static_cast<uint8_t>((b + kHalf) >> 24)};
    p.keep = static_cast<uint16_t>(std::min<uint32_t>(65535, (kOne2 - cover + 128) >> 8));
    return p;
}

// The same in doubles, for a scaling whose whole-number weights stray too far.
inline ScaledPixel exact_pixel(const Canvas& image, const Tap* rows_begin, const Tap* rows_end, const Tap* columns_begin,
                               const Tap* columns_end) {
    double r = 0, g = 0, b = 0, cover = 0;
    for (const Tap* ty = rows_begin; ty != rows_end; ++ty) {
        const Rgb* src_row = &image.pixels[static_cast<size_t>(ty->index) * image.width];
        for (const Tap* tx = columns_begin; tx != columns_end; ++tx) {
            const Rgb& s = src_row[tx->index];
            if (s.is_black()) continue;
            const double w = tx->weight * ty->weight;
            r += w * s.r, g += w * s.g, b += w * s.b, cover += w;
        }
    }
    ScaledPixel p;
    if (cover <= 0) return p;
    auto level = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    p.paint = {level(r), level(g), level(b)};
    p.keep = static_cast<uint16_t>(std::clamp(std::max(0.0, 1.0 - cover) * 65536.0 + 0.5, 0.0, 65535.0));
    return p;
}

// A scaled pixel drawn over `d`: paint + keep * d, each channel rounded.
inline void put(Rgb& d, Rgb paint, uint32_t keep) {
    if (keep == 0) {
        d = paint;
        return;
    }
    if (keep == 65535 && paint.is_black()) return;  // nothing drawn: d stays, as the sum below leaves it
    auto channel = [keep](uint8_t p, uint8_t under) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, p + ((keep * under + 32768) >> 16)));
    };
    d = {channel(paint.r, d.r), channel(paint.g, d.g), channel(paint.b, d.b)};
}
inline void put(Rgb& d, const ScaledPixel& p) { put(d, p.paint, p.keep); }

// Calls pixel(dx, dy, out) for every destination pixel of `area` (relative
// to the drawn corner), row by row, with the scaled pixel it makes.
template <typename Out>
void for_each_scaled(const Canvas& image, const Scaling& scaling, Rect area, Out&& out) {
    if (scaling.identity) {
        for (int dy = area.y0; dy < area.y1; ++dy) {
            const Rgb* src = &image.pixels[static_cast<size_t>(dy) * image.width];
            for (int dx = area.x0; dx < area.x1; ++dx) {
                ScaledPixel p;
                if (!src[dx].is_black()) p = {src[dx], 0};
                out(dx, dy, p);
            }
        }
        return;
    }
    for (int dy = area.y0; dy < area.y1; ++dy) {
        const size_t row = static_cast<size_t>(dy);
        if (scaling.fixed) {
            const FixedTap* rows_begin = scaling.rows.fixed.data() + scaling.rows.first[row];
            const FixedTap* rows_end = scaling.rows.fixed.data() + scaling.rows.first[row + 1];
            for (int dx = area.x0; dx < area.x1; ++dx) {
                const size_t column = static_cast<size_t>(dx);
                out(dx, dy, fixed_pixel(image, rows_begin, rows_end, scaling.columns.fixed.data() + scaling.columns.first[column],
                                        scaling.columns.fixed.data() + scaling.columns.first[column + 1]));
            }
        } else {
            const Tap* rows_begin = scaling.rows.taps.data() + scaling.rows.first[row];
            const Tap* rows_end = scaling.rows.taps.data() + scaling.rows.first[row + 1];
            for (int dx = area.x0; dx < area.x1; ++dx) {
                const size_t column = static_cast<size_t>(dx);
                out(dx, dy, exact_pixel(image, rows_begin, rows_end, scaling.columns.taps.data() + scaling.columns.first[column],
                                        scaling.columns.taps.data() + scaling.columns.first[column + 1]));
            }
        }
    }
}

bool fits(const Canvas& image, const Scaling& scaling) {
    return scaling.width > 0 && image.width == scaling.source_width && image.height == scaling.source_height;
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

// Destination pixel (dx, dy) drawn over a canvas pixel `d` that is partly or
// wholly see-through (alpha `a`): its taps summed exactly, since the paint's
// colour is divided by how much of the pixel ends up drawn, which would
// magnify the whole-number sums' rounding.
void draw_over_see_through(Rgb& d, uint8_t& a, const Canvas& image, const Scaling& scaling, int dx, int dy) {
    const Tap* rows_begin = scaling.rows.taps.data() + scaling.rows.first[static_cast<size_t>(dy)];
    const Tap* rows_end = scaling.rows.taps.data() + scaling.rows.first[static_cast<size_t>(dy) + 1];
    const Tap* columns_begin = scaling.columns.taps.data() + scaling.columns.first[static_cast<size_t>(dx)];
    const Tap* columns_end = scaling.columns.taps.data() + scaling.columns.first[static_cast<size_t>(dx) + 1];
    long double r = 0, g = 0, b = 0, cover = 0;
    for (const Tap* ty = rows_begin; ty != rows_end; ++ty) {
        const Rgb* src_row = &image.pixels[static_cast<size_t>(ty->index) * image.width];
        for (const Tap* tx = columns_begin; tx != columns_end; ++tx) {
            const Rgb& s = src_row[tx->index];
            if (s.is_black()) continue;
            const long double w = static_cast<long double>(tx->weight) * ty->weight;
            r += w * s.r, g += w * s.g, b += w * s.b, cover += w;
        }
    }
    if (cover <= 0) return;
    over_see_through(d, a, r, g, b, cover, std::max(0.0L, 1.0L - cover));
}

}  // namespace

Scaling make_scaling(int source_width, int source_height, int width, int height) {
    Scaling s;
    if (source_width <= 0 || source_height <= 0 || width <= 0 || height <= 0) return s;
    s.source_width = source_width, s.source_height = source_height, s.width = width, s.height = height;
    s.columns = axis_taps(source_width, width);
    s.rows = axis_taps(source_height, height);
    fix_weights(s.columns);
    fix_weights(s.rows);
    s.identity = source_width == width && source_height == height;
    // A channel strays from the exact sum by at most 255 times the weights'
    // error, and rounding the paint and the share of beneath adds a level:
    // under 3/8 of a level more keeps every pixel within one of the exact one.
    s.fixed = 255.0 * (s.columns.fixed_error + s.rows.fixed_error) < 0.375;
    return s;
}

Rect scaled_footprint(const Scaling& scaling, Rect source) {
    const auto [x0, x1] = axis_footprint(scaling.columns, source.x0, source.x1);
    const auto [y0, y1] = axis_footprint(scaling.rows, source.y0, source.y1);
    return {x0, y0, x1, y1};
}

ScaledPixel scaled_pixel(const Canvas& image, const Scaling& scaling, int dx, int dy) {
    ScaledPixel p;
    if (!fits(image, scaling) || dx < 0 || dy < 0 || dx >= scaling.width || dy >= scaling.height) return p;
    for_each_scaled(image, scaling, {dx, dy, dx + 1, dy + 1}, [&](int, int, const ScaledPixel& made) { p = made; });
    return p;
}

void rescale(ScaledLayer& layer, const Canvas& image, const Scaling& scaling, Rect area) {
    if (!fits(image, scaling)) {
        layer = {};
        return;
    }
    if (layer.width != scaling.width || layer.height != scaling.height) {
        layer.width = scaling.width, layer.height = scaling.height;
        const size_t count = static_cast<size_t>(layer.width) * layer.height;
        layer.paint.assign(count, Rgb{});
        layer.keep.assign(count, 65535);
        layer.opaque.assign(static_cast<size_t>(layer.height), {0, 0});
        area = {0, 0, layer.width, layer.height};
    }
    area = intersect(area, {0, 0, layer.width, layer.height});
    if (area.empty()) return;
    const size_t width = static_cast<size_t>(layer.width);
    for_each_scaled(image, scaling, area, [&](int dx, int dy, const ScaledPixel& p) {
        const size_t at = static_cast<size_t>(dy) * width + dx;
        layer.paint[at] = p.paint, layer.keep[at] = p.keep;
    });
    for (int dy = area.y0; dy < area.y1; ++dy) {
        const uint16_t* keep = &layer.keep[static_cast<size_t>(dy) * width];
        std::pair<int, int> longest{0, 0};
        for (int x = 0; x < layer.width;) {
            if (keep[x] != 0) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < layer.width && keep[x] == 0) ++x;
            if (x - begin > longest.second - longest.first) longest = {begin, x};
        }
        layer.opaque[static_cast<size_t>(dy)] = longest;
    }
}

void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, const Scaling& scaling, Rect clip) {
    if (!fits(image, scaling)) return;
    const Rect area = intersect(intersect(clip, whole(canvas)), {x, y, x + scaling.width, y + scaling.height});
    if (area.empty()) return;
    if (scaling.identity) {
        // One tap of weight 1: the source pixel itself, black letting what lies beneath show.
        for (int py = area.y0; py < area.y1; ++py) {
            const Rgb* src = &image.pixels[static_cast<size_t>(py - y) * image.width + (area.x0 - x)];
            Rgb* dst = &canvas.pixels[static_cast<size_t>(py) * canvas.width + area.x0];
            if (canvas.alpha.empty()) {
                for (int i = 0, n = area.x1 - area.x0; i < n; ++i)
                    if (!src[i].is_black()) dst[i] = src[i];
                continue;
            }
            uint8_t* alpha = &canvas.alpha[static_cast<size_t>(py) * canvas.width + area.x0];
            for (int i = 0, n = area.x1 - area.x0; i < n; ++i)
                if (!src[i].is_black()) dst[i] = src[i], alpha[i] = 255;
        }
        return;
    }
    Rgb* pixels = canvas.pixels.data();
    const size_t width = static_cast<size_t>(canvas.width);
    if (canvas.alpha.empty()) {
        for_each_scaled(image, scaling, offset(area, -x, -y), [&](int dx, int dy, const ScaledPixel& p) {
            put(pixels[static_cast<size_t>(dy + y) * width + (dx + x)], p);
        });
        return;
    }
    // With alpha: see-through pixels beneath take the paint's alpha.
    uint8_t* alpha = canvas.alpha.data();
    for_each_scaled(image, scaling, offset(area, -x, -y), [&](int dx, int dy, const ScaledPixel& p) {
        const size_t at = static_cast<size_t>(dy + y) * width + (dx + x);
        if (p.keep == 0) pixels[at] = p.paint, alpha[at] = 255;
        else if (alpha[at] == 255) put(pixels[at], p);
        else draw_over_see_through(pixels[at], alpha[at], image, scaling, dx, dy);
    });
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

void draw_layer(Canvas& canvas, const ScaledLayer& layer, const Canvas& image, const Scaling& scaling, int x, int y,
                Rect clip) {
    const Rect area = intersect(intersect(clip, whole(canvas)), {x, y, x + layer.width, y + layer.height});
    if (area.empty() || layer.empty()) return;
    const bool see_through = !canvas.alpha.empty() && fits(image, scaling) && layer.width == scaling.width &&
                             layer.height == scaling.height && !scaling.identity;
    for (int py = area.y0; py < area.y1; ++py) {
        const size_t from = static_cast<size_t>(py - y) * layer.width;  // + (px - x): the layer's pixel under px
        const Rgb* paint = &layer.paint[from];
        const uint16_t* keep = &layer.keep[from];
        const size_t row = static_cast<size_t>(py) * canvas.width;
        Rgb* dst = &canvas.pixels[row];
        uint8_t* alpha = canvas.alpha.empty() ? nullptr : &canvas.alpha[row];
        auto one = [&](int px) {
            const int i = px - x;
            if (keep[i] == 0) {
                dst[px] = paint[i];
                if (alpha) alpha[px] = 255;
            } else if (alpha == nullptr || alpha[px] == 255) {
                put(dst[px], paint[i], keep[i]);
            } else if (see_through) {
                draw_over_see_through(dst[px], alpha[px], image, scaling, px - x, py - y);
            }
        };
        // The row's longest opaque run copied whole, the pixels either side one by one.
        const auto [begin, end] = layer.opaque[static_cast<size_t>(py - y)];
        const int lo = std::clamp(x + begin, area.x0, area.x1), hi = std::clamp(x + end, lo, area.x1);
        for (int px = area.x0; px < lo; ++px) one(px);
        std::copy(paint + (lo - x), paint + (hi - x), dst + lo);
        if (alpha) std::fill(alpha + lo, alpha + hi, 255);
        for (int px = hi; px < area.x1; ++px) one(px);
    }
}

}  // namespace gh::render
