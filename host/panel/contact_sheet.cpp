#include "host/panel/contact_sheet.h"

#include <algorithm>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace gh {
namespace {

// The font draws at most this many characters of one label.
constexpr size_t kMaxTextLength = 200;

std::string printable(std::string_view text) {
    std::string s(text.substr(0, kMaxTextLength));
    for (char& c : s)
        if (c < 32 || c > 126) c = '?';
    return s;
}

void fill(Canvas& canvas, int x0, int y0, int x1, int y1, Rgb colour) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, canvas.width);
    y1 = std::min(y1, canvas.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) canvas.pixels[static_cast<size_t>(y) * canvas.width + x] = colour;
}

}  // namespace

int text_width(std::string_view text, int scale) {
    std::string s = printable(text);
    return stb_easy_font_width(s.data()) * scale;
}

int text_height(int scale) {
    char one_line[] = "Ag";
    return stb_easy_font_height(one_line) * scale;
}

void draw_text(Canvas& canvas, int x, int y, std::string_view text, Rgb colour, int scale) {
    std::string s = printable(text);
    // The font builds each glyph from axis-aligned quads of whole font pixels.
    struct Vertex {
        float   x, y, z;
        uint8_t rgba[4];
    };
    static_assert(sizeof(Vertex) == 16);
    std::vector<Vertex> vertices(s.size() * 96 + 4);
    const int quads = stb_easy_font_print(0, 0, s.data(), nullptr, vertices.data(),
                                          static_cast<int>(vertices.size() * sizeof(Vertex)));
    for (int q = 0; q < quads; ++q) {
        const Vertex& a = vertices[static_cast<size_t>(q) * 4];
        const Vertex& c = vertices[static_cast<size_t>(q) * 4 + 2];
        fill(canvas, x + static_cast<int>(a.x) * scale, y + static_cast<int>(a.y) * scale,
             x + static_cast<int>(c.x) * scale, y + static_cast<int>(c.y) * scale, colour);
    }
}

std::string frame_label(const Frame& frame) {
    std::string label = "cycle " + std::to_string(frame.cycle);
    if (!frame.caption.empty()) label += "  " + frame.caption;
    return label;
}

SheetLayout sheet_layout(const std::vector<Frame>& frames, int columns) {
    SheetLayout layout;
    const int count = static_cast<int>(frames.size());
    layout.columns = columns > 0 ? std::min(columns, std::max(count, 1)) : std::clamp(count, 1, kSheetMaxColumns);
    layout.rows = (count + layout.columns - 1) / layout.columns;
    int frame_height = 0;
    for (const auto& f : frames) {
        layout.cell_width = std::max({layout.cell_width, f.picture.width, text_width(frame_label(f), kSheetTextScale)});
        frame_height = std::max(frame_height, f.picture.height);
    }
    layout.cell_height = frame_height + kSheetLabelHeight;
    layout.width = layout.columns * layout.cell_width + (layout.columns + 1) * kSheetPadding;
    layout.height = std::max(layout.rows * layout.cell_height + (layout.rows + 1) * kSheetPadding, 2 * kSheetPadding);
    return layout;
}

Canvas contact_sheet(const std::vector<Frame>& frames, int columns) {
    const SheetLayout layout = sheet_layout(frames, columns);
    Canvas sheet;
    sheet.width = layout.width;
    sheet.height = layout.height;
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height, kSheetBackground);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const int column = static_cast<int>(i) % layout.columns;
        const int row = static_cast<int>(i) / layout.columns;
        const int cell_x = kSheetPadding + column * (layout.cell_width + kSheetPadding);
        const int cell_y = kSheetPadding + row * (layout.cell_height + kSheetPadding);
        const int frame_x = cell_x + (layout.cell_width - f.picture.width) / 2;
        const int frame_y = cell_y + (layout.cell_height - kSheetLabelHeight - f.picture.height) / 2;
        for (int y = 0; y < f.picture.height; ++y)
            std::copy_n(f.picture.pixels.begin() + static_cast<ptrdiff_t>(y) * f.picture.width, f.picture.width,
                        sheet.pixels.begin() + static_cast<ptrdiff_t>(frame_y + y) * sheet.width + frame_x);
        const std::string label = frame_label(f);
        const int label_x = cell_x + (layout.cell_width - text_width(label, kSheetTextScale)) / 2;
        const int label_y = cell_y + layout.cell_height - kSheetLabelHeight +
                            (kSheetLabelHeight - text_height(kSheetTextScale)) / 2 + 2;
        draw_text(sheet, label_x, label_y, label, kSheetLabel, kSheetTextScale);
    }
    return sheet;
}

}  // namespace gh
