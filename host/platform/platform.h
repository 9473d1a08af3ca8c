// gaugehost's own stand-in for the Win32 DLLs that the modules import. Each
// platform DLL is one file of stubs with its own binding table; a module
// loaded through a Session (session.h) has its imports bound by
// find_platform_function, and the stubs serve the session that is current.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/pe/module.h"

// Stubs are called from module code: the callee pops its arguments, and the
// stack may be only 4-byte aligned.
#define PLATFORM_API __attribute__((stdcall, force_align_arg_pointer))
#define PLATFORM_CDECL __attribute__((cdecl, force_align_arg_pointer))

namespace gh::platform {

struct PlatformExport {
    const char* dll;   // e.g. "kernel32.dll"
    const char* name;  // the exact Windows name
    void*       function;
};

// Each platform DLL's table, defined beside its stubs.
extern const std::span<const PlatformExport> kernel32_exports;
extern const std::span<const PlatformExport> msvcrt_exports;
extern const std::span<const PlatformExport> user32_exports;
extern const std::span<const PlatformExport> dsound_exports;

// The stub for dll!name, or null. The DLL name is compared
// case-insensitively, with or without ".dll".
const void* find_platform_function(std::string_view dll, std::string_view name);

// For the whole process: whether find_platform_function gives the system's
// own dsound.dll exports (system_sound.h) instead of the layer's DirectSound
// model; false until set. With it on, the model sees none of the module's
// sound, so its fault injection and capture have nothing to act on. False
// when this system has no DirectSound of its own.
bool use_system_sound(bool on);
bool system_sound();

// Counts one stub call in the current session and tells whether it is to
// be logged; a stub whose arguments cost work to format asks this first and
// then calls log_line.
bool note_call();
// Appends one line, formatted as printf does, to the current session's log.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// note_call, then log_line while logging is on.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A pointer argument as the log shows it on every system: "(nil)" or
// "0x" and lowercase hex, as glibc's %p writes it (the Windows C runtime's
// %p writes eight digits and no prefix).
struct PointerText {
    explicit PointerText(const void* pointer);
    const char* c_str() const { return text; }
    char text[16];
};

// A resource name or type argument as the log shows it: a quoted string,
// escaped and cut (base::excerpt), or the number of a MAKEINTRESOURCE value.
std::string resource_arg(const char* value);

}  // namespace gh::platform
