// The binding table of the whole platform layer, the modules it serves, and
// the call log.
#include "host/platform/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "host/pe/input_file.h"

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
        if (s.size() > 4 && strncasecmp(s.data() + s.size() - 4, ".dll", 4) == 0) s.remove_suffix(4);
        return s;
    };
    wanted = strip(wanted);
    have   = strip(have);
    return wanted.size() == have.size() && strncasecmp(wanted.data(), have.data(), wanted.size()) == 0;
}

std::vector<pe::Module*>& loaded_modules() {
    static std::vector<pe::Module*> modules;
    return modules;
}

void note_module(pe::Module& module, bool mapped) {
    auto& modules = loaded_modules();
    if (mapped) modules.push_back(&module);
    else modules.erase(std::remove(modules.begin(), modules.end(), &module), modules.end());
}

}  // namespace

const void* find_platform_function(std::string_view dll, std::string_view name) {
    for (const auto* table : platform_dlls)
        for (const PlatformExport& e : *table)
            if (same_dll(dll, e.dll) && name == e.name) return e.function;
    return nullptr;
}

std::unique_ptr<pe::Module> load_module(const std::string& path, pe::LoadOptions options, std::string& error) {
    options.resolve = &find_platform_function;
    options.notice = &note_module;
    return pe::load_module(path, options, error);
}

pe::Module* find_loaded_module(std::string_view file_name) {
    for (pe::Module* m : loaded_modules())
        if (m->file_name().size() == file_name.size() &&
            strncasecmp(m->file_name().data(), file_name.data(), file_name.size()) == 0)
            return m;
    return nullptr;
}

pe::Module* find_loaded_module_by_handle(uint32_t handle) {
    for (pe::Module* m : loaded_modules())
        if (m->base() == handle) return m;
    return nullptr;
}

pe::Module* find_loaded_module_containing(const void* address) {
    for (pe::Module* m : loaded_modules())
        if (m->contains(address)) return m;
    return nullptr;
}

std::vector<std::string>& platform_log() {
    static std::vector<std::string> log;
    return log;
}

namespace {
bool g_logging = true;
// What the log holds since it was last cleared, and the lines it dropped.
size_t g_log_bytes = 0;
size_t g_log_cut = 0;
}  // namespace

void set_platform_log(bool on) { g_logging = on; }
bool platform_logging() { return g_logging; }

void log_call(const char* format, ...) {
    if (!g_logging) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    auto& log = platform_log();
    if (log.empty()) g_log_bytes = 0, g_log_cut = 0;
    const size_t bytes = std::strlen(line);
    if (g_log_cut == 0 && log.size() < kMaxPlatformLogLines && g_log_bytes + bytes <= kMaxPlatformLogBytes) {
        g_log_bytes += bytes;
        log.emplace_back(line);
        return;
    }
    if (g_log_cut++ == 0) log.emplace_back();
    log.back() = "... " + std::to_string(g_log_cut) + " more";
}

std::string resource_arg(const char* value) {
    const auto number = reinterpret_cast<uintptr_t>(value);
    if (number < 0x10000) return std::to_string(number);
    return "\"" + pe::excerpt(value) + "\"";
}

}  // namespace gh::platform
