// Device-independent bitmaps as the modules store them: a 40-byte
// information header, 8 bits per pixel, uncompressed, bottom-up rows padded
// to 4 bytes, and a palette. Decoded into top-down RGB for drawing and tests.
// A panel window's background may also be 24 bits per pixel, without a
// palette.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gh::render {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    bool is_black() const { return r == 0 && g == 0 && b == 0; }
};

inline constexpr uint32_t kColour = 0x00FFFFFF, kBlockPainted = 0x01000000;

// A corner of a bitmap's outline, in its pixel coordinates.
struct OutlineCorner {
    int x = 0, y = 0;
};

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row 0 is the top row
    // The same pixels as words, r | g << 8 | b << 16 (kColour; pure black 0),
    // with one black pixel all round, (width + 2) x (height + 2), so that a
    // resampler reads the four neighbours of any point within (-1, width) x
    // (-1, height) without edge checks; kBlockPainted is set in a word when
    // it or its neighbours to the right, below and below right are not all
    // black. Only bitmaps that are resampled need them: prepare_sampling()
    // makes them, and draw_needle its own when they are missing.
    std::vector<uint32_t> sampled;
    // Where a resampler's samples can draw at all, made with `sampled`: the
    // convex hull, in turn order, of the points within a pixel either way of
    // a pixel that is not black. Empty: the whole (-1, width) x (-1, height),
    // as for a bitmap with no such pixel or an outline of too many corners.
    std::vector<OutlineCorner> outline;
    // Format facts kept for checks on the stored resource.
    uint32_t header_size = 0;
    uint16_t bit_count = 0;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    bool bottom_up = false;
    int palette_entries = 0;

    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A picture of palette indices, as quantise() makes it.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};  // unused entries stay black
    std::vector<uint8_t> indices;    // row 0 is the top row
};

// The picture as a bitmap resource: a 40-byte information header, 8 bits
// per pixel, uncompressed, a 256-entry palette and bottom-up rows padded to
// 4 bytes.
std::vector<uint8_t> encode_dib(const IndexedImage& image);

// The pixels of `image` as Bitmap::sampled holds them.
std::vector<uint32_t> sampled_pixels(const Bitmap& image);
// The outline Bitmap::outline holds; at most kMaxOutlineCorners corners, or none.
inline constexpr size_t kMaxOutlineCorners = 32;
std::vector<OutlineCorner> painted_outline(const Bitmap& image);
// Fills image.sampled and image.outline.
void prepare_sampling(Bitmap& image);

// The pixel formats a decoder takes: 8 bits per pixel with a palette, the
// only form a module's bitmaps have, or that and 24 bits per pixel, which a
// panel window's background may have too. Either way uncompressed.
enum class BitmapDepths { Eight, EightOrTwentyFour };

// Decodes a bitmap resource (the DIB without a file header). Returns false
// with a one-line message when the data is truncated or not a DIB of the
// depths taken.
bool decode_dib(std::span<const uint8_t> data, Bitmap& out, std::string& error,
                BitmapDepths depths = BitmapDepths::Eight);

// Decodes a .bmp file: a 14-byte file header, whose offset to the pixels is
// followed, then the DIB.
bool decode_bmp_file(std::span<const uint8_t> data, Bitmap& out, std::string& error,
                     BitmapDepths depths = BitmapDepths::Eight);

}  // namespace gh::render
