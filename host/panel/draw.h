// Drawing element bitmaps onto a gauge canvas.
#pragma once

#include "frame/records.h"
#include "host/panel/bitmap.h"
#include "host/panel/host.h"

namespace gh {

// Copies the bitmap with its top-left pixel at `at`, clipped to the canvas;
// with `black_transparent`, pure black pixels are left undrawn.
void draw_image(Canvas& canvas, const Bitmap& image, PixPoint at, bool black_transparent);

// Draws a needle bitmap (shaft pointing right) turned about its `pivot`,
// which lands on `at`, so that the shaft points along `direction` degrees
// clockwise from straight up. Sampled bilinearly with coverage: black is
// transparent and edges blend into what lies beneath.
void draw_needle(Canvas& canvas, const Bitmap& image, PixPoint at, PixPoint pivot, double direction);

}  // namespace gh
