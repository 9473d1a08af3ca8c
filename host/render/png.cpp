// Encodes a canvas as PNG with stb's writer, into memory, so that the
// caller writes the file whole or not at all.
#include "host/render/png.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace gh::render {

// The pixel array is handed to the writer as plain bytes, which holds only without padding between
// pixels.
static_assert(sizeof(Rgb) == 3, "canvas pixels are written as packed RGB");

bool encode_png(const Canvas& canvas, std::vector<uint8_t>& png, std::string& error) {
    // Emptied first, since the writer's output is appended and old bytes would end up ahead of it.
    png.clear();
    if (canvas.width <= 0 || canvas.height <= 0) return error = "nothing was drawn", false;
    const auto* data = reinterpret_cast<const unsigned char*>(canvas.pixels.data());
    int channels = 3;
    std::vector<uint8_t> rgba;
    if (!canvas.alpha.empty()) {
        if (canvas.alpha.size() != canvas.pixels.size()) return error = "the picture's alpha does not fit its pixels", false;
        channels = 4;
        // Colour and alpha are separate arrays in the canvas, while the writer wants them
        // interleaved; this copy has to outlive the call that reads `data`.
        rgba.resize(canvas.pixels.size() * 4);
        for (size_t i = 0; i < canvas.pixels.size(); ++i) {
            const Rgb& p = canvas.pixels[i];
            rgba[4 * i] = p.r, rgba[4 * i + 1] = p.g, rgba[4 * i + 2] = p.b, rgba[4 * i + 3] = canvas.alpha[i];
        }
        data = rgba.data();
    }
    // A captureless lambda converts to the C callback the writer takes, so the vector travels
    // through `context`.
    auto append = [](void* context, void* bytes, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    };
    // The last argument is the bytes from one row to the next: rows are packed, so a 100 pixel RGB
    // row takes 300.
    if (!stbi_write_png_to_func(append, &png, canvas.width, canvas.height, channels, data, canvas.width * channels) ||
        png.empty())
        return error = "cannot encode a " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) +
                       " picture as PNG",
               false;
    return true;
}

}  // namespace gh::render
