// user32's window model: the top-level windows FindWindowA can find, and
// that dsound's SetCooperativeLevel accepts.
#pragma once

#include <cstdint>

namespace gh::platform {

enum class HostWindows {
    Fs98,        // "FS98MAIN" / "Microsoft Flight Simulator 98" (the default)
    CombatOnly,  // only "MSCFSMAIN" / "Microsoft Combat Flight Simulator"
    None,        // no simulator window at all
};

inline constexpr uint32_t kFs98Window   = 0x00010024;
inline constexpr uint32_t kCombatWindow = 0x00010048;

// Whether `handle` names one of the windows that `windows` makes exist.
bool window_exists(HostWindows windows, uint32_t handle);

}  // namespace gh::platform
