// PNG input, for pictures a person painted: only PNG is decoded, and a
// picture's size is read from its header and bounded before any pixel is.
#include "host/render/png.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Keep equal to kMaxPngSide: the decoder applies this bound itself, and the two would otherwise
// disagree on what can be read.
#define STBI_MAX_DIMENSIONS 16384
#include <stb_image.h>

#include <memory>

namespace gh::render {

bool png_size(std::span<const uint8_t> data, int& width, int& height, std::string& error) {
    int channels = 0;
    // A PNG signature alone takes 8 bytes, and the decoder takes the length as an int, so a longer
    // span would not survive the cast.
    if (data.size() < 8 || data.size() > INT32_MAX ||
        !stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels))
        return error = "is not a PNG file", false;
    if (width <= 0 || height <= 0 || width > kMaxPngSide || height > kMaxPngSide)
        return error = "is " + std::to_string(width) + " x " + std::to_string(height) + ", larger than any bitmap",
               false;
    return true;
}

bool decode_png(std::span<const uint8_t> data, Canvas& out, int& not_opaque, std::string& error) {
    int width = 0, height = 0, channels = 0;
    // Runs first so that the length cast and the picture's size are checked before memory is taken
    // for pixels.
    if (!png_size(data, width, height, error)) return false;
    // The 4 asks for RGBA whatever the file holds, so p[3] below exists even for a picture without
    // alpha. The pointer frees the decoder's buffer on every return.
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels) return error = std::string("is not a readable PNG file (") + stbi_failure_reason() + ")", false;
    // The canvas is written only from here on, so a failed decode leaves it as it was.
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height);
    not_opaque = 0;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const stbi_uc* p = pixels.get() + 4 * i;
        out.pixels[i] = Rgb{p[0], p[1], p[2]};
        not_opaque += p[3] != 255;
    }
    return true;
}

}  // namespace gh::render
