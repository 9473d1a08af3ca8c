/*
 * Wraps a Cairo image surface for drawing and turns the result into plain RGB pictures. Recipes
 * draw through the context with the path, colour and text helpers, then call opaque or over_black,
 * which both read the surface through each_pixel. Path helpers only add to the current path and
 * leave filling or stroking to the caller, while radial_mark and text_centred paint at once. Fonts
 * come from one store shared by all canvases.
 */
#include "tools/artgen/canvas.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace artgen {
namespace {

constexpr double degrees_to_radians = std::numbers::pi / 180.0;

// Cairo counts angles from +x towards +y; dials count from straight up, clockwise.
double cairo_angle(double degrees) { return (degrees - 90.0) * degrees_to_radians; }

const char* font_file(Typeface face) {
    switch (face) {
    case Typeface::Bold: return ARTGEN_FONT_DIR "/DejaVuSans-Bold.ttf";
    case Typeface::Book: return ARTGEN_FONT_DIR "/DejaVuSans.ttf";
    }
    return "";
}

// One FreeType library and the faces, loaded on first use and kept for
// the run; Cairo holds references to the FreeType faces while it draws.
class FontStore {
public:
    // Releases in reverse order of creation: the Cairo faces use the FreeType faces, which in turn
    // belong to the library.
    ~FontStore() {
        for (auto*& face : cairo_faces_)
            if (face) cairo_font_face_destroy(face);
        for (auto*& face : ft_faces_)
            if (face) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }

    cairo_font_face_t* get(Typeface face) {
        // The enum value is the array index (Bold 0, Book 1), so another typeface needs longer
        // arrays as well as a case in font_file.
        const auto slot = static_cast<size_t>(face);
        if (cairo_faces_[slot]) return cairo_faces_[slot];
        if (!library_ && FT_Init_FreeType(&library_) != 0) throw std::runtime_error("cannot start FreeType");
        const char* path = font_file(face);
        if (FT_New_Face(library_, path, 0, &ft_faces_[slot]) != 0)
            throw std::runtime_error(std::string("cannot load font ") + path);
        // The slot is filled only after the font has loaded, so a failed load is never mistaken
        // for a cached face.
        cairo_faces_[slot] = cairo_ft_font_face_create_for_ft_face(ft_faces_[slot], 0);
        return cairo_faces_[slot];
    }

private:
    FT_Library library_ = nullptr;
    FT_Face ft_faces_[2] = {};
    cairo_font_face_t* cairo_faces_[2] = {};
};

FontStore& fonts() {
    static FontStore store;
    return store;
}

// Clamping comes before the cast, so 255.4 gives 255 and nothing wraps round; halves round up,
// 127.5 to 128.
uint8_t channel(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {
    // A context made on a failed surface carries that surface's error, so this one test covers
    // both creations.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot create a Cairo canvas");
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey smoothing keeps coloured subpixel fringes out of the text, and without hinting the
    // glyph shapes and advances are not snapped to the pixel grid.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

namespace {

// Reads premultiplied ARGB32 pixels as (alpha, r, g, b), each 0..255.
template <typename Visit>
void each_pixel(cairo_surface_t* surface, int width, int height, Visit visit) {
    // Cairo may still hold pending drawing; the flush must come before the pixel memory is read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may exceed width * 4, so rows are stepped on the byte
        // pointer. Each pixel is a native-endian 32-bit word, which is why shifts find the
        // channels.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            visit(x, y, p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    }
}

}  // namespace

// Drops alpha without undoing the premultiplication, so half-covered white comes out as mid grey,
// as if laid over black.
Image Canvas::opaque() const {
    Image image(width_, height_);
    each_pixel(surface_, width_, height_, [&](int x, int y, uint32_t, uint32_t r, uint32_t g, uint32_t b) {
        image.at(x, y) = Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    });
    return image;
}

Image Canvas::over_black(Rgb matte) const {
    Image image(width_, height_);
    each_pixel(surface_, width_, height_, [&](int x, int y, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
        if (a == 0) return;
        // The colour is already multiplied by its alpha, so only the matte is scaled. Half-covered
        // white (a = r = 128) over a matte of 100 gives 128 + 100 * 127 / 255, rounded to 178.
        const double rest = (255.0 - a) / 255.0;
        Rgb c{channel(r + matte.r * rest), channel(g + matte.g * rest), channel(b + matte.b * rest)};
        // Black that was really drawn moves to the nearest visible shade, or the host would leave
        // it out like an untouched pixel.
        if (c.is_black()) c = Rgb{1, 1, 1};
        image.at(x, y) = c;
    });
    return image;
}

void set_colour(cairo_t* cr, Rgb colour, double alpha) {
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha);
}

void add_stop(cairo_pattern_t* pattern, double offset, Rgb colour, double alpha) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha);
}

Point polar(Point centre, double radius, double degrees) {
    const double a = degrees * degrees_to_radians;
    // Y grows downwards, hence the minus: 0 degrees gives (x, y - radius) and 90 gives (x +
    // radius, y).
    return {centre.x + radius * std::sin(a), centre.y - radius * std::cos(a)};
}

void circle_path(cairo_t* cr, Point centre, double radius) {
    // Without a new sub-path, cairo_arc would draw a line from the current point to the start of
    // the circle.
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
}

void arc_path(cairo_t* cr, Point centre, double radius, double from_degrees, double to_degrees) {
    cairo_new_sub_path(cr);
    // Cairo adds full turns to the end angle until it is not below the start, so 300 to 60 sweeps
    // 120 degrees across the top.
    cairo_arc(cr, centre.x, centre.y, radius, cairo_angle(from_degrees), cairo_angle(to_degrees));
}

void annular_sector_path(cairo_t* cr, Point centre, double inner, double outer, double from_degrees,
                         double to_degrees) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre.x, centre.y, outer, cairo_angle(from_degrees), cairo_angle(to_degrees));
    // The inner edge runs backwards from the end angle, so Cairo's joining line forms one straight
    // side and closing the path forms the other.
    cairo_arc_negative(cr, centre.x, centre.y, inner, cairo_angle(to_degrees), cairo_angle(from_degrees));
    cairo_close_path(cr);
}

void radial_mark(cairo_t* cr, Point centre, double inner, double outer, double degrees, double width, Rgb colour) {
    const Point from = polar(centre, inner, degrees);
    const Point to = polar(centre, outer, degrees);
    cairo_move_to(cr, from.x, from.y);
    cairo_line_to(cr, to.x, to.y);
    cairo_set_line_width(cr, width);
    // Butt ends stop the mark exactly at the two radii. The stroke also takes in any path already
    // pending on the context, and the width and cap stay set afterwards.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    set_colour(cr, colour);
    cairo_stroke(cr);
}

void text_centred(cairo_t* cr, Typeface face, double size, std::string_view text, Point middle, Rgb colour) {
    // Cairo needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    cairo_set_font_face(cr, fonts().get(face));
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ink;
    cairo_text_extents(cr, s.c_str(), &ink);
    // Bearings run from the text origin to the ink box. With a bearing of 1, a width of 10 and a
    // middle of 50, the origin is 44 and the ink spans 45 to 55.
    cairo_move_to(cr, middle.x - ink.x_bearing - ink.width / 2, middle.y - ink.y_bearing - ink.height / 2);
    set_colour(cr, colour);
    cairo_show_text(cr, s.c_str());
    // Showing text leaves a current point after the last glyph; clearing it keeps the next path
    // from starting there.
    cairo_new_path(cr);
}

}  // namespace artgen
