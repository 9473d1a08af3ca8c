#include "host/render/scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gh {
namespace {

// One resampling tap: a source index and its weight.
struct Tap {
    int    index;
    double weight;
};

// The taps of every destination index along one axis: box coverage when
// shrinking, so that every source pixel counts; linear between the two
// nearest source pixels when growing.
std::vector<std::vector<Tap>> axis_taps(int source, int destination) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(destination));
    const double step = static_cast<double>(source) / destination;  // source pixels per destination pixel
    for (int d = 0; d < destination; ++d) {
        auto& t = taps[static_cast<size_t>(d)];
        if (step > 1.0) {
            const double from = d * step, to = (d + 1) * step;
            for (int s = static_cast<int>(std::floor(from)); s < std::min(source, static_cast<int>(std::ceil(to))); ++s) {
                const double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
                if (cover > 0) t.push_back({s, cover / step});
            }
        } else {
            const double centre = std::clamp((d + 0.5) * step - 0.5, 0.0, static_cast<double>(source - 1));
            const int s0 = static_cast<int>(std::floor(centre));
            const double f = centre - s0;
            t.push_back({s0, 1.0 - f});
            if (f > 0 && s0 + 1 < source) t.push_back({s0 + 1, f});
        }
    }
    return taps;
}

}  // namespace

void draw_scaled(Canvas& canvas, const Canvas& image, int x, int y, int width, int height) {
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return;
    const auto columns = axis_taps(image.width, width);
    const auto rows = axis_taps(image.height, height);
    for (int dy = 0; dy < height; ++dy) {
        const int py = y + dy;
        if (py < 0 || py >= canvas.height) continue;
        for (int dx = 0; dx < width; ++dx) {
            const int px = x + dx;
            if (px < 0 || px >= canvas.width) continue;
            // Premultiplied by coverage: pure black counts as no paint at all.
            double r = 0, g = 0, b = 0, cover = 0;
            for (const Tap& ty : rows[static_cast<size_t>(dy)])
                for (const Tap& tx : columns[static_cast<size_t>(dx)]) {
                    const Rgb& s = image.at(tx.index, ty.index);
                    if (s.is_black()) continue;
                    const double w = tx.weight * ty.weight;
                    r += w * s.r;
                    g += w * s.g;
                    b += w * s.b;
                    cover += w;
                }
            if (cover <= 0) continue;
            Rgb& d = canvas.pixels[static_cast<size_t>(py) * canvas.width + px];
            const double keep = std::max(0.0, 1.0 - cover);
            auto mix = [keep](double paint, uint8_t under) {
                return static_cast<uint8_t>(std::clamp(std::lround(paint + keep * under), 0L, 255L));
            };
            d = {mix(r, d.r), mix(g, d.g), mix(b, d.b)};
        }
    }
}

}  // namespace gh
