// A contact sheet: the snapshots of a timed run laid out in a grid, each
// frame with its cycle printed under it, in one picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/render/canvas.h"

namespace gh::panel {

// One snapshot of a run.
struct Frame {
    uint64_t       cycle = 0;
    std::string    caption;  // optional words after the cycle
    render::Canvas picture;
};

inline constexpr int kSheetPadding = 8;       // around and between cells
inline constexpr int kSheetTextScale = 2;     // font pixels per text pixel
inline constexpr int kSheetLabelHeight = 28;  // strip under each frame
inline constexpr int kSheetMaxColumns = 4;    // when the run names none
inline constexpr render::Rgb kSheetBackground{24, 26, 30};
inline constexpr render::Rgb kSheetLabel{230, 230, 220};

struct SheetLayout {
    int columns = 0, rows = 0;
    int cell_width = 0, cell_height = 0;  // a frame's box plus its label strip
    int width = 0, height = 0;
};

// The grid for `frames`: `columns` per row (0: up to kSheetMaxColumns), each
// cell as wide as the widest frame or label and as tall as the tallest frame
// plus the label strip.
SheetLayout sheet_layout(const std::vector<Frame>& frames, int columns);

// The number of columns, 1 to `max_columns`, that gives `frames` the sheet
// whose width over height lies nearest `aspect`; the fewest of equals. Only
// the pictures' sizes count, so frames with no pixels serve.
int columns_for_aspect(const std::vector<Frame>& frames, double aspect, int max_columns);

// The sheet itself: frames centred in their cells, in order, row by row.
render::Canvas contact_sheet(const std::vector<Frame>& frames, int columns);

// "cycle 40", or "cycle 40  outer marker" with a caption.
std::string frame_label(const Frame& frame);

}  // namespace gh::panel
