// gaugehost's own stand-in for the Win32 DLLs that the modules import. Each
// platform DLL is one file of stubs with its own binding table; a module
// loaded through load_module has its imports bound by find_platform_function
// and is listed among the modules kernel32 serves while it is loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// pe::load_module with every import bound to this layer; the module is among
// the loaded modules below from just before its entry routine runs until it
// is unloaded.
std::unique_ptr<pe::Module> load_module(const std::string& path, pe::LoadOptions options, std::string& error);

// The modules loaded now, for GetModuleHandleA and the resource calls.
pe::Module* find_loaded_module(std::string_view file_name);  // case-insensitive
pe::Module* find_loaded_module_by_handle(uint32_t handle);
pe::Module* find_loaded_module_containing(const void* address);

// Every stub call, as "kernel32!FindResourceA(0x64580000, \"STOP\", \"WAV\") = 0x...".
// Tests read and clear it. On from the start; a run that nobody traces turns
// it off, so that no stub formats a line or grows the log. Between clears it
// holds at most kMaxPlatformLogLines lines and kMaxPlatformLogBytes bytes,
// then one last line "... N more" for the calls it dropped.
inline constexpr size_t kMaxPlatformLogLines = 4096;
inline constexpr size_t kMaxPlatformLogBytes = 512 << 10;
std::vector<std::string>& platform_log();
void set_platform_log(bool on);
bool platform_logging();

// Appends one line to platform_log(), formatted as printf does, while the log
// is on; a stub whose arguments cost work to format asks platform_logging()
// first.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A resource name or type argument as the log shows it: a quoted string,
// escaped and cut (pe::excerpt), or the number of a MAKEINTRESOURCE value.
std::string resource_arg(const char* value);

}  // namespace gh::platform
