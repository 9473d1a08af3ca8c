// The example panel's art recipe: panel.bmp, the background of panel.cfg's
// main window. A windshield in pure black, which the simulator's outside
// view shows through, framed by two pillars and a centre post; the
// glareshield; and the instrument panel below it, on which the five gauges
// sit.
#include "examples/panel/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"

#include <cmath>
#include <numbers>

namespace artgen {
namespace {

constexpr int width = example_panel::kSize.width;
constexpr int height = example_panel::kSize.height;
constexpr double panel_top = example_panel::kPanelTop;

constexpr Rgb frame_dark{40, 43, 48};
constexpr Rgb frame_light{70, 74, 80};
constexpr Rgb shield_top{52, 55, 60};
constexpr Rgb shield_bottom{30, 32, 36};
constexpr Rgb lip{104, 110, 118};
constexpr Rgb panel_upper{92, 98, 106};
constexpr Rgb panel_lower{72, 77, 84};
constexpr Rgb shadow{46, 49, 54};
constexpr Rgb screw_face{150, 154, 160};
constexpr Rgb screw_slot{50, 52, 56};

// The glareshield's top edge: highest over the middle of the panel, down to
// the windshield's lowest row at the sides.
double shield_edge(double x) {
    return example_panel::kWindshieldBottom - 22.0 * std::sin(std::numbers::pi * x / width);
}

void fill_quad(cairo_t* cr, Point a, Point b, Point c, Point d, Rgb from, Rgb to, bool horizontal) {
    cairo_pattern_t* shade = horizontal ? cairo_pattern_create_linear(std::min(a.x, d.x), 0, std::max(b.x, c.x), 0)
                                        : cairo_pattern_create_linear(0, std::min(a.y, b.y), 0, std::max(c.y, d.y));
    add_stop(shade, 0, from);
    add_stop(shade, 1, to);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_line_to(cr, c.x, c.y);
    cairo_line_to(cr, d.x, d.y);
    cairo_close_path(cr);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

void draw_frame(cairo_t* cr) {
    // The pillars lean in towards the roof; the centre post stands straight.
    const double bottom = example_panel::kWindshieldBottom + 4;
    fill_quad(cr, {0, 0}, {58, 0}, {18, bottom}, {0, bottom}, frame_light, frame_dark, true);
    fill_quad(cr, {width - 58.0, 0}, {width, 0}, {width, bottom}, {width - 18.0, bottom}, frame_dark, frame_light, true);
    fill_quad(cr, {width / 2.0 - 7, 0}, {width / 2.0 + 7, 0}, {width / 2.0 + 9, bottom}, {width / 2.0 - 9, bottom},
              frame_dark, frame_light, true);
    // The roof's edge across the top.
    fill_quad(cr, {0, 0}, {width, 0}, {width, 10}, {0, 10}, frame_light, frame_dark, false);
}

void draw_glareshield(cairo_t* cr) {
    cairo_move_to(cr, 0, shield_edge(0));
    for (int x = 1; x <= width; ++x) cairo_line_to(cr, x, shield_edge(x));
    cairo_line_to(cr, width, panel_top);
    cairo_line_to(cr, 0, panel_top);
    cairo_close_path(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, example_panel::kWindshieldBottom - 22.0, 0, panel_top);
    add_stop(shade, 0, shield_top);
    add_stop(shade, 1, shield_bottom);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    // Its lip, catching the light.
    cairo_rectangle(cr, 0, panel_top - 3, width, 3);
    set_colour(cr, lip);
    cairo_fill(cr);
}

void draw_panel_face(cairo_t* cr) {
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, panel_top, 0, height);
    add_stop(shade, 0, panel_upper);
    add_stop(shade, 1, panel_lower);
    cairo_rectangle(cr, 0, panel_top, width, height - panel_top);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    // The glareshield's shadow on the panel.
    cairo_pattern_t* fall = cairo_pattern_create_linear(0, panel_top, 0, panel_top + 12);
    add_stop(fall, 0, shadow, 0.8);
    add_stop(fall, 1, shadow, 0.0);
    cairo_rectangle(cr, 0, panel_top, width, 12);
    cairo_set_source(cr, fall);
    cairo_fill(cr);
    cairo_pattern_destroy(fall);
    // The panel's lower edge.
    cairo_rectangle(cr, 0, height - 2, width, 2);
    set_colour(cr, shadow);
    cairo_fill(cr);
}

// A slotted screw in the margin the gauges keep from the panel's edges.
void draw_screw(cairo_t* cr, Point centre) {
    circle_path(cr, centre, 4.5);
    set_colour(cr, screw_face);
    cairo_fill(cr);
    cairo_move_to(cr, centre.x - 3.5, centre.y + 1.5);
    cairo_line_to(cr, centre.x + 3.5, centre.y - 1.5);
    cairo_set_line_width(cr, 1.2);
    set_colour(cr, screw_slot);
    cairo_stroke(cr);
}

}  // namespace

void draw_example_panel(const std::filesystem::path& dir) {
    Canvas canvas(example_panel::kSize);
    cairo_t* cr = canvas.cr();
    // Back to front: the frame's feet stand behind the glareshield.
    draw_frame(cr);
    draw_glareshield(cr);
    draw_panel_face(cr);
    for (const Point p : {Point{8, panel_top + 8}, Point{width - 8.0, panel_top + 8}, Point{8, height - 8.0},
                          Point{width - 8.0, height - 8.0}})
        draw_screw(cr, p);
    // Nothing is drawn on the windshield, which stays pure black.
    write_bitmap(dir / "panel.bmp", canvas.over_black(frame_dark), {});
}

}  // namespace artgen
