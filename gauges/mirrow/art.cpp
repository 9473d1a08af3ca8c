// Mirrow's art recipe: the unlit red lens in a chrome bezel (4096) and the
// lit lens on black (8192), both of the lamp's size.
#include "gauges/mirrow/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"

namespace artgen {
namespace {

// The lens is the disc that exactly covers its box.
constexpr geometry::Box lens = mirrow::kLens;
constexpr Point lens_centre{lens.x + lens.width / 2.0, lens.y + lens.height / 2.0};
constexpr double lens_radius = lens.width / 2.0;
static_assert(lens.width == lens.height);
constexpr double bezel_outer = 74.0, bezel_inner = 64.0;

constexpr Rgb panel_grey{34, 35, 38};
constexpr Rgb chrome_light{236, 237, 241};
constexpr Rgb chrome_mid{150, 152, 158};
constexpr Rgb chrome_dark{46, 47, 52};
constexpr Rgb unlit_centre{108, 20, 18};
constexpr Rgb unlit_edge{44, 6, 6};
constexpr Rgb lit_centre{255, 120, 96};
constexpr Rgb lit_mid{236, 28, 20};
constexpr Rgb lit_edge{150, 8, 6};
constexpr Rgb highlight{255, 255, 255};

// Concentric prism rings of the lens, as fractions of its radius.
constexpr double prism_rings[] = {0.25, 0.45, 0.65, 0.85};

void chrome_ring(cairo_t* cr, double outer, double inner, bool raised) {
    cairo_pattern_t* shade = cairo_pattern_create_linear(lens_centre.x - outer, lens_centre.y - outer,
                                                         lens_centre.x + outer, lens_centre.y + outer);
    add_stop(shade, 0.0, raised ? chrome_light : chrome_dark);
    add_stop(shade, 0.5, chrome_mid);
    add_stop(shade, 1.0, raised ? chrome_dark : chrome_light);
    circle_path(cr, lens_centre, outer);
    circle_path(cr, lens_centre, inner);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_pattern_destroy(shade);
}

// The glass: a radial glow, prism rings and a reflection at the upper left.
void draw_lens(cairo_t* cr, Rgb centre, Rgb mid, Rgb edge, double reflection) {
    cairo_pattern_t* glass = cairo_pattern_create_radial(lens_centre.x - 12, lens_centre.y - 12, 4, lens_centre.x,
                                                         lens_centre.y, lens_radius);
    add_stop(glass, 0.0, centre);
    add_stop(glass, 0.55, mid);
    add_stop(glass, 1.0, edge);
    circle_path(cr, lens_centre, lens_radius);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);

    cairo_set_line_width(cr, 1.2);
    for (double ring : prism_rings) {
        circle_path(cr, lens_centre, lens_radius * ring);
        set_colour(cr, edge, 0.35);
        cairo_stroke(cr);
    }
    cairo_save(cr);
    cairo_translate(cr, lens_centre.x - 22, lens_centre.y - 26);
    cairo_rotate(cr, -0.6);
    cairo_scale(cr, 1.0, 0.55);
    circle_path(cr, {0, 0}, 16);
    cairo_restore(cr);
    cairo_pattern_t* shine = cairo_pattern_create_radial(lens_centre.x - 22, lens_centre.y - 26, 0,
                                                         lens_centre.x - 22, lens_centre.y - 26, 16);
    add_stop(shine, 0, highlight, reflection);
    add_stop(shine, 1, highlight, 0);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
}

void draw_unlit(const std::filesystem::path& path) {
    Canvas canvas(mirrow::kLampSize);
    cairo_t* cr = canvas.cr();
    set_colour(cr, panel_grey);
    cairo_paint(cr);
    chrome_ring(cr, bezel_outer, bezel_inner, true);
    chrome_ring(cr, bezel_inner, lens_radius - 0.5, false);
    draw_lens(cr, unlit_centre, unlit_centre, unlit_edge, 0.35);
    write_bitmap(path, canvas.opaque(), {});
}

// Only the glass: outside it the image is pure black, so the bezel shows.
void draw_lit(const std::filesystem::path& path) {
    Canvas canvas(mirrow::kLampSize);
    cairo_t* cr = canvas.cr();
    circle_path(cr, lens_centre, lens_radius);
    cairo_clip(cr);
    draw_lens(cr, lit_centre, lit_mid, lit_edge, 0.55);
    write_bitmap(path, canvas.over_black(unlit_edge), {});
}

}  // namespace

void draw_mirrow(const std::filesystem::path& dir) {
    draw_unlit(dir / "4096.bmp");
    draw_lit(dir / "8192.bmp");
}

}  // namespace artgen
