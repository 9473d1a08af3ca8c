// The picture a gauge or a panel is drawn into.
#pragma once

#include <vector>

#include "host/render/bitmap.h"

namespace gh {

// Pixels, top row first.
struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace gh
