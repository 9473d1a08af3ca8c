// user32.dll: FindWindowA over a configurable set of top-level windows, so
// that a module can look for the simulator's main window. Which windows
// exist is the current session's choice; by default Flight Simulator 98's.
#include <cstdint>
#include <string>

#include "host/base/text.h"
#include "host/platform/platform.h"
#include "host/platform/session.h"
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

const TopLevelWindow* open_window(HostWindows windows) {
    switch (windows) {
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
    const TopLevelWindow* w = open_window(Session::current().host_windows());
    if (w && !is_atom(window_class) && (!window_class || base::same_text_ignoring_case(window_class, w->window_class)) &&
        (!title || std::string(title) == w->title))
        handle = w->handle;
    if (note_call())
        log_line("user32!FindWindowA(%s, %s) = 0x%x", quoted(window_class).c_str(), quoted(title).c_str(), handle);
    return handle;
}

const PlatformExport user32_table[] = {
    {.dll = "user32.dll", .name = "FindWindowA", .function = reinterpret_cast<void*>(&FindWindowA)},
};

}  // namespace

const std::span<const PlatformExport> user32_exports = user32_table;

bool window_exists(HostWindows windows, uint32_t handle) {
    const TopLevelWindow* w = open_window(windows);
    return w && handle == w->handle;
}

}  // namespace gh::platform
