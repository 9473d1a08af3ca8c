// Halvex's art recipe: the unlit lamp (4096), the all-black image 0 (8192)
// and the lit lamp (8195), all of the lamp's size, and the "STOP" chime.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "gauges/halvex/geometry.h"
#include "tools/artgen/artwork.h"
#include "tools/artgen/bmp.h"
#include "tools/artgen/canvas.h"
#include "tools/artgen/wav.h"

namespace artgen {
namespace {

constexpr int lamp_width = halvex::kLampSize.width, lamp_height = halvex::kLampSize.height;
// The face inside the bezel.
constexpr double face_x = halvex::kLampFace.x, face_y = halvex::kLampFace.y;
constexpr double face_w = halvex::kLampFace.width, face_h = halvex::kLampFace.height;

constexpr Rgb letter_black{10, 10, 10};  // "black" letters; pure black would be see-through
constexpr Rgb bezel_grey{128, 129, 134};
constexpr Rgb bezel_light{196, 197, 202};
constexpr Rgb bezel_shadow{66, 67, 72};
constexpr Rgb olive_top{132, 124, 60};
constexpr Rgb olive_bottom{100, 94, 42};
constexpr Rgb yellow_top{255, 236, 72};
constexpr Rgb yellow_bottom{246, 200, 16};

constexpr const char* legend = "DH";
constexpr double legend_size = 31;
constexpr Point legend_middle{lamp_width / 2.0, lamp_height / 2.0};

// A raised outer ring and a sunken inner ring: light from the upper left.
struct BevelRing {
    double inset, thickness;
    Rgb upper_left, lower_right;
};

constexpr BevelRing bezel_rings[] = {
    {.inset = 0, .thickness = 2, .upper_left = bezel_light,  .lower_right = bezel_shadow},
    {.inset = 3, .thickness = 2, .upper_left = bezel_shadow, .lower_right = bezel_light},
};

void draw_ring(cairo_t* cr, const BevelRing& ring) {
    const double x0 = ring.inset, y0 = ring.inset;
    const double x1 = lamp_width - ring.inset, y1 = lamp_height - ring.inset;
    const double t = ring.thickness;
    // Upper and left edges, mitred at the two corners where the colours meet.
    cairo_move_to(cr, x0, y1);
    cairo_line_to(cr, x0, y0);
    cairo_line_to(cr, x1, y0);
    cairo_line_to(cr, x1 - t, y0 + t);
    cairo_line_to(cr, x0 + t, y0 + t);
    cairo_line_to(cr, x0 + t, y1 - t);
    cairo_close_path(cr);
    set_colour(cr, ring.upper_left);
    cairo_fill(cr);
    cairo_move_to(cr, x1, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x0, y1);
    cairo_line_to(cr, x0 + t, y1 - t);
    cairo_line_to(cr, x1 - t, y1 - t);
    cairo_line_to(cr, x1 - t, y0 + t);
    cairo_close_path(cr);
    set_colour(cr, ring.lower_right);
    cairo_fill(cr);
}

void draw_face(cairo_t* cr, Rgb top, Rgb bottom) {
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, face_y, 0, face_y + face_h);
    add_stop(shade, 0, top);
    add_stop(shade, 1, bottom);
    cairo_rectangle(cr, face_x, face_y, face_w, face_h);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    text_centred(cr, Typeface::Bold, legend_size, legend, legend_middle, letter_black);
}

void draw_unlit(const std::filesystem::path& path) {
    Canvas canvas(lamp_width, lamp_height);
    cairo_t* cr = canvas.cr();
    set_colour(cr, bezel_grey);
    cairo_paint(cr);
    for (const BevelRing& ring : bezel_rings) draw_ring(cr, ring);
    draw_face(cr, olive_top, olive_bottom);
    const Rgb exact[] = {letter_black};
    write_bitmap(path, canvas.opaque(), exact);
}

void draw_dark(const std::filesystem::path& path) { write_bitmap(path, Image(lamp_width, lamp_height), {}); }

// Only the face: the border stays pure black so the bezel shows through.
void draw_lit(const std::filesystem::path& path) {
    Canvas canvas(lamp_width, lamp_height);
    cairo_t* cr = canvas.cr();
    draw_face(cr, yellow_top, yellow_bottom);
    const Rgb exact[] = {letter_black};
    write_bitmap(path, canvas.over_black(yellow_bottom), exact);
}

// "STOP": a falling two-tone chime, 13142 samples of 8-bit mono at 11025 Hz.
constexpr uint32_t sample_rate = 11025;
constexpr size_t chime_samples = 13142;
constexpr double tone_hz[] = {880.0, 660.0};
// Relative strength of the 1st, 2nd and 3rd harmonic: a bell-like timbre
// that still crosses the midpoint only twice per period.
constexpr double harmonics[] = {1.0, 0.3, 0.12};
constexpr double attack_seconds = 0.010, release_seconds = 0.040, decay_per_second = 1.2;
constexpr double peak = 118;  // of 127: near full scale, never clipped
constexpr const char* chime_title = "Halvex decision height warning chime";
constexpr uint32_t chime_title_field = 50;  // makes the LIST chunk 62 bytes

// Raised-cosine ramp from 0 to 1 over `length` seconds.
double ramp(double t, double length) {
    return t >= length ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * t / length);
}

std::vector<uint8_t> chime() {
    const size_t tone_length = chime_samples / std::size(tone_hz);
    std::vector<double> wave(chime_samples);
    for (size_t i = 0; i < chime_samples; ++i) {
        const size_t tone = std::min(i / tone_length, std::size(tone_hz) - 1);
        const size_t start = tone * tone_length;
        const size_t end = tone + 1 == std::size(tone_hz) ? chime_samples : start + tone_length;
        const double t = static_cast<double>(i - start) / sample_rate;
        const double left = static_cast<double>(end - 1 - i) / sample_rate;
        const double envelope = ramp(t, attack_seconds) * ramp(left, release_seconds) * std::exp(-decay_per_second * t);
        double v = 0;
        for (size_t h = 0; h < std::size(harmonics); ++h)
            v += harmonics[h] * std::sin(2 * std::numbers::pi * tone_hz[tone] * (h + 1) * t);
        wave[i] = envelope * v;
    }
    double loudest = 0;
    for (double v : wave) loudest = std::max(loudest, std::abs(v));
    std::vector<uint8_t> samples(chime_samples);
    for (size_t i = 0; i < chime_samples; ++i)
        samples[i] = static_cast<uint8_t>(128 + std::lround(wave[i] * peak / loudest));
    return samples;
}

}  // namespace

void draw_halvex(const std::filesystem::path& dir) {
    draw_unlit(dir / "4096.bmp");
    draw_dark(dir / "8192.bmp");
    draw_lit(dir / "8195.bmp");
    const std::vector<uint8_t> samples = chime();
    write_file(dir / "stop.wav", encode_wave(samples, sample_rate, chime_title, chime_title_field));
}

}  // namespace artgen
