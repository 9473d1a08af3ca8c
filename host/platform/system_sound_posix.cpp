// No system DirectSound here: the platform layer's model is the only one.
#include "host/platform/system_sound.h"

namespace gh::platform {

const void* system_dsound_function(std::string_view) { return nullptr; }

bool system_sound_available() { return false; }

}  // namespace gh::platform
