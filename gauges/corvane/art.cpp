// Corvane's art recipe: the dial face (200) and the needle (300), sized and
// placed by geometry.h. 0 to 6000 pph take 240 degrees, 6000 to 12000 96.
#include "gauges/corvane/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"

namespace artgen {
namespace {

constexpr Rgb face_black{8, 8, 8};
constexpr Rgb cream{221, 217, 200};
constexpr Rgb arc_blue{50, 96, 144};
constexpr Rgb bar_violet{145, 126, 148};
constexpr Rgb needle_grey{206, 206, 206};
constexpr Rgb hub_grey{150, 150, 150};
constexpr Rgb pivot_dark{48, 48, 48};

constexpr Point dial_centre = pixel_centre(corvane::kDialCentre);
constexpr double face_radius = corvane::kFaceRadius;

// Scale angle of a fuel flow in pph, clockwise from straight up.
constexpr double scale_degrees(int pph) {
    return pph <= 6000 ? pph * 40.0 / 1000 : 240.0 + (pph - 6000) * 16.0 / 1000;
}

// One kind of scale mark: every `step` pph from `first` to `last`, reaching
// from `inner` out to the rim.
struct MarkSeries {
    int first, last, step;
    double inner, width;
};

// Later rows draw over earlier ones, so the longer marks win where they meet.
constexpr MarkSeries mark_series[] = {
    {.first = 0,    .last = 6000,  .step = 100,  .inner = 121, .width = 2.0},
    {.first = 0,    .last = 6000,  .step = 500,  .inner = 117, .width = 2.6},
    {.first = 0,    .last = 6000,  .step = 1000, .inner = 113, .width = 3.4},
    {.first = 7000, .last = 12000, .step = 1000, .inner = 118, .width = 3.4},
};

// The violet bar replaces the 500 mark.
constexpr int bar_value = 500;
constexpr double bar_from = 17.5, bar_to = 22.0, bar_inner = 106, bar_outer = 136;
constexpr double arc_from = 23.0, arc_to = 336.0, arc_inner = 127, arc_outer = 137;

struct Numeral {
    int pph;
    const char* text;
    double radius;
};

constexpr Numeral numerals[] = {
    {.pph = 0,     .text = "0",  .radius = 99},
    {.pph = 1000,  .text = "1",  .radius = 99},
    {.pph = 2000,  .text = "2",  .radius = 99},
    {.pph = 3000,  .text = "3",  .radius = 99},
    {.pph = 4000,  .text = "4",  .radius = 99},
    {.pph = 5000,  .text = "5",  .radius = 99},
    {.pph = 6000,  .text = "6",  .radius = 99},
    {.pph = 8000,  .text = "8",  .radius = 102},
    {.pph = 10000, .text = "10", .radius = 100},
    {.pph = 12000, .text = "12", .radius = 100},
};
constexpr double numeral_size = 21;

struct Legend {
    const char* text;
    double dy, size;
};

constexpr Legend legends[] = {
    {.text = "FUEL FLOW",  .dy = -40, .size = 15},
    {.text = "PPH X 1000", .dy = 44,  .size = 13},
};

void draw_dial(const std::filesystem::path& path) {
    Canvas canvas(corvane::kDialSize);
    cairo_t* cr = canvas.cr();
    set_colour(cr, transparent_black);
    cairo_paint(cr);
    circle_path(cr, dial_centre, face_radius);
    set_colour(cr, face_black);
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    annular_sector_path(cr, dial_centre, arc_inner, arc_outer, arc_from, arc_to);
    set_colour(cr, arc_blue);
    cairo_fill(cr);
    annular_sector_path(cr, dial_centre, bar_inner, bar_outer, bar_from, bar_to);
    set_colour(cr, bar_violet);
    cairo_fill(cr);

    // Marks go on last, so they stay cream where they cross the blue arc.
    for (const MarkSeries& s : mark_series)
        for (int pph = s.first; pph <= s.last; pph += s.step)
            if (pph != bar_value)
                radial_mark(cr, dial_centre, s.inner, face_radius + 1, scale_degrees(pph), s.width, cream);

    for (const Numeral& n : numerals)
        text_centred(cr, Typeface::Bold, numeral_size, n.text, polar(dial_centre, n.radius, scale_degrees(n.pph)),
                     cream);
    for (const Legend& l : legends)
        text_centred(cr, Typeface::Bold, l.size, l.text, {dial_centre.x, dial_centre.y + l.dy}, cream);

    const Rgb exact[] = {face_black, cream, arc_blue, bar_violet};
    write_bitmap(path, canvas.opaque(), exact);
}

// The needle points right: shaft on the pivot's row from column 1 to the
// tip, the needle's right edge.
constexpr Point needle_pivot = pixel_centre(corvane::kNeedlePivot);
constexpr double shaft_tail = 1, shaft_tip = corvane::kNeedleSize.width, taper_from = 124, shaft_half_width = 2.0;
constexpr double hub_radius = 6.5, pivot_radius = 2.2;

void draw_needle(const std::filesystem::path& path) {
    Canvas canvas(corvane::kNeedleSize);
    cairo_t* cr = canvas.cr();
    const double y = needle_pivot.y;
    cairo_move_to(cr, shaft_tail, y - shaft_half_width);
    cairo_line_to(cr, taper_from, y - shaft_half_width);
    cairo_line_to(cr, shaft_tip, y);
    cairo_line_to(cr, taper_from, y + shaft_half_width);
    cairo_line_to(cr, shaft_tail, y + shaft_half_width);
    cairo_close_path(cr);
    set_colour(cr, needle_grey);
    cairo_fill(cr);

    circle_path(cr, needle_pivot, hub_radius);
    set_colour(cr, needle_grey);
    cairo_fill(cr);
    circle_path(cr, needle_pivot, hub_radius - 1.5);
    set_colour(cr, hub_grey);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    circle_path(cr, needle_pivot, pivot_radius);
    set_colour(cr, pivot_dark);
    cairo_fill(cr);

    const Rgb exact[] = {needle_grey};
    write_bitmap(path, canvas.over_black(face_black), exact);
}

}  // namespace

void draw_corvane(const std::filesystem::path& dir) {
    draw_dial(dir / "200.bmp");
    draw_needle(dir / "300.bmp");
}

}  // namespace artgen
