// Encodes a canvas as PNG with stb's writer, into memory, so that the
// caller writes the file whole or not at all.
#include "host/render/png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace gh {

static_assert(sizeof(Rgb) == 3, "canvas pixels are written as packed RGB");

bool encode_png(const Canvas& canvas, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
    if (canvas.width <= 0 || canvas.height <= 0) return error = "nothing was drawn", false;
    const auto* data = reinterpret_cast<const unsigned char*>(canvas.pixels.data());
    auto append = [](void* context, void* bytes, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    };
    if (!stbi_write_png_to_func(append, &png, canvas.width, canvas.height, 3, data, canvas.width * 3) || png.empty())
        return error = "cannot encode a " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) +
                       " picture as PNG",
               false;
    return true;
}

}  // namespace gh
