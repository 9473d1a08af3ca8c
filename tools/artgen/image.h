// Plain RGB pictures as the generator hands them from drawing to quantising.
#pragma once

#include <cstdint>
#include <vector>

namespace artgen {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    bool is_black() const { return r == 0 && g == 0 && b == 0; }
};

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
