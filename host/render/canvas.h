// The picture a gauge or a panel is drawn into.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/render/bitmap.h"

namespace gh::render {

// A pixel position, or a distance in pixels.
struct Point {
    int x = 0, y = 0;
};

// Pixels, top row first.
struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    // How much of each pixel is drawn, 0 (see-through) to 255, in the order
    // of `pixels`; empty when every pixel is opaque, as on every canvas but a
    // panel window over a background with see-through parts. Each pixel's
    // colour is its own, not multiplied by its alpha.
    std::vector<uint8_t> alpha;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint8_t alpha_at(int x, int y) const { return alpha.empty() ? 255 : alpha[static_cast<size_t>(y) * width + x]; }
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

// Paints the pixels of `r` that lie on the canvas `colour`, opaque: four
// pixels at a time as three words.
inline void fill(Canvas& canvas, Rect r, Rgb colour) {
    r = intersect(r, whole(canvas));
    if (r.empty()) return;
    uint8_t four[12];
    for (int i = 0; i < 4; ++i) four[3 * i] = colour.r, four[3 * i + 1] = colour.g, four[3 * i + 2] = colour.b;
    const int width = r.width();
    for (int y = r.y0; y < r.y1; ++y) {
        Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width + r.x0];
        int x = 0;
        for (; x + 4 <= width; x += 4) std::memcpy(row + x, four, sizeof four);
        for (; x < width; ++x) row[x] = colour;
        if (!canvas.alpha.empty()) std::fill_n(&canvas.alpha[static_cast<size_t>(y) * canvas.width + r.x0], width, 255);
    }
}

inline int64_t area(const Rect& r) { return r.empty() ? 0 : static_cast<int64_t>(r.width()) * r.height(); }

// Adds `r` to rectangles that do not overlap, keeping them so: where it
// overlaps one, both become the one around them when that covers no more
// than the two did, and otherwise only the parts of `r` outside it are added.
inline void add_disjoint(std::vector<Rect>& rects, Rect r) {
    if (r.empty()) return;
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect d = rects[i];
        if (!overlaps(d, r)) continue;
        const Rect around = unite(d, r);
        if (area(around) <= area(d) + area(r)) {
            rects[i] = rects.back();
            rects.pop_back();
            add_disjoint(rects, around);
            return;
        }
        const Rect middle{r.x0, std::max(r.y0, d.y0), r.x1, std::min(r.y1, d.y1)};
        add_disjoint(rects, {r.x0, r.y0, r.x1, d.y0});                  // above d
        add_disjoint(rects, {r.x0, d.y1, r.x1, r.y1});                  // below d
        add_disjoint(rects, {middle.x0, middle.y0, d.x0, middle.y1});   // left of d
        add_disjoint(rects, {d.x1, middle.y0, middle.x1, middle.y1});   // right of d
        return;
    }
    rects.push_back(r);
}

}  // namespace gh::render
