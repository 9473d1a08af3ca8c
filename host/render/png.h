// PNG output of a canvas.
#pragma once

#include <string>

#include "host/render/canvas.h"

namespace gh {

// Writes the canvas as a PNG file; false with a one-line message.
bool write_png(const Canvas& canvas, const std::string& path, std::string& error);

}  // namespace gh
