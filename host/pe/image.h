// The loader's steps between parsing and running: laying a parsed file out
// as an image, rebasing it and binding its imports. None of them executes
// module code, so the fuzzer drives them on raw bytes as well.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/pe/module.h"

namespace gh::pe {

// Largest image the loader maps; a gauge module is a few kilobytes.
inline constexpr uint32_t kMaxImageSize = 16u << 20;

// Copies the headers and every section's file data into `image`, which holds
// info.size_of_image zeroed bytes.
void map_sections(std::span<const uint8_t> file, const ImageInfo& info, std::span<uint8_t> image);

// Adds `delta` to every 32-bit address the base relocations name.
void apply_relocations(std::span<uint8_t> image, const ImageInfo& info, uint32_t delta);

// Writes the resolver's function for every import into its slot. Fails with
// "dll!function is not provided" for the first one it lacks.
bool bind_imports(std::span<uint8_t> image, const ImageInfo& info, ImportResolver resolve, std::string& error);

// Points every resource's data span into `image`.
void attach_resources(std::span<const uint8_t> image, ImageInfo& info);

// Parses, maps into a buffer, rebases by a fixed delta, binds through
// `resolve` and reads every resource and export, without running anything:
// the fuzzer's whole walk.
bool walk_image(std::span<const uint8_t> file, ImportResolver resolve, std::string& error);

}  // namespace gh::pe
