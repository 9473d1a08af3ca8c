// libFuzzer target: the loader's parser and every walk over a parsed image
// that runs no module code (mapping into a buffer, rebasing, binding imports,
// reading resources and exports). The loader links alone: its resolver here
// binds every function of the DLLs gaugehost provides to one address, and
// lacks every other DLL.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <strings.h>

#include "host/pe/image.h"

namespace {

const void* resolve(std::string_view dll, std::string_view) {
    static const char stand_in = 0;
    for (const std::string_view provided : {"kernel32.dll", "user32.dll", "msvcrt.dll", "dsound.dll"})
        if (dll.size() == provided.size() && strncasecmp(dll.data(), provided.data(), dll.size()) == 0)
            return &stand_in;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!gh::pe::walk_image(std::span<const uint8_t>(data, size), &resolve, error) && error.empty()) __builtin_trap();
    return 0;
}
