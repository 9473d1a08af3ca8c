// The system's dsound.dll, loaded once and kept for the life of the process.
#include "host/platform/system_sound.h"

#include <windows.h>

#include <string>

namespace gh::platform {
namespace {

HMODULE dsound() {
    static HMODULE module = LoadLibraryA("dsound.dll");
    return module;
}

}  // namespace

const void* system_dsound_function(std::string_view name) {
    if (dsound() == nullptr) return nullptr;
    return reinterpret_cast<const void*>(GetProcAddress(dsound(), std::string(name).c_str()));
}

bool system_sound_available() { return dsound() != nullptr; }

}  // namespace gh::platform
