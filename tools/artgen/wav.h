// RIFF/WAVE images of 8-bit unsigned mono PCM.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace artgen {

// "fmt ", "data", then a "LIST"/"INFO" chunk holding the title as "INAM",
// padded with zeros to `title_field` bytes so that the file size is fixed.
std::vector<uint8_t> encode_wave(std::span<const uint8_t> samples, uint32_t sample_rate, std::string_view title,
                                 uint32_t title_field);

}  // namespace artgen
