// user32.dll: FindWindowA over a configurable set of top-level windows, so
// that a module can look for the simulator's main window. By default the
// Flight Simulator 98 window exists.
#include <cstdint>
#include <string>

#include "host/base/text.h"
#include "host/platform/platform.h"
#include "host/platform/user32.h"

namespace gh::platform {
namespace {

struct TopLevelWindow {
    const char* window_class;
    const char* title;
    uint32_t    handle;
};

constexpr TopLevelWindow kFs98     = {.window_class = "FS98MAIN",  .title = "Microsoft Flight Simulator 98",      .handle = kFs98Window};
constexpr TopLevelWindow kCombat   = {.window_class = "MSCFSMAIN", .title = "Microsoft Combat Flight Simulator", .handle = kCombatWindow};

constinit HostWindows host_windows = HostWindows::Fs98;

const TopLevelWindow* open_window() {
    switch (host_windows) {
        case HostWindows::Fs98:       return &kFs98;
        case HostWindows::CombatOnly: return &kCombat;
        case HostWindows::None:       return nullptr;
    }
    return nullptr;
}

// An atom (a value below 0x10000) names a registered class, never one of ours.
bool is_atom(const char* value) { return reinterpret_cast<uintptr_t>(value) < 0x10000 && value != nullptr; }

std::string quoted(const char* value) {
    if (!value) return "NULL";
    if (is_atom(value)) return "atom " + std::to_string(reinterpret_cast<uintptr_t>(value));
    return "\"" + base::excerpt(value) + "\"";
}

// Class names compare case-insensitively, as Windows registers them; a null
// class or title matches any window.
uint32_t PLATFORM_API FindWindowA(const char* window_class, const char* title) {
    uint32_t handle = 0;
    const TopLevelWindow* w = open_window();
    if (w && !is_atom(window_class) && (!window_class || base::same_text_ignoring_case(window_class, w->window_class)) &&
        (!title || std::string(title) == w->title))
        handle = w->handle;
    if (platform_logging())
        log_call("user32!FindWindowA(%s, %s) = 0x%x", quoted(window_class).c_str(), quoted(title).c_str(), handle);
    return handle;
}

const PlatformExport user32_table[] = {
    {.dll = "user32.dll", .name = "FindWindowA", .function = reinterpret_cast<void*>(&FindWindowA)},
};

}  // namespace

const std::span<const PlatformExport> user32_exports = user32_table;

void set_host_windows(HostWindows windows) { host_windows = windows; }

bool window_exists(uint32_t handle) {
    const TopLevelWindow* w = open_window();
    return w && handle == w->handle;
}

}  // namespace gh::platform
