// Lays out the snapshots of a timed run in a grid and draws them, each
// with its cycle and caption beneath, onto one picture.
#include "host/panel/contact_sheet.h"

#include <algorithm>
#include <cmath>

#include "host/render/text.h"

namespace gh::panel {

std::string frame_label(const Frame& frame) {
    std::string label = "cycle " + std::to_string(frame.cycle);
    if (!frame.caption.empty()) label += "  " + frame.caption;
    return label;
}

SheetLayout sheet_layout(const std::vector<Frame>& frames, int columns) {
    SheetLayout layout;
    const int count = static_cast<int>(frames.size());
    // No frames still count as one, which keeps the row division below from dividing by zero. A
    // request is cut to the frame count, so 5 columns for 3 frames become 3.
    layout.columns = columns > 0 ? std::min(columns, std::max(count, 1)) : std::clamp(count, 1, kSheetMaxColumns);
    // Rounds up so that a part-filled last row is counted: 5 frames in 4 columns give (5 + 3) / 4
    // = 2 rows, and no frames give 0.
    layout.rows = (count + layout.columns - 1) / layout.columns;
    int frame_height = 0;
    for (const auto& f : frames) {
        // Labels are measured at the scale contact_sheet draws them with, so the centring there
        // never starts a label left of its cell.
        layout.cell_width = std::max({layout.cell_width, f.picture.width, render::text_width(frame_label(f), kSheetTextScale)});
        frame_height = std::max(frame_height, f.picture.height);
    }
    layout.cell_height = frame_height + kSheetLabelHeight;
    layout.width = layout.columns * layout.cell_width + (layout.columns + 1) * kSheetPadding;
    // The floor matters only without frames, where the sum is a single padding of 8: the sheet is
    // then 16 by 16 instead of 16 by 8.
    layout.height = std::max(layout.rows * layout.cell_height + (layout.rows + 1) * kSheetPadding, 2 * kSheetPadding);
    return layout;
}

int columns_for_aspect(const std::vector<Frame>& frames, double aspect, int max_columns) {
    int best = 1;
    double best_miss = INFINITY;
    for (int c = 1; c <= std::min(max_columns, std::max(1, static_cast<int>(frames.size()))); ++c) {
        const SheetLayout layout = sheet_layout(frames, c);
        // The logarithm weighs too wide and too narrow alike: twice the aspect and half of it both
        // miss by about 0.69. An aspect of zero or below gives an infinite or NaN miss, which
        // never beats best_miss, so the answer stays 1.
        const double miss = std::abs(std::log(static_cast<double>(layout.width) / layout.height / aspect));
        if (miss < best_miss) best = c, best_miss = miss;
    }
    return best;
}

render::Canvas contact_sheet(const std::vector<Frame>& frames, int columns) {
    const SheetLayout layout = sheet_layout(frames, columns);
    render::Canvas sheet;
    sheet.width = layout.width;
    sheet.height = layout.height;
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height, kSheetBackground);
    // A window's see-through parts stay see-through on the sheet.
    if (std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return !f.picture.alpha.empty(); }))
        sheet.alpha.assign(sheet.pixels.size(), 255);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const int column = static_cast<int>(i) % layout.columns;
        const int row = static_cast<int>(i) / layout.columns;
        const int cell_x = kSheetPadding + column * (layout.cell_width + kSheetPadding);
        const int cell_y = kSheetPadding + row * (layout.cell_height + kSheetPadding);
        // An odd spare pixel goes to the right of the picture, and in the line below to its
        // underside, since the halves round down.
        const int frame_x = cell_x + (layout.cell_width - f.picture.width) / 2;
        const int frame_y = cell_y + (layout.cell_height - kSheetLabelHeight - f.picture.height) / 2;
        for (int y = 0; y < f.picture.height; ++y) {
            const ptrdiff_t from = static_cast<ptrdiff_t>(y) * f.picture.width;
            const ptrdiff_t to = static_cast<ptrdiff_t>(frame_y + y) * sheet.width + frame_x;
            // Rows are copied without clipping. This holds because the layout was computed from
            // these same frames, so no picture is larger than its cell, and because each picture
            // must carry width * height pixels. A frame without alpha keeps the 255 filled in
            // above.
            std::copy_n(f.picture.pixels.begin() + from, f.picture.width, sheet.pixels.begin() + to);
            if (!f.picture.alpha.empty()) std::copy_n(f.picture.alpha.begin() + from, f.picture.width, sheet.alpha.begin() + to);
        }
        const std::string label = frame_label(f);
        const int label_x = cell_x + (layout.cell_width - render::text_width(label, kSheetTextScale)) / 2;
        const int label_y = cell_y + layout.cell_height - kSheetLabelHeight +
                            (kSheetLabelHeight - render::text_height(kSheetTextScale)) / 2 + 2;
        render::draw_text(sheet, label_x, label_y, label, kSheetLabel, kSheetTextScale);
    }
    return sheet;
}

}  // namespace gh::panel
