// The rectangles of a picture that must be drawn again, none overlapping
// another, kept in cells of the picture so that adding one looks only at the
// rectangles of the cells it falls in: linear in what is added however much
// of the picture is dirty.
#pragma once

#include <vector>

#include "host/render/canvas.h"

namespace gh::render {

class DirtyRegion {
public:
    // Every rectangle lies within one cell of kCellWidth x kCellHeight pixels,
    // the cells starting at multiples of their size.
    static constexpr int kCellWidth = 256, kCellHeight = 16;

    // Forgets every rectangle and fits the cells to a picture of this size.
    void reset(int width, int height);
    // Adds what of `r` lies on the picture, cut at the cells' edges; in each
    // cell as add_disjoint adds it.
    void add(Rect r);
    void clear();
    bool empty() const { return touched_.empty(); }
    // Every rectangle, cell by cell in the order the cells were first dirtied.
    void collect(std::vector<Rect>& out) const;

private:
    int columns_ = 0, rows_ = 0, width_ = 0, height_ = 0;
    std::vector<std::vector<Rect>> cells_;
    std::vector<int> touched_;  // the cells that hold rectangles
};

}  // namespace gh::render
