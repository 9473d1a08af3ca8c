/*
 * Reduces the difference between two pictures to a short list of rectangles. Tiles of 16 pixels
 * are compared a row at a time, neighbouring changed tiles join into runs, and a run grows
 * downwards while the next tile row has one of the same x and width. Each finished block is then
 * shrunk to its differing pixels, and a list longer than kMaxDirtyRects collapses into one
 * bounding box. No state is kept between calls.
 */
#include "host/serve/frame_diff.h"

#include <algorithm>
#include <cstring>

namespace gh::serve {
namespace {

constexpr int kTile = 16;

bool differs(const Canvas& a, const Canvas& b, int x, int y) {
    const Rgb& p = a.at(x, y);
    const Rgb& q = b.at(x, y);
    return p.r != q.r || p.g != q.g || p.b != q.b;
}

// `r` shrunk to the pixels inside it that differ; width 0 when none do.
DirtyRect tighten(const Canvas& a, const Canvas& b, DirtyRect r) {
    // The bounds start inside out, so the first differing pixel sets all four, and x1 still below
    // x0 after the loops means that none differed.
    int x0 = r.x + r.width, y0 = r.y + r.height, x1 = r.x - 1, y1 = r.y - 1;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (differs(a, b, x, y)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < x0) return {r.x, r.y, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

std::vector<DirtyRect> dirty_rects(const Canvas& previous, const Canvas& next) {
    if (previous.width != next.width || previous.height != next.height)
        return {{0, 0, next.width, next.height}};
    // Changed tiles, merged into runs along each tile row, and runs of equal
    // extent merged down the rows.
    const int columns = (next.width + kTile - 1) / kTile, rows = (next.height + kTile - 1) / kTile;
    // `open` holds the blocks that reach the tile row just done and can still grow; `spans` holds
    // those that cannot.
    std::vector<DirtyRect> spans, open;
    for (int ty = 0; ty < rows; ++ty) {
        const int y = ty * kTile, h = std::min(kTile, next.height - y);
        std::vector<DirtyRect> row;
        for (int tx = 0; tx < columns; ++tx) {
            const int x = tx * kTile, w = std::min(kTile, next.width - x);
            bool changed = false;
            for (int yy = y; yy < y + h && !changed; ++yy)
                changed = std::memcmp(&previous.at(x, yy), &next.at(x, yy), sizeof(Rgb) * static_cast<size_t>(w)) != 0;
            if (!changed) continue;
            if (!row.empty() && row.back().x + row.back().width == x) row.back().width += w;
            else row.push_back({x, y, w, h});
        }
        std::vector<DirtyRect> still_open;
        for (DirtyRect& r : row) {
            auto above = std::find_if(open.begin(), open.end(),
                                      [&](const DirtyRect& o) { return o.x == r.x && o.width == r.width; });
            if (above != open.end()) {
                // The last row may be shorter than a tile: in a picture 40 pixels high a full
                // column adds 16, 16 and 8.
                above->height += r.height;
                still_open.push_back(*above);
                open.erase(above);
            } else {
                still_open.push_back(r);
            }
        }
        spans.insert(spans.end(), open.begin(), open.end());
        open = std::move(still_open);
    }
    spans.insert(spans.end(), open.begin(), open.end());

    std::vector<DirtyRect> out;
    for (const DirtyRect& r : spans)
        if (DirtyRect t = tighten(previous, next, r); t.width > 0) out.push_back(t);
    if (out.size() > kMaxDirtyRects) {
        DirtyRect box = out.front();
        for (const DirtyRect& r : out) {
            // The far edges are worked out before box.x and box.y move, because the old width and
            // height count from the old corner.
            const int x1 = std::max(box.x + box.width, r.x + r.width), y1 = std::max(box.y + box.height, r.y + r.height);
            box.x = std::min(box.x, r.x);
            box.y = std::min(box.y, r.y);
            box.width = x1 - box.x;
            box.height = y1 - box.y;
        }
        out = {box};
    }
    return out;
}

}  // namespace gh::serve
