// The picture a gauge or a panel is drawn into.
#pragma once

#include <algorithm>
#include <vector>

#include "host/render/bitmap.h"

namespace gh {

// Pixels, top row first.
struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The pixels from (x0, y0) up to, not including, (x1, y1).
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool operator==(const Rect&) const = default;
};

// Beyond any canvas: drawing clipped to it is clipped to the canvas alone.
inline constexpr Rect kUnclipped{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};

inline Rect whole(const Canvas& canvas) { return {0, 0, canvas.width, canvas.height}; }

inline Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

inline bool overlaps(const Rect& a, const Rect& b) { return !intersect(a, b).empty(); }

// The smallest rectangle holding both; an empty one adds nothing.
inline Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

inline Rect offset(const Rect& r, int dx, int dy) { return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; }

}  // namespace gh
