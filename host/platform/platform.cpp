// The binding table of the whole platform layer and the call log its stubs
// write into the current session.
#include "host/platform/platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "host/base/text.h"
#include "host/platform/session.h"
#include "host/platform/system_sound.h"

namespace gh::platform {
namespace {

// Every platform DLL the layer provides; a new DLL file adds its table here.
const std::span<const PlatformExport>* const platform_dlls[] = {
    &kernel32_exports,
    &msvcrt_exports,
    &user32_exports,
    &dsound_exports,
};

bool same_dll(std::string_view wanted, std::string_view have) {
    auto strip = [](std::string_view s) {
        // The size test leaves a name that is nothing but ".dll" whole instead of stripping it to
        // an empty string. "KERNEL32.DLL" and "kernel32" both lose or lack the suffix and so
        // compare equal.
        if (s.size() > 4 && base::ends_with_ignoring_case(s, ".dll")) s.remove_suffix(4);
        return s;
    };
    return base::same_text_ignoring_case(strip(wanted), strip(have));
}

bool g_system_sound = false;

}  // namespace

bool use_system_sound(bool on) {
    // The refusal comes before the flag is written, so a failed request leaves the earlier setting
    // in force. Turning it off cannot fail.
    if (on && !system_sound_available()) return false;
    g_system_sound = on;
    return true;
}

bool system_sound() { return g_system_sound; }

const void* find_platform_function(std::string_view dll, std::string_view name) {
    // This must precede the table search, since the layer's own dsound table would otherwise match
    // first. There is no falling back to that table: a null from the system lookup is returned as
    // it is.
    if (g_system_sound && same_dll(dll, "dsound.dll")) return system_dsound_function(name);
    for (const auto* table : platform_dlls)
        for (const PlatformExport& e : *table)
            if (same_dll(dll, e.dll) && name == e.name) return e.function;
    return nullptr;
}

bool note_call() { return Session::current().count_call(); }

namespace {

void append(Session& s, const char* format, va_list args) {
    // vsnprintf cuts a longer line to 511 characters and its terminator.
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    s.add_log_line(line);
}

}  // namespace

void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    append(Session::current(), format, args);
    va_end(args);
}

void log_call(const char* format, ...) {
    // Leaving before va_start skips the formatting while logging is off, yet the call is still
    // counted. A stub that already asked note_call must use log_line instead, or it counts twice.
    if (!note_call()) return;
    va_list args;
    va_start(args, format);
    append(Session::current(), format, args);
    va_end(args);
}

std::string resource_arg(const char* value) {
    const auto number = reinterpret_cast<uintptr_t>(value);
    // Such a value is a number in pointer form and must not be read as a string: 10 gives 10
    // without quotes. A "#123" string is a real pointer and stays quoted here.
    if (number < 0x10000) return std::to_string(number);
    return "\"" + base::excerpt(value) + "\"";
}

PointerText::PointerText(const void* pointer) {
    if (pointer == nullptr)
        std::snprintf(text, sizeof text, "(nil)");
    else
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)));
}

}  // namespace gh::platform
