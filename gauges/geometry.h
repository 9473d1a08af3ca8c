// Whole-pixel geometry of an instrument, in the form each gauge folder's
// geometry.h gives it: plain constants that the module's records (built for
// Windows), its art recipe (built for the build machine) and the tests all
// read, so a pivot or a lamp box is written once. Depends on nothing.
#pragma once

namespace geometry {

// A pixel of a bitmap or a gauge, (0, 0) the top left one.
struct Pixel {
    int x, y;
};

struct Size {
    int width, height;
};

// The `width` x `height` pixels from (x, y).
struct Box {
    int x, y, width, height;
    constexpr int right() const { return x + width - 1; }   // the last column inside
    constexpr int bottom() const { return y + height - 1; }  // the last row inside
};

}  // namespace geometry
