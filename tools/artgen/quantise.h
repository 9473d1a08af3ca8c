// Reduces a picture to a 256-entry palette, deterministically.
#pragma once

#include <array>
#include <span>

#include "tools/artgen/image.h"

namespace artgen {

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};  // unused entries stay black
    std::vector<uint8_t> indices;    // row 0 is the top row
};

// Entry 0 is pure black and only pure black pixels map to it. Every colour
// in `exact` gets an entry of its own, so pixels of that colour keep it
// exactly; the other entries come from a median cut of the remaining colours.
IndexedImage quantise(const Image& image, std::span<const Rgb> exact);

}  // namespace artgen
