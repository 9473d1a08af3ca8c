// Drawing one canvas onto another at another size.
#pragma once

#include "host/render/canvas.h"

namespace gh {

// Draws `image` onto `canvas` with its top-left corner at (x, y), resampled
// to width x height: area-averaged when shrinking, bilinear when growing.
// Pure black source pixels are transparent, and edges blend with what lies
// beneath.
void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, int width, int height);

}  // namespace gh
