// libFuzzer target: the loader's parser and every walk over a parsed image
// that runs no module code (mapping into a buffer, rebasing, binding imports
// against the platform layer, reading resources and exports).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/pe/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!gh::pe::walk_image(std::span<const uint8_t>(data, size), error) && error.empty()) __builtin_trap();
    return 0;
}
