// Drawing one canvas onto another at another size.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/canvas.h"

namespace gh::render {

// One resampling tap: a source index and its weight.
struct Tap {
    int    index;
    double weight;
};

// The same tap in whole numbers: the weight in 1/4096, so that the weights
// of one destination index sum to exactly 4096.
struct FixedTap {
    int32_t index;
    int32_t weight;
};
inline constexpr int32_t kFixedOne = 4096;

// The taps of every destination index along one axis: those of index d are
// taps[first[d]] up to taps[first[d + 1]], and fixed[] the same in whole
// numbers; `reach[s]` is the lowest and highest destination index that
// source index s feeds.
struct AxisTaps {
    std::vector<int> first;
    std::vector<Tap> taps;
    std::vector<FixedTap> fixed;
    std::vector<std::pair<int, int>> reach;
    // The most by which the whole-number weights of one destination index
    // differ from the exact ones, summed over its taps.
    double fixed_error = 0.0;
};

// How a source of one size maps onto a destination of another: area-averaged
// when shrinking, bilinear when growing.
struct Scaling {
    int      source_width = 0, source_height = 0, width = 0, height = 0;
    AxisTaps columns, rows;
    bool     identity = false;  // same size both ways: every pixel one tap of weight 1
    // Whether the whole-number weights keep every pixel within one level of
    // the exact weights' sum: true unless a destination pixel sums so many
    // taps that their rounding could add up (a shrink to about an eighth or
    // less), which is then summed in doubles.
    bool     fixed = false;
};
Scaling make_scaling(int source_width, int source_height, int width, int height);

// One destination pixel of a scaled picture before it meets what lies
// beneath: its paint, the source pixels' colours summed by their weights,
// pure black counting as no paint at all, and `keep`, the share of the pixel
// beneath that shows through, in 1/65536 (0: opaque; 65535: nothing drawn).
// Drawn over a pixel u, each channel becomes paint + keep * u, rounded; an
// opaque one (keep 0) is its paint, opaque, whatever lies beneath.
struct ScaledPixel {
    Rgb      paint;
    uint16_t keep = 65535;
};

// The scaled pixel at destination (dx, dy), relative to the drawn corner.
ScaledPixel scaled_pixel(const Canvas& image, const Scaling& scaling, int dx, int dy);

// A scaled picture kept for drawing again: scaling.width x scaling.height
// scaled pixels, row by row, their paint and keep apart, and in each row the
// longest run of opaque ones (keep 0), [begin, end), which is copied whole.
struct ScaledLayer {
    int width = 0, height = 0;
    std::vector<Rgb> paint;
    std::vector<uint16_t> keep;
    std::vector<std::pair<int, int>> opaque;
    bool empty() const { return paint.empty(); }
};
// Makes every pixel of `layer` inside `area` (destination pixels relative to
// the drawn corner) from `image` again; the whole layer when its size is not
// the scaling's.
void rescale(ScaledLayer& layer, const Canvas& image, const Scaling& scaling, Rect area);

// Draws `image` onto `canvas` with its top-left corner at (x, y), resampled
// as `scaling` says, writing only pixels inside `clip`. Pure black source
// pixels are transparent, and edges blend with what lies beneath. Every
// pixel is its scaled_pixel() drawn over the canvas pixel, as draw_layer
// draws it. On a canvas with alpha, paint over a see-through pixel makes it
// as opaque as the paint covers it; such a pixel is summed from the exact
// weights, since its colour is the paint divided by its coverage.
void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, const Scaling& scaling, Rect clip = kUnclipped);
// The same, resampled to width x height.
void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, int width, int height);
// The kept layer drawn with its top-left corner at (x, y), inside `clip`:
// the very pixels draw_scaled draws from `image`, the picture it was made
// from by `scaling`, which it reads only where a canvas with alpha is
// see-through.
void draw_layer(Canvas& canvas, const ScaledLayer& layer, const Canvas& image, const Scaling& scaling, int x, int y,
                Rect clip = kUnclipped);

// `image` resampled to width x height as a picture with alpha, the way a
// panel window's background is drawn: a pure black source pixel is
// see-through (alpha 0) and every other one opaque; a destination pixel's
// alpha is the weighted alpha of its taps, and its colour the weighted
// colour of its opaque taps. Pure black pixels come out see-through, with no
// colour of their own.
Canvas scale_with_alpha(const Bitmap& image, int width, int height);

// The destination pixels (relative to the drawn corner) that any source pixel
// of `source` feeds: what must be drawn again when those source pixels change.
Rect scaled_footprint(const Scaling& scaling, Rect source);

}  // namespace gh::render
