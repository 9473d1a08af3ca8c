// libFuzzer target for the BMP reader of panel window backgrounds, and of
// module bitmaps. Each input is copied into a heap block of exactly its size,
// so AddressSanitizer sees any read past the file; a bitmap taken must have
// every pixel it claims, and scaling it with alpha must stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "host/render/bitmap.h"
#include "host/render/scale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > 1u << 20) return 0;
    uint8_t* file = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, input, size);
    const std::span<const uint8_t> bytes(file, size);
    for (const gh::render::BitmapDepths depths : {gh::render::BitmapDepths::Eight, gh::render::BitmapDepths::EightOrTwentyFour}) {
        gh::render::Bitmap bitmap;
        std::string error;
        if (!gh::render::decode_bmp_file(bytes, bitmap, error, depths)) continue;
        if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) __builtin_trap();
        // A window a little off the bitmap's size, both ways, as size_mm= makes it.
        if (bitmap.width <= 64 && bitmap.height <= 64) {
            const gh::render::Canvas grown = gh::render::scale_with_alpha(bitmap, bitmap.width + 3, bitmap.height * 2);
            const gh::render::Canvas shrunk = gh::render::scale_with_alpha(bitmap, (bitmap.width + 1) / 2, (bitmap.height + 2) / 3);
            if (grown.alpha.size() != grown.pixels.size() || shrunk.alpha.size() != shrunk.pixels.size()) __builtin_trap();
        }
    }
    std::free(file);
    return 0;
}
