// Which parts of the panel picture changed from one frame to the next.
//
// This is the seam where the panel's own list of dirty rectangles will plug
// in once the panel draws incrementally: until then the live bench compares
// each new panel picture with the one it sent last. Everything downstream
// (the frame message, the page) only sees the rectangles.
#pragma once

#include <vector>

#include "host/render/canvas.h"

namespace gh::serve {

struct DirtyRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Rectangles that together cover every pixel where `next` differs from
// `previous`, each shrunk to the changed pixels it holds; the whole of
// `next` when the sizes differ; none when nothing changed. At most
// kMaxDirtyRects: past that, their bounding box.
inline constexpr size_t kMaxDirtyRects = 64;
std::vector<DirtyRect> dirty_rects(const Canvas& previous, const Canvas& next);

}  // namespace gh::serve
