/*
 * Draws bitmaps onto an RGB canvas, either upright or turned about a pivot, and writes the canvas
 * out as a PNG. needle_direction turns a value into an angle in degrees clockwise from straight
 * up, the same convention draw_needle takes for its direction. Both drawing functions change the
 * caller's canvas in place and clip to its bounds, so later drawing covers earlier. Pure black is
 * the see-through colour: draw_needle always skips it, draw_image only on request.
 */
#include "host/panel/draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace gh {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Direction of (dx, dy) in degrees clockwise from straight up, in [0, 360).
double bearing(double dx, double dy) {
    // Canvas y grows downward, hence -dy, and the swapped arguments measure from up rather than
    // from the right: (1, 0) gives 90, and (-1, 0) gives -90, returned as 270.
    const double a = std::atan2(dx, -dy) / kDegree;
    return a < 0 ? a + 360.0 : a;
}

}  // namespace

// write_png passes the pixel array on as bytes with a row stride of width * 3, which padding
// inside Rgb would break.
static_assert(sizeof(Rgb) == 3, "canvas pixels are written as packed RGB");

// Interpolates linearly between neighbouring points, whose values must ascend. With bearings 270
// at value 0 and 90 at value 10, the step is -180 + 360 = 180, so value 5 gives 270 + 90 = 360.
// The result is not wrapped to one turn.
double needle_direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value) {
    if (points == nullptr || count == 0) return 0.0;
    auto dir = [&](uint32_t i) { return bearing(points[i].point.x - pivot.x, points[i].point.y - pivot.y); };
    // Each step turns clockwise from the point before, so whole turns add up.
    double angle = dir(0);
    // Written as a negated comparison so that NaN, like a value at or below the first point, gives
    // the first direction.
    if (!(value > points[0].value)) return angle;
    for (uint32_t i = 1; i < count; ++i) {
        double step = dir(i) - dir(i - 1);
        if (step < 0) step += 360.0;
        const double lo = points[i - 1].value, hi = points[i].value;
        // The value is at least lo here, so t stays below 1. Two points with equal values act as a
        // jump: a value equal to both moves on to the later one's angle.
        if (value < hi) {
            const double t = hi > lo ? (value - lo) / (hi - lo) : 1.0;
            return angle + t * step;
        }
        angle += step;
    }
    return angle;
}

void draw_image(Canvas& canvas, const Bitmap& image, PixPoint at, bool black_transparent) {
    const int x0 = std::max(0, at.x), y0 = std::max(0, at.y);
    // For an image 20 wide at x = -5, x runs from 0 to 14 and reads source columns 5 to 19; an
    // image wholly outside leaves the loops empty.
    const int x1 = std::min(canvas.width, at.x + image.width), y1 = std::min(canvas.height, at.y + image.height);
    for (int y = y0; y < y1; ++y) {
        Rgb* dst = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
        for (int x = x0; x < x1; ++x) {
            const Rgb& src = image.at(x - at.x, y - at.y);
            if (black_transparent && src.is_black()) continue;
            dst[x] = src;
        }
    }
}

// Walks the canvas pixels and turns each back into the bitmap, so the turned image has no holes.
// At direction 90 the bitmap appears unturned: its art points right.
void draw_needle(Canvas& canvas, const Bitmap& image, PixPoint at, PixPoint pivot, double direction) {
    // Bitmap +x runs along (sin, -cos) of the direction, bitmap +y along (cos, sin).
    const double s = std::sin(direction * kDegree), c = std::cos(direction * kDegree);
    // Canvas extent of the turned bitmap: its four corners about the pivot.
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    const double corners[4][2] = {{-0.5, -0.5}, {image.width - 0.5, -0.5}, {-0.5, image.height - 0.5},
                                  {image.width - 0.5, image.height - 0.5}};
    for (const auto& corner : corners) {
        const double bx = corner[0] - pivot.x, by = corner[1] - pivot.y;
        const double dx = bx * s + by * c, dy = -bx * c + by * s;
        min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
        min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
    }
    const int x0 = std::max(0, at.x + static_cast<int>(std::floor(min_x)) - 1);
    const int x1 = std::min(canvas.width - 1, at.x + static_cast<int>(std::ceil(max_x)) + 1);
    const int y0 = std::max(0, at.y + static_cast<int>(std::floor(min_y)) - 1);
    const int y1 = std::min(canvas.height - 1, at.y + static_cast<int>(std::ceil(max_y)) + 1);

    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - at.x, dy = y - at.y;
            const double bx = pivot.x + dx * s - dy * c;
            const double by = pivot.y + dx * c + dy * s;
            // floor, not a plain cast, takes -0.3 to -1, which keeps fx and fy in [0, 1) and lets
            // the border pixels fade out.
            const int ix = static_cast<int>(std::floor(bx)), iy = static_cast<int>(std::floor(by));
            if (ix < -1 || iy < -1 || ix >= image.width || iy >= image.height) continue;
            const double fx = bx - ix, fy = by - iy;
            double coverage = 0, r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const int sx = ix + (k & 1), sy = iy + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
                const Rgb& p = image.at(sx, sy);
                if (p.is_black()) continue;
                const double w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                coverage += w, r += w * p.r, g += w * p.g, b += w * p.b;
            }
            // Also keeps mix from dividing by a coverage of zero.
            if (coverage < 1.0 / 512) continue;
            // Colour from the opaque neighbours only, so no black fringe.
            Rgb& d = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
            // With coverage 0.5, sum 100 and 40 beneath, the colour is 100 / 0.5 = 200 and the
            // result 40 + 160 * 0.5 = 120.
            auto mix = [&](uint8_t under, double sum) {
                return static_cast<uint8_t>(std::lround(under + (sum / coverage - under) * coverage));
            };
            d = Rgb{mix(d.r, r), mix(d.g, g), mix(d.b, b)};
        }
    }
}

bool write_png(const Canvas& canvas, const std::string& path, std::string& error) {
    if (canvas.width <= 0 || canvas.height <= 0) return error = "nothing was drawn", false;
    const auto* data = reinterpret_cast<const unsigned char*>(canvas.pixels.data());
    if (!stbi_write_png(path.c_str(), canvas.width, canvas.height, 3, data, canvas.width * 3))
        return error = "cannot write " + path, false;
    return true;
}

}  // namespace gh
