// The 256-colour quantiser shared by the art generator and the repaint: the
// same picture always gives the same palette and indices.

#include "host/render/quantise.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace gh::render {
namespace {

// Packs a colour as 0xRRGGBB, so {1, 2, 3} gives 0x010203 and maps keyed by it run in order of
// red, then green, then blue.
uint32_t key(Rgb c) { return static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b; }

// A distinct colour and how many pixels have it.
struct Weighted {
    Rgb colour;
    uint64_t count;
};

// A box of the median cut: a run of colours in `colours`.
struct Box {
    // Half open; the boxes lie side by side, cover the whole of `colours` and are never empty.
    size_t begin, end;
};

int channel_of(Rgb c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; }

// The channel with the widest spread, and that spread.
std::pair<int, int> widest_channel(const std::vector<Weighted>& colours, Box box) {
    // Starting below zero lets the first channel win even with no spread; on a tie the earlier
    // channel stays.
    int best_axis = 0, best_range = -1;
    for (int axis = 0; axis < 3; ++axis) {
        int lo = 255, hi = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            lo = std::min(lo, channel_of(colours[i].colour, axis));
            hi = std::max(hi, channel_of(colours[i].colour, axis));
        }
        if (hi - lo > best_range) best_axis = axis, best_range = hi - lo;
    }
    return {best_axis, best_range};
}

// The mean weighted by pixel count, n / 2 rounding it to nearest: a sum of 5 over 2 pixels gives
// (5 + 1) / 2 = 3. A box holds at least one counted colour, so n is not zero.
Rgb mean_colour(const std::vector<Weighted>& colours, Box box) {
    uint64_t r = 0, g = 0, b = 0, n = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        const auto& w = colours[i];
        r += w.colour.r * w.count, g += w.colour.g * w.count, b += w.colour.b * w.count, n += w.count;
    }
    Rgb mean{static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
             static_cast<uint8_t>((b + n / 2) / n)};
    // Dark colours can average to pure black, which is entry 0's alone, so the mean is lifted by
    // one step.
    return mean.is_black() ? Rgb{1, 1, 1} : mean;
}

// Splits the boxes until there are `slots`, always the box whose widest
// channel spread times its pixel count is largest, at its weighted median.
std::vector<Rgb> median_cut(std::vector<Weighted> colours, size_t slots) {
    std::vector<Box> boxes{{0, colours.size()}};
    while (boxes.size() < slots) {
        // One past the last box means that none can be split.
        size_t pick = boxes.size();
        uint64_t best = 0;
        int pick_axis = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A single colour cannot be divided, however many pixels it has.
            if (boxes[i].end - boxes[i].begin < 2) continue;
            const auto [axis, range] = widest_channel(colours, boxes[i]);
            uint64_t population = 0;
            for (size_t k = boxes[i].begin; k < boxes[i].end; ++k) population += colours[k].count;
            const uint64_t score = static_cast<uint64_t>(range) * population;
            if (score > best) best = score, pick = i, pick_axis = axis;
        }
        if (pick == boxes.size()) break;
        Box box = boxes[pick];
        // Only this box's run is reordered, so the other boxes keep their colours. A stable sort
        // leaves equal channel values in their earlier order, which keeps the palette repeatable.
        std::stable_sort(colours.begin() + box.begin, colours.begin() + box.end,
                         [axis = pick_axis](const Weighted& a, const Weighted& b) {
                             return channel_of(a.colour, axis) < channel_of(b.colour, axis);
                         });
        uint64_t total = 0, seen = 0;
        for (size_t k = box.begin; k < box.end; ++k) total += colours[k].count;
        size_t cut = box.begin + 1;
        // Stops one short of the end so that both halves get a colour. With counts 1, 1, 6 the
        // total is 8 and `seen` reaches only 2, so the cut falls before the third colour; with 5,
        // 1, 1 the first already passes half and stands alone.
        for (size_t k = box.begin; k < box.end - 1; ++k) {
            seen += colours[k].count;
            cut = k + 1;
            if (2 * seen >= total) break;
        }
        boxes[pick] = {box.begin, cut};
        boxes.insert(boxes.begin() + pick + 1, Box{cut, box.end});
    }
    std::vector<Rgb> result;
    for (const Box& box : boxes) result.push_back(mean_colour(colours, box));
    return result;
}

// Squared, since only the order matters; the largest, 3 * 255 * 255 = 195075, fits an int.
uint32_t distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace

// Palette order is black, then the exact colours as given, then those chosen from the picture.
// Throws when the distinct exact colours other than black outnumber the entries after 0.
IndexedImage quantise(int width, int height, std::span<const Rgb> pixels, std::span<const Rgb> exact) {
    IndexedImage out;
    out.width = width;
    out.height = height;

    size_t used = 1;  // entry 0: pure black
    std::map<uint32_t, uint8_t> fixed{{key(Rgb{0, 0, 0}), 0}};
    for (Rgb c : exact) {
        // Black and repeated colours already have an entry and take no second one.
        if (fixed.contains(key(c))) continue;
        if (used == out.palette.size()) throw std::runtime_error("too many exact colours for one palette");
        fixed.emplace(key(c), static_cast<uint8_t>(used));
        out.palette[used++] = c;
    }

    // Counts only colours without an entry yet. The map is sorted, so what follows depends on the
    // counts and not on where the pixels lie.
    std::map<uint32_t, uint64_t> histogram;
    for (Rgb c : pixels)
        if (!fixed.contains(key(c))) ++histogram[key(c)];
    std::vector<Weighted> rest;
    for (auto [k, count] : histogram)
        rest.push_back({Rgb{static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)}, count});

    const size_t slots = out.palette.size() - used;
    std::vector<Rgb> chosen;
    // When all fit, each keeps its own entry and the search below finds it at distance 0.
    if (rest.size() <= slots) {
        for (const auto& w : rest) chosen.push_back(w.colour);
    } else {
        chosen = median_cut(std::move(rest), slots);
    }
    for (Rgb c : chosen) out.palette[used++] = c;

    // Every other colour takes its nearest entry, never entry 0.
    std::map<uint32_t, uint8_t> lookup = fixed;
    out.indices.reserve(pixels.size());
    for (Rgb c : pixels) {
        // Starts from the fixed colours, so those skip the search, and remembers each new colour,
        // so the palette is scanned once per distinct colour rather than per pixel.
        auto [it, fresh] = lookup.try_emplace(key(c), 0);
        if (fresh) {
            uint32_t best = UINT32_MAX;
            for (size_t i = 1; i < used; ++i) {
                const uint32_t d = distance(c, out.palette[i]);
                // Strictly less, so the lowest index wins between equally near entries.
                if (d < best) best = d, it->second = static_cast<uint8_t>(i);
            }
        }
        out.indices.push_back(it->second);
    }
    return out;
}

}  // namespace gh::render
