// SHA-256 of a byte string, so that a save can tell whether a file on disk
// is still the one that was loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gh {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string hex_digest(const Sha256Digest& digest);

}  // namespace gh
