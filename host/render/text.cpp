// The small labels of contact sheets and placeholders, drawn with stb's
// easy font, clipped, and made printable first.
#include "host/render/text.h"

#include <algorithm>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace gh::render {
namespace {

// The font draws at most this many characters of one label.
constexpr size_t kMaxTextLength = 200;

std::string printable(std::string_view text) {
    std::string s(text.substr(0, kMaxTextLength));
    for (char& c : s)
        if (c < 32 || c > 126) c = '?';
    return s;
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

void draw_text(Canvas& canvas, int x, int y, std::string_view text, Rgb colour, int scale, Rect clip) {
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
        const Rect quad{x + static_cast<int>(a.x) * scale, y + static_cast<int>(a.y) * scale,
                        x + static_cast<int>(c.x) * scale, y + static_cast<int>(c.y) * scale};
        fill(canvas, intersect(quad, clip), colour);
    }
}

}  // namespace gh::render
