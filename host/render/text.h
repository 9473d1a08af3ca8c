// The tiny text that labels contact sheet frames and panel placeholders.
#pragma once

#include <string_view>

#include "host/render/canvas.h"

namespace gh::render {

// Draws ASCII text with its top-left corner at (x, y), each font pixel a
// scale x scale block, clipped to the canvas and to `clip`.
void draw_text(Canvas& canvas, int x, int y, std::string_view text, Rgb colour, int scale, Rect clip = kUnclipped);
// Width and height in canvas pixels that draw_text covers.
int text_width(std::string_view text, int scale);
int text_height(int scale);

}  // namespace gh::render
