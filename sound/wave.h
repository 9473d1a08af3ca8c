// Locating the warning sound in the module's own resources and walking the
// RIFF/WAVE chunks of its image in place. Nothing is copied or allocated:
// every pointer handed back points into the image.
#pragma once

#include <cstdint>

namespace sound {

// Resource type of the module's sounds, a type given by name.
inline constexpr const char* kWaveResourceType = "WAV";

// Smallest "fmt " body the walk accepts: the fixed wave format header up to
// and including the block alignment.
inline constexpr uint32_t kMinFormatBody = 14;

// Walks the image of `image_size` bytes at `image`. Each out-parameter may be
// null; those present are cleared first. The walk takes the body of the
// first "fmt " chunk as `format` and the first usable "data" chunk as `data`
// and `length`, and succeeds as soon as everything asked for is in hand. It
// fails when a chunk header or a declared body runs past the image's end or
// the declared RIFF end.
bool ParseWaveImage(const uint8_t* image, uint32_t image_size,
                    const uint8_t** format, const uint8_t** data, uint32_t* length);

#if defined(_WIN32)
// Finds the resource `name` of type "WAV" in `module` and walks its image,
// bounded by the resource's size. When the resource cannot be found, loaded
// or locked, the out-parameters are left as the caller set them.
bool FindWaveResource(void* module, const char* name,
                      const uint8_t** format, const uint8_t** data, uint32_t* length);
#endif

}  // namespace sound
