// PNG output of a canvas, and PNG input of a picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/render/canvas.h"

namespace gh::render {

// The canvas as the bytes of a PNG file, RGB, or RGBA when the canvas has
// alpha; false with a one-line message. The caller writes them where they
// belong.
bool encode_png(const Canvas& canvas, std::vector<uint8_t>& png, std::string& error);

// Largest width or height a PNG may have to be read.
inline constexpr int kMaxPngSide = 16384;

// A PNG file's width and height from its header, nothing decoded. False
// with the end of a message ("is not a PNG file") that follows the file's
// name.
bool png_size(std::span<const uint8_t> data, int& width, int& height, std::string& error);

// Decodes a PNG file into RGB pixels, whatever its colour type and depth
// (16-bit channels keep their high byte); `not_opaque` counts the pixels
// whose alpha is not full, whose colour the RGB alone does not give. False
// as png_size is.
bool decode_png(std::span<const uint8_t> data, Canvas& out, int& not_opaque, std::string& error);

}  // namespace gh::render
