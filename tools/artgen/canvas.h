// Cairo drawing helpers shared by the modules' artwork: an anti-aliased
// canvas, dial geometry (angles clockwise from straight up) and text set in
// DejaVu fonts loaded through FreeType, so no font lookup is involved.
#pragma once

#include <cairo.h>

#include <string_view>

#include "gauges/geometry.h"
#include "tools/artgen/image.h"

namespace artgen {

struct Point {
    double x = 0, y = 0;
};

// The continuous-coordinate centre of pixel (x, y): the point a needle pivot
// or a dial centre given in pixels stands for.
constexpr Point pixel_centre(int x, int y) { return {x + 0.5, y + 0.5}; }
constexpr Point pixel_centre(geometry::Pixel p) { return pixel_centre(p.x, p.y); }

class Canvas {
public:
    Canvas(int width, int height);  // every pixel starts transparent
    explicit Canvas(geometry::Size size) : Canvas(size.width, size.height) {}
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }

    // For pictures painted edge to edge (backgrounds, dials).
    Image opaque() const;
    // For icon and needle images: pixels nothing was drawn on become pure
    // black (left undrawn by the host); partly covered edge pixels blend over
    // `matte`, the colour the image will lie on, and never become pure black.
    Image over_black(Rgb matte) const;

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

void set_colour(cairo_t* cr, Rgb colour, double alpha = 1.0);
void add_stop(cairo_pattern_t* pattern, double offset, Rgb colour, double alpha = 1.0);

// The point `radius` from `centre` at `degrees` clockwise from straight up.
Point polar(Point centre, double radius, double degrees);

void circle_path(cairo_t* cr, Point centre, double radius);
// An arc at `radius`, from `from_degrees` clockwise to `to_degrees`.
void arc_path(cairo_t* cr, Point centre, double radius, double from_degrees, double to_degrees);
// The ring segment between two radii, from `from_degrees` clockwise to `to_degrees`.
void annular_sector_path(cairo_t* cr, Point centre, double inner, double outer, double from_degrees,
                         double to_degrees);
// A straight mark along the radius at `degrees`, stroked `width` wide.
void radial_mark(cairo_t* cr, Point centre, double inner, double outer, double degrees, double width, Rgb colour);

enum class Typeface { Bold, Book };

// Sets `text` so that the middle of its inked box lies on `middle`.
void text_centred(cairo_t* cr, Typeface face, double size, std::string_view text, Point middle, Rgb colour);

}  // namespace artgen
