// Tessaly's art recipe: the face with three unlit lenses (4096), the
// coloured lamp set (8192, 8195, 8198) and the all-black lamp set (12288,
// 12291, 12294), all of the face's size.
#include "gauges/tessaly/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"

namespace artgen {
namespace {

constexpr int face_width = tessaly::kFaceSize.width, face_height = tessaly::kFaceSize.height;

// The glow of a lit lamp: a round glow with four shallow lobes, 180 pixels
// of one flat colour, the same for every lamp and centred on its lens.
constexpr int glow_size = 22;
constexpr const char* glow_mask[glow_size] = {
    "......................",
    "......................",
    "......................",
    ".........####.........",
    ".......########.......",
    ".......########.......",
    "......##########......",
    "....##############....",
    "....##############....",
    "...################...",
    "...################...",
    "...################...",
    "...################...",
    "....##############....",
    "....##############....",
    "......##########......",
    ".......########.......",
    ".......########.......",
    ".........####.........",
    "......................",
    "......................",
    "......................",
};

constexpr int glow_pixels() {
    int n = 0;
    for (const char* row : glow_mask)
        for (int x = 0; x < glow_size; ++x) n += row[x] == '#';
    return n;
}
static_assert(glow_pixels() == 180);

struct Lamp {
    const char* glow_file;
    geometry::Box glow_box;     // where the glow mask lies
    Rgb glow;                   // the lit colour
    Rgb lens_bright, lens_dim;  // the unlit lens, centre to edge
};

// Left to right: inner (white), middle (amber), outer (blue).
constexpr Lamp lamps[] = {
    {.glow_file = "8198.bmp", .glow_box = tessaly::kInnerGlow,  .glow = {230, 230, 230},
     .lens_bright = {150, 150, 142}, .lens_dim = {76, 76, 72}},
    {.glow_file = "8195.bmp", .glow_box = tessaly::kMiddleGlow, .glow = {255, 131, 0},
     .lens_bright = {150, 86, 22},   .lens_dim = {70, 36, 8}},
    {.glow_file = "8192.bmp", .glow_box = tessaly::kOuterGlow,  .glow = {0, 0, 255},
     .lens_bright = {52, 64, 140},   .lens_dim = {18, 22, 64}},
};

constexpr bool glow_boxes_fit_the_mask() {
    for (const Lamp& lamp : lamps)
        if (lamp.glow_box.width != glow_size || lamp.glow_box.height != glow_size) return false;
    return true;
}
static_assert(glow_boxes_fit_the_mask());

constexpr const char* black_set[] = {"12288.bmp", "12291.bmp", "12294.bmp"};

// The lens sits where the glow mask is centred (a pixel corner).
constexpr Point lens_centre(const Lamp& lamp) {
    return {lamp.glow_box.x + glow_size / 2.0, lamp.glow_box.y + glow_size / 2.0};
}
constexpr double mount_radius = 10.5, mount_lip = 8.0, lens_radius = 6.0;

constexpr Rgb plate_top{104, 106, 110};
constexpr Rgb plate_bottom{70, 72, 77};
constexpr Rgb plate_light{150, 152, 157};
constexpr Rgb plate_shadow{44, 45, 49};
constexpr Rgb chrome_light{224, 225, 230};
constexpr Rgb chrome_dark{58, 59, 64};
constexpr Rgb highlight{255, 255, 255};

// A ring lit from the upper left (`raised`) or the lower right.
void chrome_disc(cairo_t* cr, Point c, double radius, bool raised) {
    cairo_pattern_t* shade = cairo_pattern_create_linear(c.x - radius, c.y - radius, c.x + radius, c.y + radius);
    add_stop(shade, 0, raised ? chrome_light : chrome_dark);
    add_stop(shade, 1, raised ? chrome_dark : chrome_light);
    circle_path(cr, c, radius);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

void draw_lens(cairo_t* cr, const Lamp& lamp) {
    const Point c = lens_centre(lamp);
    chrome_disc(cr, c, mount_radius, true);
    chrome_disc(cr, c, mount_lip, false);
    cairo_pattern_t* glass = cairo_pattern_create_radial(c.x - 1.5, c.y - 1.5, 0.5, c.x, c.y, lens_radius);
    add_stop(glass, 0, lamp.lens_bright);
    add_stop(glass, 1, lamp.lens_dim);
    circle_path(cr, c, lens_radius);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    // A small reflection of the cockpit light on the glass.
    cairo_save(cr);
    cairo_translate(cr, c.x - 2.2, c.y - 2.4);
    cairo_scale(cr, 1.6, 1.0);
    circle_path(cr, {0, 0}, 1.2);
    cairo_restore(cr);
    set_colour(cr, highlight, 0.45);
    cairo_fill(cr);
}

void draw_face(const std::filesystem::path& path) {
    Canvas canvas(face_width, face_height);
    cairo_t* cr = canvas.cr();
    cairo_pattern_t* plate = cairo_pattern_create_linear(0, 0, 0, face_height);
    add_stop(plate, 0, plate_top);
    add_stop(plate, 1, plate_bottom);
    cairo_set_source(cr, plate);
    cairo_paint(cr);
    cairo_pattern_destroy(plate);
    // One-pixel bevel round the plate.
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, 0.5, face_height);
    cairo_line_to(cr, 0.5, 0.5);
    cairo_line_to(cr, face_width, 0.5);
    set_colour(cr, plate_light);
    cairo_stroke(cr);
    cairo_move_to(cr, face_width - 0.5, 1);
    cairo_line_to(cr, face_width - 0.5, face_height - 0.5);
    cairo_line_to(cr, 1, face_height - 0.5);
    set_colour(cr, plate_shadow);
    cairo_stroke(cr);
    for (const Lamp& lamp : lamps) draw_lens(cr, lamp);
    write_bitmap(path, canvas.opaque(), {});
}

void draw_glow(const std::filesystem::path& path, const Lamp& lamp) {
    Image image(face_width, face_height);
    for (int y = 0; y < glow_size; ++y)
        for (int x = 0; x < glow_size; ++x)
            if (glow_mask[y][x] == '#') image.at(lamp.glow_box.x + x, lamp.glow_box.y + y) = lamp.glow;
    const Rgb exact[] = {lamp.glow};
    write_bitmap(path, image, exact);
}

}  // namespace

void draw_tessaly(const std::filesystem::path& dir) {
    draw_face(dir / "4096.bmp");
    for (const Lamp& lamp : lamps) draw_glow(dir / lamp.glow_file, lamp);
    for (const char* file : black_set) write_bitmap(dir / file, Image(face_width, face_height), {});
}

}  // namespace artgen
