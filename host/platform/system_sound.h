// The system's own DirectSound, for gaugehost.exe's --system-sound: the
// module's dsound.dll imports bound to the system's exports instead of the
// platform layer's model, so that its sound plays on the system's device.
// system_sound_windows.cpp asks Windows; system_sound_posix.cpp has none.
#pragma once

#include <string_view>

namespace gh::platform {

// The system's dsound.dll export of that name, or null (always null where
// the system has no DirectSound).
const void* system_dsound_function(std::string_view name);

// Whether this system has a DirectSound of its own.
bool system_sound_available();

}  // namespace gh::platform
