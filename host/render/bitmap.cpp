// Decodes the modules' 8-bit bitmaps (and the artwork's BMP files) into
// top-down RGB, and the bordered words and outline that a needle samples.
#include "host/render/bitmap.h"

#include <algorithm>

#include <cstring>

namespace gh::render {
namespace {

// Turns stored bitmaps into top-down RGB, writes palette pictures back in the stored form, and
// derives the data a resampler reads. Both decoding entry points end in one routine that checks
// the header fields and the data length before it touches the output, so a refused bitmap leaves
// the caller's Bitmap as it was. Sampling data is built from finished pixels, so prepare_sampling
// has to follow decoding and be repeated if the pixels change. The byte readers check no bounds;
// their callers establish the length first.
uint32_t u32(std::span<const uint8_t> d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

constexpr size_t kFileHeaderSize = 14;
// Zero can stand for "no offset" because a real one, counted from the start of the DIB, is at
// least 40.
constexpr size_t kNoOffset = 0;  // the pixels follow the palette

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 256 * 4;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dots per inch

// Decodes the DIB in `data`; its pixel rows start at `pixels_at` when the
// file header gives their offset, else right after the palette.
bool decode(std::span<const uint8_t> data, size_t pixels_at, Bitmap& out, std::string& error, BitmapDepths depths) {
    if (data.size() < 40) return error = "bitmap is shorter than its 40-byte header", false;
    const uint32_t header_size = u32(data, 0);
    const int32_t width = static_cast<int32_t>(u32(data, 4));
    const int32_t raw_height = static_cast<int32_t>(u32(data, 8));
    const uint16_t bit_count = u16(data, 14);
    const uint32_t compression = u32(data, 16);
    const uint32_t colors_used = u32(data, 32);
    const bool deep = depths == BitmapDepths::EightOrTwentyFour;
    // A header longer than 40 bytes is accepted and its extra fields passed over: the palette is
    // located by this size.
    if (header_size < 40 || header_size > data.size())
        return error = "bitmap header size " + std::to_string(header_size) + " is not usable", false;
    if (bit_count != 8 && !(deep && bit_count == 24))
        return error = "bitmap has " + std::to_string(bit_count) + " bits per pixel, not 8" + (deep ? " or 24" : ""),
               false;
    if (compression != 0) return error = "bitmap is compressed", false;
    // These limits also keep the later arithmetic in range: negating the height cannot overflow,
    // and the largest picture, 16384 x 16384 at 3 bytes, is 805306368 bytes, which fits even a
    // 32-bit size_t.
    if (width <= 0 || width > 16384 || raw_height == 0 || raw_height < -16384 || raw_height > 16384)
        return error = "bitmap size " + std::to_string(width) + " x " + std::to_string(raw_height) + " is out of range", false;
    const int height = raw_height < 0 ? -raw_height : raw_height;
    // A 24-bit bitmap needs no palette; one it lists anyway is passed over.
    const uint32_t entries = colors_used == 0 && bit_count == 8 ? 256 : colors_used;
    // Keeps the indices below inside the 256-entry local palette.
    if (entries > 256) return error = "bitmap palette has " + std::to_string(entries) + " entries", false;
    const size_t palette_at = header_size;
    const size_t palette_end = palette_at + 4u * entries;
    if (pixels_at == kNoOffset) pixels_at = palette_end;
    // With 8 bits the pixels must start after the palette, so the length check below proves the
    // palette is present too. With 24 bits the palette is never read, so only the header is out of
    // bounds.
    if (pixels_at < (bit_count == 8 ? palette_end : size_t{header_size}))
        return error = "bitmap pixels start inside its header or palette", false;
    const size_t bytes_per_pixel = bit_count / 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 8 bytes at 8 bits, and 15 rounded up
    // to 16 at 24 bits.
    const size_t stride = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t{3};
    // The first comparison keeps the unsigned subtraction in the second from wrapping.
    if (data.size() < pixels_at || data.size() - pixels_at < stride * height)
        return error = "bitmap pixel data is truncated", false;

    out = Bitmap{};
    out.width = width;
    out.height = height;
    out.header_size = header_size;
    out.bit_count = bit_count;
    out.compression = compression;
    out.colors_used = colors_used;
    out.bottom_up = raw_height > 0;
    out.palette_entries = bit_count == 8 ? static_cast<int>(entries) : 0;
    // Entries the file does not list stay black, so a pixel index beyond them decodes to black.
    Rgb palette[256] = {};
    if (bit_count == 8)
        for (uint32_t i = 0; i < entries; ++i) {
            // Palette entries are stored blue, green, red and a spare byte, hence the reversed
            // reads.
            const size_t p = palette_at + 4 * i;
            palette[i] = Rgb{data[p + 2], data[p + 1], data[p]};
        }
    out.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const int stored_row = out.bottom_up ? height - 1 - y : y;
        const uint8_t* row = data.data() + pixels_at + stride * stored_row;
        Rgb* to = &out.pixels[static_cast<size_t>(y) * width];
        if (bit_count == 8)
            for (int x = 0; x < width; ++x) to[x] = palette[row[x]];
        else
            for (int x = 0; x < width; ++x) to[x] = Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
    return true;
}

}  // namespace

bool decode_dib(std::span<const uint8_t> data, Bitmap& out, std::string& error, BitmapDepths depths) {
    return decode(data, kNoOffset, out, error, depths);
}

std::vector<uint32_t> sampled_pixels(const Bitmap& image) {
    const size_t w = static_cast<size_t>(std::max(image.width, 0)), h = static_cast<size_t>(std::max(image.height, 0));
    // The zero fill provides the black border, and is the whole result when the pixel vector is
    // too short for the stated size.
    std::vector<uint32_t> out((w + 2) * (h + 2), 0);
    if (image.pixels.size() < w * h) return out;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const Rgb& p = image.pixels[y * w + x];
            out[(y + 1) * (w + 2) + x + 1] = p.r | uint32_t{p.g} << 8 | uint32_t{p.b} << 16;
        }
    const size_t stride = w + 2;
    // Stopping one short of the last row and column keeps the right and lower neighbours in range.
    // For a 1 x 1 painted image the words form a 3 x 3 grid, and indices 0, 1, 3 and 4 get the
    // flag, each being the top left of a block that holds the centre.
    for (size_t y = 0; y + 1 < h + 2; ++y)
        for (size_t x = 0; x + 1 < stride; ++x) {
            const size_t at = y * stride + x;
            if (((out[at] | out[at + 1] | out[at + stride] | out[at + stride + 1]) & kColour) != 0) out[at] |= kBlockPainted;
        }
    return out;
}

std::vector<OutlineCorner> painted_outline(const Bitmap& image) {
    // Each row's outermost pixels that are not black, a pixel out each way:
    // the hull of these is the hull of every such pixel's neighbourhood.
    std::vector<OutlineCorner> points;
    for (int y = 0; y < image.height; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < image.width; ++x)
            if (!image.pixels[static_cast<size_t>(y) * image.width + x].is_black()) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        // A row painted from x = 2 to 5 at y = 3 adds (1, 2), (6, 2), (1, 4) and (6, 4); points at
        // y = 3 itself would lie between these and add nothing to the hull.
        for (const int dy : {-1, 1}) points.push_back({first - 1, y + dy}), points.push_back({last + 1, y + dy});
    }
    if (points.empty()) return {};
    // Andrew's monotone chain, turning one way all round.
    std::sort(points.begin(), points.end(), [](const OutlineCorner& a, const OutlineCorner& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    // Cross product of o-a and o-b: zero when the three are in line, with the sign giving the side
    // b lies on. Widening before the multiplication keeps the products from overflowing int.
    auto turn = [](const OutlineCorner& o, const OutlineCorner& a, const OutlineCorner& b) {
        return static_cast<int64_t>(a.x - o.x) * (b.y - o.y) - static_cast<int64_t>(a.y - o.y) * (b.x - o.x);
    };
    // Each pass pushes every point at most once, so twice the count is room enough for the indexed
    // writes.
    std::vector<OutlineCorner> hull(2 * points.size());
    size_t k = 0;
    // The first pass builds one side of the hull from left to right. Popping on zero as well drops
    // duplicates and points in the middle of an edge.
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    // The way back starts at the last point but one, as the last already ends the first side;
    // `lower` stops the popping from eating into that side.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    // The second pass ends by pushing the starting point again, so the final entry is dropped: a
    // single painted pixel leaves k at 5 and 4 corners.
    hull.resize(k - 1);
    // An empty outline means no restriction, so giving up here costs a resampler extra work but no
    // pixels.
    if (hull.size() < 3 || hull.size() > kMaxOutlineCorners) return {};
    return hull;
}

void prepare_sampling(Bitmap& image) {
    image.sampled = sampled_pixels(image);
    image.outline = painted_outline(image);
}

std::vector<uint8_t> encode_dib(const IndexedImage& image) {
    const uint32_t stride = (static_cast<uint32_t>(image.width) + 3) & ~3u;
    const uint32_t pixel_bytes = stride * static_cast<uint32_t>(image.height);

    std::vector<uint8_t> out;
    out.reserve(kInfoHeaderSize + kPaletteSize + pixel_bytes);
    put32(out, kInfoHeaderSize);                         // 0x00 header size
    put32(out, static_cast<uint32_t>(image.width));      // 0x04 width
    put32(out, static_cast<uint32_t>(image.height));     // 0x08 height, positive: bottom-up
    put16(out, 1);                                       // 0x0C planes
    put16(out, 8);                                       // 0x0E bits per pixel
    put32(out, 0);                                       // 0x10 BI_RGB
    put32(out, pixel_bytes);                             // 0x14 image size
    put32(out, static_cast<uint32_t>(kPixelsPerMetre));  // 0x18 horizontal resolution
    put32(out, static_cast<uint32_t>(kPixelsPerMetre));  // 0x1C vertical resolution
    put32(out, 0);                                       // 0x20 colours used: 0, the full 256
    put32(out, 0);                                       // 0x24 colours important: all

    // All 256 entries are written, as the zero colour count in the header promises.
    for (Rgb c : image.palette) out.insert(out.end(), {c.b, c.g, c.r, 0});
    for (int y = image.height - 1; y >= 0; --y) {
        const auto row = image.indices.begin() + static_cast<ptrdiff_t>(y) * image.width;
        out.insert(out.end(), row, row + image.width);
        // Pads the row to the stride with zeros: 3 bytes for a width of 5, none for 8.
        out.resize(out.size() + (stride - static_cast<uint32_t>(image.width)), 0);
    }
    return out;
}

bool decode_bmp_file(std::span<const uint8_t> data, Bitmap& out, std::string& error, BitmapDepths depths) {
    if (data.size() < kFileHeaderSize || data[0] != 'B' || data[1] != 'M') return error = "not a BMP file", false;
    // The offset counts from the file's start; 0, which some writers leave, means right after the palette.
    const uint32_t offset = u32(data, 10);
    // Besides refusing overlap with the headers, this keeps the subtraction below from wrapping or
    // producing kNoOffset by accident.
    if (offset != 0 && offset < kFileHeaderSize + 40)
        return error = "BMP pixel offset " + std::to_string(offset) + " lies inside its headers", false;
    // The DIB starts after the file header, so the offset is rebased to match: 1078 becomes 1064,
    // which is 40 + 256 * 4.
    return decode(data.subspan(kFileHeaderSize), offset == 0 ? kNoOffset : offset - kFileHeaderSize, out, error, depths);
}

}  // namespace gh::render
