// libFuzzer target for the RIFF/WAVE walk. Each input is copied into a heap
// block of exactly its size, so AddressSanitizer sees any read past the
// image; every call pattern is tried, and whatever the walk hands back must
// lie inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sound/wave.h"

namespace {

bool inside(const uint8_t* p, uint32_t bytes, const uint8_t* begin, const uint8_t* end) {
    return p >= begin && p <= end && static_cast<size_t>(end - p) >= bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > 1u << 20) return 0;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(image, input, size);
    const uint8_t* end = image + size;

    for (unsigned ask = 0; ask < 8; ++ask) {
        const uint8_t* format = nullptr;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        const bool ok = sound::ParseWaveImage(image, static_cast<uint32_t>(size), ask & 1 ? &format : nullptr,
                                              ask & 2 ? &data : nullptr, ask & 4 ? &length : nullptr);
        if (!ok) continue;
        if ((ask & 1) && !inside(format, sound::kMinFormatBody, image, end)) __builtin_trap();
        if ((ask & 2) && !inside(data, 0, image, end)) __builtin_trap();
        if ((ask & 6) == 6 && !inside(data, length, image, end)) __builtin_trap();
    }
    std::free(image);
    return 0;
}
