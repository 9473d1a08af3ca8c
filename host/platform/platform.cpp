// The binding table of the whole platform layer, the modules it serves, and
// the call log.
#include "host/platform/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "host/base/text.h"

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
        if (s.size() > 4 && base::ends_with_ignoring_case(s, ".dll")) s.remove_suffix(4);
        return s;
    };
    return base::same_text_ignoring_case(strip(wanted), strip(have));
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
        if (base::same_text_ignoring_case(m->file_name(), file_name)) return m;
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
    platform_log().emplace_back(line);
}

std::string resource_arg(const char* value) {
    const auto number = reinterpret_cast<uintptr_t>(value);
    if (number < 0x10000) return std::to_string(number);
    return "\"" + base::excerpt(value) + "\"";
}

}  // namespace gh::platform
