// 8-bit bottom-up BMP files, the form in which windres embeds the bitmaps.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "host/render/bitmap.h"
#include "tools/artgen/image.h"

namespace artgen {

using gh::render::IndexedImage;

std::vector<uint8_t> encode_bmp(const IndexedImage& image);

// Quantises `image` (keeping the `exact` colours) and writes it as a BMP.
void write_bitmap(const std::filesystem::path& path, const Image& image, std::span<const Rgb> exact);

// Writes bytes to a file, throwing a one-line error when that fails.
void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace artgen
