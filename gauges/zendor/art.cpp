// Zendor's art recipe: the dial (4096) and needles G (8192) and D (12288),
// sized by geometry.h. The scale runs 0 to 25 over 450 degrees.
#include "gauges/zendor/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"

namespace artgen {
namespace {

constexpr Rgb face_grey{16, 16, 16};
constexpr Rgb mark_white{255, 255, 255};
constexpr Rgb arc_green{40, 168, 64};
constexpr Rgb legend_grey{200, 200, 200};

constexpr Point dial_centre = pixel_centre(zendor::kDialCentre);
constexpr double face_radius = zendor::kFaceRadius;
// The needle tables in zendor.cpp turn a quarter turn per 5 units, and 90 / 5 gives this 18;
// change both together or the needles stop agreeing with the marks.
constexpr double degrees_per_unit = 18;  // 1000 rpm

// Rim marks: long at every whole unit, short halfway; 20 units make a turn.
constexpr double long_inner = 100, short_inner = 109, long_width = 3.0, short_width = 2.0;
// Must stay 360 / degrees_per_unit, or the rim marks no longer close the circle evenly.
constexpr int units_per_turn = 20;

struct Numeral {
    const char* text;
    // The direction on the dial with whole turns taken off: 25 units are 25 * 18 = 450 degrees,
    // stored as 90.
    double degrees;
};

// The second turn's numbers; the first turn is read on the inner arc.
constexpr Numeral numerals[] = {
    {.text = "10", .degrees = 180},
    {.text = "15", .degrees = 270},
    {.text = "20", .degrees = 0},
    {.text = "25", .degrees = 90},
};
constexpr double numeral_radius = 82, numeral_size = 22;

// The inner arc from 1 to 5, marked every half unit inwards from its green
// band, clear of the numerals.
constexpr double inner_from = 1, inner_to = 5;
// The marks start at radius 58, the middle of the green band (56 to 60), and so cover its inner
// half.
constexpr double inner_base = 58, inner_long = 48, inner_short = 52;
constexpr double green_radius = 58, green_width = 4;

constexpr const char* legend = "t/min x 1000";
constexpr double legend_dy = 42, legend_size = 15;

void draw_dial(const std::filesystem::path& path) {
    Canvas canvas(zendor::kDialSize);
    cairo_t* cr = canvas.cr();
    set_colour(cr, transparent_black);
    cairo_paint(cr);
    circle_path(cr, dial_centre, face_radius);
    set_colour(cr, face_grey);
    // Keeps the circle as the current path, because the clip on the next line is made from it.
    // That clip holds for the rest of the function, so the area outside the disc keeps its first
    // paint.
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    // Forty half units of 9 degrees fill one turn; half 3 is a short mark at 27 degrees, read as
    // 1.5 or, a turn later, 21.5.
    for (int half = 0; half < 2 * units_per_turn; ++half) {
        const bool whole = half % 2 == 0;
        // Runs one pixel past the rim and lets the clip trim it, so the mark meets the disc's edge
        // without a gap.
        radial_mark(cr, dial_centre, whole ? long_inner : short_inner, face_radius + 1,
                    half * degrees_per_unit / 2, whole ? long_width : short_width, mark_white);
    }
    for (const Numeral& n : numerals)
        text_centred(cr, Typeface::Bold, numeral_size, n.text, polar(dial_centre, numeral_radius, n.degrees),
                     mark_white);

    arc_path(cr, dial_centre, green_radius, inner_from * degrees_per_unit, inner_to * degrees_per_unit);
    cairo_set_line_width(cr, green_width);
    set_colour(cr, arc_green);
    cairo_stroke(cr);
    // A step of 0.5 is exact in binary, so v reaches 5 and the whole-unit test can compare with
    // ==; a step such as 0.1 would break both.
    for (double v = inner_from; v <= inner_to; v += 0.5) {
        const bool whole = v == static_cast<int>(v);
        radial_mark(cr, dial_centre, whole ? inner_long : inner_short, inner_base,
                    v * degrees_per_unit, whole ? long_width - 0.5 : short_width - 0.5, mark_white);
    }
    text_centred(cr, Typeface::Book, legend_size, legend, {dial_centre.x, dial_centre.y + legend_dy}, legend_grey);

    const Rgb exact[] = {face_grey, mark_white, arc_green};
    write_bitmap(path, canvas.opaque(), exact);
}

// Needles point right: shaft on the pivot's row from column 0 to the tip,
// the needle's right edge; discs at fixed columns.
constexpr Point needle_pivot = pixel_centre(zendor::kNeedlePivot);
constexpr double shaft_y = needle_pivot.y, shaft_half_width = 1.5, taper_from = 138;
// The right edge of the last column: the tip pixel is column 155, so the shaft ends at 156.
constexpr double shaft_tip = zendor::kNeedleSize.width;

// Holds no height: the radius is half the width and the centre lies on the shaft's row, so a wider
// disc also needs a taller needle bitmap.
struct Disc {
    double left, right;  // the columns it covers, as pixel edges
    Rgb fill, rim;
};

constexpr Rgb shaft_light{236, 234, 222};
constexpr Rgb weight_dark{50, 51, 56};
constexpr Rgb weight_rim{96, 98, 104};
constexpr Rgb letter_dark{24, 26, 30};

constexpr Disc counterweight{.left = 0,  .right = 17, .fill = weight_dark, .rim = weight_rim};   // columns 0..16
constexpr Disc hub{.left = 33, .right = 50, .fill = weight_dark, .rim = weight_rim};             // columns 33..49
constexpr double pivot_cap_radius = 2.5;

struct Needle {
    const char* file;
    const char* letter;
    Disc letter_disc;
};

// The D disc starts at column 83, the last one of the G disc, so both letters stay readable when
// the needles point the same way.
constexpr Needle needles[] = {
    {.file = "8192.bmp",  .letter = "G", .letter_disc = {.left = 65, .right = 84,  .fill = shaft_light, .rim = shaft_light}},
    {.file = "12288.bmp", .letter = "D", .letter_disc = {.left = 83, .right = 102, .fill = shaft_light, .rim = shaft_light}},
};
constexpr double letter_size = 13;

Point disc_centre(const Disc& d) { return {(d.left + d.right) / 2, shaft_y}; }

void draw_disc(cairo_t* cr, const Disc& d) {
    const double radius = (d.right - d.left) / 2;
    circle_path(cr, disc_centre(d), radius);
    set_colour(cr, d.fill);
    cairo_fill(cr);
    // A one-pixel stroke at radius - 1 covers radius - 1.5 to radius - 0.5, which keeps the rim
    // inside the filled disc.
    circle_path(cr, disc_centre(d), radius - 1.0);
    cairo_set_line_width(cr, 1.0);
    set_colour(cr, d.rim);
    cairo_stroke(cr);
}

void draw_needle(const std::filesystem::path& path, const Needle& needle) {
    Canvas canvas(zendor::kNeedleSize);
    cairo_t* cr = canvas.cr();
    cairo_move_to(cr, 0, shaft_y - shaft_half_width);
    cairo_line_to(cr, taper_from, shaft_y - shaft_half_width);
    cairo_line_to(cr, shaft_tip, shaft_y);
    cairo_line_to(cr, taper_from, shaft_y + shaft_half_width);
    cairo_line_to(cr, 0, shaft_y + shaft_half_width);
    cairo_close_path(cr);
    set_colour(cr, shaft_light);
    cairo_fill(cr);

    // The discs go over the finished shaft, the pivot cap over the hub and the letter over its
    // disc; another order would hide parts.
    draw_disc(cr, counterweight);
    draw_disc(cr, hub);
    circle_path(cr, needle_pivot, pivot_cap_radius);
    set_colour(cr, weight_rim);
    cairo_fill(cr);
    draw_disc(cr, needle.letter_disc);
    text_centred(cr, Typeface::Bold, letter_size, needle.letter, disc_centre(needle.letter_disc), letter_dark);

    const Rgb exact[] = {shaft_light};
    write_bitmap(path, canvas.over_black(face_grey), exact);
}

}  // namespace

// Each picture has its own canvas, so their order is free; another needle takes only a row in
// needles.
void draw_zendor(const std::filesystem::path& dir) {
    draw_dial(dir / "4096.bmp");
    for (const Needle& n : needles) draw_needle(dir / n.file, n);
}

}  // namespace artgen
