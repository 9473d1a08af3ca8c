// Plain RGB pictures as the generator hands them from drawing to quantising.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/bitmap.h"

namespace artgen {

// The host's own colour, so that the generator's pictures go through the
// host's quantiser as they are.
using gh::render::Rgb;

// The colour the host leaves undrawn in icons and needles; nowhere else.
inline constexpr Rgb transparent_black{0, 0, 0};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row 0 is the top row

    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    Rgb& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace artgen
