// Drawing element bitmaps onto a gauge canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/bitmap.h"
#include "host/render/canvas.h"

namespace gh::render {

// Copies the bitmap with its top-left pixel at `at`, clipped to the canvas
// and to `clip`; with `black_transparent`, pure black pixels are left undrawn.
void draw_image(Canvas& canvas, const Bitmap& image, Point at, bool black_transparent, Rect clip = kUnclipped);

// Where the pixels of a picture drawn at its own size land on the canvas:
// its corner at (x, y) and each pixel scale_x by scale_y canvas pixels, the
// centres of its pixels on the centres of theirs, as the scaler maps them.
// The default is the picture's own canvas.
struct PixelMapping {
    int    x = 0, y = 0;
    double scale_x = 1.0, scale_y = 1.0;
};

// Draws a needle bitmap (shaft pointing right) turned about its `pivot`,
// which lands on `at`, so that the shaft points along `direction` degrees
// clockwise from straight up. Sampled bilinearly with coverage: black is
// transparent and edges blend into what lies beneath; on a canvas with
// alpha, a see-through pixel becomes as opaque as the needle covers it. `at`
// is a pixel of the picture the needle belongs to, which `mapping` places on
// the canvas: each canvas pixel samples the bitmap where its centre falls on
// that picture, so a needle drawn at a panel's size is turned and scaled in
// one. Only pixels inside `clip` are written, each exactly as an unclipped
// draw would write it.
void draw_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction,
                 Rect clip = kUnclipped, const PixelMapping& mapping = {});

// Every canvas pixel draw_needle may write for these arguments, or more:
// around the bitmap's outline (Bitmap::outline) turned and placed, or its
// whole rectangle when it has none.
Rect needle_bounds(const Bitmap& image, Point at, Point pivot, double direction, const PixelMapping& mapping = {});
// The same pixels closer: a rectangle for each band of `band` canvas rows
// (the bands starting at multiples of `band`) that needle_bounds reaches,
// around the turned outline within them, added to `out`.
void needle_bands(const Bitmap& image, Point at, Point pivot, double direction, int band,
                  std::vector<Rect>& out, const PixelMapping& mapping = {});

}  // namespace gh::render
