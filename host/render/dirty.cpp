/*
 * Cuts each dirty rectangle along a fixed grid and stores the pieces by cell, beside a list of the
 * cells in use, so that clearing and collecting visit only those. A size has to be set before
 * adding: on a picture of no size every rectangle is cut away.
 */
#include "host/render/dirty.h"

#include <algorithm>

namespace gh::render {

void DirtyRegion::reset(int width, int height) {
    // Must come before the grid changes, since the touched indices count cells of the old one.
    clear();
    width_ = std::max(width, 0), height_ = std::max(height, 0);
    columns_ = (width_ + kCellWidth - 1) / kCellWidth;
    rows_ = (height_ + kCellHeight - 1) / kCellHeight;
    cells_.resize(static_cast<size_t>(columns_) * static_cast<size_t>(rows_));
}

void DirtyRegion::add(Rect r) {
    r = intersect(r, {0, 0, width_, height_});
    if (r.empty()) return;
    // x1 and y1 are exclusive: a rectangle ending at y1 = 16 stays in row 0.
    for (int row = r.y0 / kCellHeight; row <= (r.y1 - 1) / kCellHeight; ++row)
        for (int column = r.x0 / kCellWidth; column <= (r.x1 - 1) / kCellWidth; ++column) {
            const int index = row * columns_ + column;
            std::vector<Rect>& cell = cells_[static_cast<size_t>(index)];
            // Tested before the piece goes in, so a cell is listed once.
            if (cell.empty()) touched_.push_back(index);
            add_disjoint(cell, intersect(r, {column * kCellWidth, row * kCellHeight, (column + 1) * kCellWidth,
                                             (row + 1) * kCellHeight}));
        }
}

void DirtyRegion::clear() {
    for (const int index : touched_) cells_[static_cast<size_t>(index)].clear();
    touched_.clear();
}

void DirtyRegion::collect(std::vector<Rect>& out) const {
    for (const int index : touched_) {
        const std::vector<Rect>& cell = cells_[static_cast<size_t>(index)];
        out.insert(out.end(), cell.begin(), cell.end());
    }
}

}  // namespace gh::render
