// Reduces a picture to a 256-entry palette, deterministically: the form of
// every bitmap a module stores. The art generator draws the modules' bitmaps
// through it, and gaugehost converts a repainted picture through it, so both
// keep the rules the host relies on.
#pragma once

#include <span>

#include "host/render/bitmap.h"

namespace gh::render {

// Entry 0 is pure black and only pure black pixels map to it: a pixel that
// is not pure black never becomes see-through. Every colour in `exact` gets
// an entry of its own, so pixels of that colour keep it exactly; the other
// entries come from a median cut of the remaining colours, and each pixel
// takes its nearest entry. A picture of at most 255 colours besides black
// keeps every pixel exactly.
IndexedImage quantise(int width, int height, std::span<const Rgb> pixels, std::span<const Rgb> exact);

}  // namespace gh::render
