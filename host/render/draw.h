// Drawing element bitmaps onto a gauge canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/bitmap.h"
#include "host/render/canvas.h"

namespace gh {

// Copies the bitmap with its top-left pixel at `at`, clipped to the canvas
// and to `clip`; with `black_transparent`, pure black pixels are left undrawn.
void draw_image(Canvas& canvas, const Bitmap& image, Point at, bool black_transparent, Rect clip = kUnclipped);

// Draws a needle bitmap (shaft pointing right) turned about its `pivot`,
// which lands on `at`, so that the shaft points along `direction` degrees
// clockwise from straight up. Sampled bilinearly with coverage: black is
// transparent and edges blend into what lies beneath. Only pixels inside
// `clip` are written, each exactly as an unclipped draw would write it.
void draw_needle(Canvas& canvas, const Bitmap& image, Point at, Point pivot, double direction,
                 Rect clip = kUnclipped);

// Every canvas pixel draw_needle may write for these arguments, or more.
Rect needle_bounds(const Bitmap& image, Point at, Point pivot, double direction);
// The same pixels closer: a rectangle for each `band` rows of needle_bounds
// around the turned bitmap within them, added to `out`.
void needle_bands(const Bitmap& image, Point at, Point pivot, double direction, int band,
                  std::vector<Rect>& out);

}  // namespace gh
