/*
 * Turns a finished drawing into an 8-bit BMP on disk: the picture is quantised to a palette,
 * encoded as a DIB behind a 14-byte file header, then written out whole.
 */
#include "tools/artgen/bmp.h"

#include <fstream>
#include <stdexcept>

#include "host/render/quantise.h"

namespace artgen {

std::vector<uint8_t> encode_bmp(const IndexedImage& image) {
    constexpr uint32_t file_header_size = 14;
    const std::vector<uint8_t> dib = gh::render::encode_dib(image);
    // 14 + 40 + 1024 = 1078. This holds only while encode_dib writes a 40-byte header and a full
    // palette of 256 four-byte entries.
    const uint32_t pixels_at = file_header_size + 40 + 256 * 4;
    const uint32_t file_size = file_header_size + static_cast<uint32_t>(dib.size());
    std::vector<uint8_t> out{'B', 'M'};
    for (uint32_t v : {file_size, 0u, pixels_at})  // 0x02 file size, 0x06 reserved, 0x0A offset of the pixels
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

void write_bitmap(const std::filesystem::path& path, const Image& image, std::span<const Rgb> exact) {
    const std::vector<uint8_t> bytes = encode_bmp(gh::render::quantise(image.width, image.height, image.pixels, exact));
    write_file(path, bytes);
}
void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a disk that fills up at the last moment is
    // reported too.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace artgen
