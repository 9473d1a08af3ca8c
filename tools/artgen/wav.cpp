/*
 * Builds a complete WAVE file in memory. All chunk sizes are worked out first, because the RIFF
 * header at the front states the length of everything after it; the chunks are then appended in
 * order, little-endian.
 */
#include "tools/artgen/wav.h"

#include <stdexcept>

namespace artgen {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Taking an array of five admits only four-character literals; the terminator is left out.
void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

std::vector<uint8_t> encode_wave(std::span<const uint8_t> samples, uint32_t sample_rate, std::string_view title,
                                 uint32_t title_field) {
    // The title must be shorter than its field, leaving at least one zero as terminator. An even
    // field needs no pad byte.
    if (title.size() >= title_field || title_field % 2 != 0)
        throw std::runtime_error("wave title does not fit its even-sized field");
    const uint32_t data_size = static_cast<uint32_t>(samples.size());
    const uint32_t data_padded = data_size + data_size % 2;
    const uint32_t list_size = 4 + 8 + title_field;
    // Three samples and a 32-byte field give 4 + 24 + 12 + 52 = 92, a file of 100 bytes.
    const uint32_t riff_size = 4 + (8 + 16) + (8 + data_padded) + (8 + list_size);

    std::vector<uint8_t> out;
    out.reserve(8 + riff_size);
    put_tag(out, "RIFF");
    put32(out, riff_size);
    put_tag(out, "WAVE");

    put_tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);            // PCM
    put16(out, 1);            // mono
    put32(out, sample_rate);  // samples per second
    put32(out, sample_rate);  // bytes per second: one byte per sample
    put16(out, 1);            // block alignment
    put16(out, 8);            // bits per sample

    put_tag(out, "data");
    put32(out, data_size);
    out.insert(out.end(), samples.begin(), samples.end());
    // The pad byte keeps the next chunk on an even offset; it counts in the RIFF size but not in
    // the data size. 128 is silence in unsigned samples.
    if (data_size % 2) out.push_back(128);

    put_tag(out, "LIST");
    put32(out, list_size);
    put_tag(out, "INFO");
    put_tag(out, "INAM");
    put32(out, title_field);
    out.insert(out.end(), title.begin(), title.end());
    out.resize(out.size() + (title_field - title.size()), 0);
    return out;
}

}  // namespace artgen
