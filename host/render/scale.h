// Drawing one canvas onto another at another size.
#pragma once

#include <vector>

#include "host/render/canvas.h"

namespace gh {

// One resampling tap: a source index and its weight.
struct Tap {
    int    index;
    double weight;
};

// The taps of every destination index along one axis: those of index d are
// taps[first[d]] up to taps[first[d + 1]]; `reach[s]` is the lowest and
// highest destination index that source index s feeds.
struct AxisTaps {
    std::vector<int> first;
    std::vector<Tap> taps;
    std::vector<std::pair<int, int>> reach;
};

// How a source of one size maps onto a destination of another: area-averaged
// when shrinking, bilinear when growing.
struct Scaling {
    int      source_width = 0, source_height = 0, width = 0, height = 0;
    AxisTaps columns, rows;
    bool     identity = false;  // same size both ways: every pixel one tap of weight 1
};
Scaling make_scaling(int source_width, int source_height, int width, int height);

// Draws `image` onto `canvas` with its top-left corner at (x, y), resampled
// as `scaling` says, writing only pixels inside `clip`. Pure black source
// pixels are transparent, and edges blend with what lies beneath. On a
// canvas with alpha, paint over a see-through pixel makes it as opaque as
// the paint covers it.
void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, const Scaling& scaling, Rect clip = kUnclipped);
// The same, resampled to width x height.
void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, int width, int height);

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

}  // namespace gh
