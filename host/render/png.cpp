#include "host/render/png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace gh {

static_assert(sizeof(Rgb) == 3, "canvas pixels are written as packed RGB");

bool write_png(const Canvas& canvas, const std::string& path, std::string& error) {
    if (canvas.width <= 0 || canvas.height <= 0) return error = "nothing was drawn", false;
    const auto* data = reinterpret_cast<const unsigned char*>(canvas.pixels.data());
    if (!stbi_write_png(path.c_str(), canvas.width, canvas.height, 3, data, canvas.width * 3))
        return error = "cannot write " + path, false;
    return true;
}

}  // namespace gh
