#include "tools/artgen/bmp.h"

#include <fstream>
#include <stdexcept>

namespace artgen {
namespace {

constexpr uint32_t file_header_size = 14;
constexpr uint32_t info_header_size = 40;
constexpr uint32_t palette_size = 256 * 4;
constexpr int32_t pixels_per_metre = 2835;  // 72 dots per inch

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

std::vector<uint8_t> encode_bmp(const IndexedImage& image) {
    const uint32_t stride = (static_cast<uint32_t>(image.width) + 3) & ~3u;
    const uint32_t pixel_bytes = stride * static_cast<uint32_t>(image.height);
    const uint32_t pixels_at = file_header_size + info_header_size + palette_size;

    std::vector<uint8_t> out;
    out.reserve(pixels_at + pixel_bytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, pixels_at + pixel_bytes);  // 0x02 file size
    put32(out, 0);                        // 0x06 reserved
    put32(out, pixels_at);                // 0x0A offset of the pixels

    put32(out, info_header_size);                       // 0x00 header size
    put32(out, static_cast<uint32_t>(image.width));     // 0x04 width
    put32(out, static_cast<uint32_t>(image.height));    // 0x08 height, positive: bottom-up
    put16(out, 1);                                      // 0x0C planes
    put16(out, 8);                                      // 0x0E bits per pixel
    put32(out, 0);                                      // 0x10 BI_RGB
    put32(out, pixel_bytes);                            // 0x14 image size
    put32(out, static_cast<uint32_t>(pixels_per_metre));  // 0x18 horizontal resolution
    put32(out, static_cast<uint32_t>(pixels_per_metre));  // 0x1C vertical resolution
    put32(out, 0);                                      // 0x20 colours used: 0, the full 256
    put32(out, 0);                                      // 0x24 colours important: all

    for (Rgb c : image.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        const auto row = image.indices.begin() + static_cast<ptrdiff_t>(y) * image.width;
        out.insert(out.end(), row, row + image.width);
        out.resize(out.size() + (stride - static_cast<uint32_t>(image.width)), 0);
    }
    return out;
}

void write_bitmap(const std::filesystem::path& path, const Image& image, std::span<const Rgb> exact) {
    const std::vector<uint8_t> bytes = encode_bmp(quantise(image, exact));
    write_file(path, bytes);
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace artgen
