// PNG output of a canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/canvas.h"

namespace gh {

// The canvas as the bytes of a PNG file, RGB, or RGBA when the canvas has
// alpha; false with a one-line message. The caller writes them where they
// belong.
bool encode_png(const Canvas& canvas, std::vector<uint8_t>& png, std::string& error);

}  // namespace gh
