// The scaler against the taps and weights it is made from, summed exactly in
// doubles: every pixel of every module's picture, at the sizes the example
// panel draws them and at extremes either way, over a background whose every
// pixel differs, lies within one level of the exact sum on each channel, and
// so does its alpha over a background partly see-through. A kept layer, made
// whole or mended where its picture changed, draws the very bytes the scaler
// draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/render/scale.h"
#include "tests/support.h"

namespace gh {
namespace {

// The destination pixel from the taps in doubles: the weighted sum of the
// pixels that are not black, plus what of the pixel beneath they leave; over
// a pixel that is partly see-through (alpha below 255), what they leave
// counts by its alpha, the colour is the sum's, and the pixel becomes as
// opaque as the two together.
struct Exact {
    render::Rgb colour;
    uint8_t     alpha = 255;
};
Exact exact_pixel(const render::Canvas& image, const render::Scaling& s, int dx, int dy, render::Rgb under, uint8_t under_alpha) {
    double r = 0, g = 0, b = 0, cover = 0;
    const auto& rows = s.rows;
    const auto& columns = s.columns;
    for (int i = rows.first[static_cast<size_t>(dy)]; i < rows.first[static_cast<size_t>(dy) + 1]; ++i)
        for (int j = columns.first[static_cast<size_t>(dx)]; j < columns.first[static_cast<size_t>(dx) + 1]; ++j) {
            const render::Tap& ty = rows.taps[static_cast<size_t>(i)];
            const render::Tap& tx = columns.taps[static_cast<size_t>(j)];
            const render::Rgb& p = image.at(tx.index, ty.index);
            if (p.is_black()) continue;
            const double w = tx.weight * ty.weight;
            r += w * p.r, g += w * p.g, b += w * p.b, cover += w;
        }
    if (cover <= 0) return {under, under_alpha};
    const double keep = std::max(0.0, 1.0 - cover) * under_alpha / 255.0, total = std::min(1.0, cover + keep);
    auto level = [&](double v, uint8_t u) {
        return static_cast<uint8_t>(std::clamp(std::lround((v + keep * u) / total), 0L, 255L));
    };
    return {{level(r, under.r), level(g, under.g), level(b, under.b)},
            static_cast<uint8_t>(std::clamp(std::lround(total * 255.0), 0L, 255L))};
}

// A canvas whose every pixel differs from its neighbours; with alpha, some
// of it see-through, some partly, most opaque, as a window's background is.
render::Canvas background(int w, int h, bool with_alpha = false) {
    render::Canvas c;
    c.width = w, c.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            c.pixels.push_back({static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5 + 40), static_cast<uint8_t>(x ^ y)});
            if (with_alpha) c.alpha.push_back((x + 2 * y) % 5 == 0 ? 0 : (x * y) % 7 == 0 ? 90 : 255);
        }
    return c;
}

// A picture with opaque runs, lone pixels, black holes and every level.
render::Canvas patterned(int w, int h) {
    render::Canvas c;
    c.width = w, c.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool hole = (x * 5 + y * 3) % 7 == 0 || (x / 4 + y / 3) % 5 == 0;
            c.pixels.push_back(hole ? render::Rgb{} : render::Rgb{static_cast<uint8_t>(x * 31 + y * 17), static_cast<uint8_t>(255 - x * y),
                                                  static_cast<uint8_t>((x + y) * 13)});
        }
    return c;
}

struct Picture {
    std::string    label;
    render::Canvas canvas;
};

// Every module's own picture, once drawn, and the patterned one.
std::vector<Picture> pictures() {
    std::vector<Picture> out;
    for (const char* module : {"Halvex", "Corvane", "Tessaly", "Mirrow", "Zendor"}) {
        test::LoadedGauge g(module);
        if (g.gauge == nullptr) {
            ADD_FAILURE() << module << ": " << g.error;
            continue;
        }
        g.start();
        g.host.set_token(624, 30), g.host.set_token(643, 70), g.host.set_token(138, 5000), g.host.set_token(354, 2);
        g.host.run_cycle(*g.gauge);
        out.push_back({module, g.gauge->canvas});
        g.host.kill(*g.gauge);
    }
    out.push_back({"patterned", patterned(37, 23)});
    return out;
}

// Destination sizes for a source of w x h: the example panel's shrink and
// growth, a third, a tenth (whose many taps are summed in doubles), a steep
// growth, and each axis its own way.
std::vector<std::pair<int, int>> sizes(int w, int h) {
    auto at = [&](double fx, double fy) {
        return std::pair<int, int>(std::max(1, static_cast<int>(std::lround(w * fx))),
                                   std::max(1, static_cast<int>(std::lround(h * fy))));
    };
    return {at(276.0 / 302, 276.0 / 302), at(2, 2), at(96.0 / 151, 96.0 / 151), at(1, 1), at(1.0 / 3, 1.0 / 3),
            at(0.1, 0.1), at(3.7, 3.7), at(0.8, 1.35)};
}

TEST(Scaler, StaysWithinOneLevelOfTheExactSum) {
    int fixed = 0, exact = 0;
    for (const bool with_alpha : {false, true})
        for (const Picture& p : pictures())
            for (const auto& [w, h] : sizes(p.canvas.width, p.canvas.height)) {
                const std::string label = p.label + " to " + std::to_string(w) + " x " + std::to_string(h) +
                                          (with_alpha ? ", over a see-through background" : "");
                const render::Scaling s = render::make_scaling(p.canvas.width, p.canvas.height, w, h);
                (s.fixed ? fixed : exact) += 1;
                const render::Canvas under = background(w + 6, h + 6, with_alpha);
                render::Canvas drawn = under;
                render::draw_scaled(drawn, p.canvas, 3, 3, s);
                for (int y = 0; y < drawn.height; ++y)
                    for (int x = 0; x < drawn.width; ++x) {
                        const bool inside = x >= 3 && y >= 3 && x < 3 + w && y < 3 + h;
                        const Exact want = inside ? exact_pixel(p.canvas, s, x - 3, y - 3, under.at(x, y), under.alpha_at(x, y))
                                                  : Exact{under.at(x, y), under.alpha_at(x, y)};
                        const render::Rgb got = drawn.at(x, y);
                        const int off = std::max({std::abs(got.r - want.colour.r), std::abs(got.g - want.colour.g),
                                                  std::abs(got.b - want.colour.b), std::abs(drawn.alpha_at(x, y) - want.alpha)});
                        if (off > 1)
                            FAIL() << label << ": pixel (" << x << ", " << y << ") is off by " << off
                                   << (s.fixed ? "" : " (in doubles)");
                    }
            }
    EXPECT_GT(fixed, 0) << "no scaling summed in whole numbers";
    EXPECT_GT(exact, 0) << "no scaling summed in doubles";
}

TEST(Scaler, AKeptLayerDrawsWhatTheScalerDraws) {
    for (const bool with_alpha : {false, true})
        for (const Picture& p : pictures())
            for (const auto& [w, h] : sizes(p.canvas.width, p.canvas.height)) {
                const std::string label = p.label + " to " + std::to_string(w) + " x " + std::to_string(h) +
                                          (with_alpha ? ", over a see-through background" : "");
                const render::Scaling s = render::make_scaling(p.canvas.width, p.canvas.height, w, h);
                const render::Canvas under = background(w + 4, h + 4, with_alpha);
                render::ScaledLayer layer;
                render::rescale(layer, p.canvas, s, {});  // a new layer is made whole
                render::Canvas want = under, got = under;
                render::draw_scaled(want, p.canvas, 2, 2, s);
                render::draw_layer(got, layer, p.canvas, s, 2, 2);
                EXPECT_TRUE(got.pixels == want.pixels && got.alpha == want.alpha) << label << ", made whole";

                // A patch of the picture changes: mending its footprint is enough.
                render::Canvas changed = p.canvas;
                const render::Rect patch = render::intersect({changed.width / 3, changed.height / 4, changed.width / 3 + 9, changed.height / 4 + 5},
                                             render::whole(changed));
                for (int y = patch.y0; y < patch.y1; ++y)
                    for (int x = patch.x0; x < patch.x1; ++x)
                        changed.pixels[static_cast<size_t>(y) * changed.width + x] =
                            (x + y) % 3 == 0 ? render::Rgb{} : render::Rgb{static_cast<uint8_t>(x * 9), 200, static_cast<uint8_t>(y * 11)};
                render::rescale(layer, changed, s, render::scaled_footprint(s, patch));
                want = under, got = under;
                render::draw_scaled(want, changed, 2, 2, s);
                render::draw_layer(got, layer, changed, s, 2, 2, {0, 0, w / 2 + 2, h + 4});
                render::draw_layer(got, layer, changed, s, 2, 2, {w / 2 + 2, 0, w + 4, h + 4});
                EXPECT_TRUE(got.pixels == want.pixels && got.alpha == want.alpha) << label << ", mended and drawn in two clips";
            }
}

}  // namespace
}  // namespace gh
