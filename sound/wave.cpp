// The RIFF/WAVE walk. The parser is plain portable code, so the host's tests
// and the fuzzer compile this file too; only the resource lookup is Win32.
#include "sound/wave.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sound {

namespace {

// The image need not be aligned, so words are read byte by byte.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool tag_is(const uint8_t* p, const char (&tag)[5]) {
    return p[0] == uint8_t(tag[0]) && p[1] == uint8_t(tag[1]) &&
           p[2] == uint8_t(tag[2]) && p[3] == uint8_t(tag[3]);
}

constexpr uint32_t kRiffHeaderSize = 12;
constexpr uint32_t kChunkHeaderSize = 8;

}  // namespace

bool ParseWaveImage(const uint8_t* image, uint32_t image_size,
                    const uint8_t** format, const uint8_t** data, uint32_t* length) {
    if (format) *format = nullptr;
    if (data) *data = nullptr;
    if (length) *length = 0;

    if (image_size < kRiffHeaderSize) return false;
    if (!tag_is(image, "RIFF") || !tag_is(image + 8, "WAVE")) return false;

    // The RIFF body ends 8 + size bytes in; saturate rather than wrap.
    const uint32_t riff_size = read_u32(image + 4);
    const uint32_t riff_end = riff_size > UINT32_MAX - 8 ? UINT32_MAX : riff_size + 8;
    // Every header and body must lie inside both the image and the RIFF body.
    const uint32_t limit = riff_end < image_size ? riff_end : image_size;

    uint32_t cursor = kRiffHeaderSize;
    while (cursor < riff_end) {
        if (cursor > limit || limit - cursor < kChunkHeaderSize) return false;
        const uint8_t* chunk = image + cursor;
        const uint32_t body_size = read_u32(chunk + 4);
        if (body_size > limit - cursor - kChunkHeaderSize) return false;
        const uint8_t* body = chunk + kChunkHeaderSize;

        if (tag_is(chunk, "fmt ") && format && !*format) {
            // Only the first "fmt " chunk counts; a short one ends the walk.
            if (body_size < kMinFormatBody) return false;
            *format = body;
            if ((!data || *data) && (!length || *length != 0)) return true;
        } else if (tag_is(chunk, "data") && ((data && !*data) || (length && *length == 0))) {
            if (data) *data = body;
            if (length) *length = body_size;
            if (!format || *format) return true;
        }

        cursor += kChunkHeaderSize + body_size;
        // An odd body is followed by one fill byte; cursor < riff_end cannot wrap.
        if ((body_size & 1) && cursor < riff_end) ++cursor;
    }
    return false;
}

#if defined(_WIN32)
bool FindWaveResource(void* module, const char* name,
                      const uint8_t** format, const uint8_t** data, uint32_t* length) {
    const HMODULE handle = static_cast<HMODULE>(module);
    const HRSRC found = FindResourceA(handle, name, kWaveResourceType);
    if (!found) return false;
    const HGLOBAL loaded = LoadResource(handle, found);
    if (!loaded) return false;
    const void* image = LockResource(loaded);
    if (!image) return false;
    // Bounded by the resource itself: a replaced sound never reads past it.
    const uint32_t size = SizeofResource(handle, found);
    return ParseWaveImage(static_cast<const uint8_t*>(image), size, format, data, length);
}
#endif

}  // namespace sound
