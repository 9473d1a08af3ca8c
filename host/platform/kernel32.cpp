// kernel32.dll: module handles and resources, over the modules loaded
// through the current session. Handles are what Windows hands out: an HMODULE is the module's
// base, an HRSRC the address of the resource's data entry in the image, and
// an HGLOBAL from LoadResource the address of the data itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/base/text.h"
#include "host/pe/module.h"
#include "host/platform/platform.h"
#include "host/platform/session.h"

namespace gh::platform {
namespace {

// A MAKEINTRESOURCE number, a "#123" string, or a name.
pe::ResourceKey resource_key(const char* value) {
    const auto number = reinterpret_cast<uintptr_t>(value);
    if (number < 0x10000) return pe::ResourceKey::number(static_cast<uint32_t>(number));
    if (value[0] == '#') return pe::ResourceKey::number(static_cast<uint32_t>(std::strtoul(value + 1, nullptr, 10)));
    return pe::ResourceKey::string(value);
}

// The resource whose data entry sits at `hrsrc` in the module `hmodule`.
const pe::Resource* resource_by_handle(uint32_t hmodule, uint32_t hrsrc) {
    const pe::Module* module = Session::current().find_module_by_handle(hmodule);
    if (!module || hrsrc < module->base()) return nullptr;
    for (const pe::Resource& r : module->info().resources)
        if (r.entry_rva == hrsrc - module->base()) return &r;
    return nullptr;
}

// Windows matches a module by its base name; a name without an extension
// means a DLL.
uint32_t PLATFORM_API GetModuleHandleA(const char* name) {
    uint32_t handle = 0;
    if (name) {
        std::string base(name);
        if (const auto slash = base.find_last_of("\\/"); slash != std::string::npos) base.erase(0, slash + 1);
        const pe::Module* module = Session::current().find_module(base);
        if (!module && base.find('.') == std::string::npos) module = Session::current().find_module(base + ".dll");
        if (module) handle = module->base();
    }
    if (note_call())
        log_line("kernel32!GetModuleHandleA(%s) = 0x%x", name ? ("\"" + base::excerpt(name) + "\"").c_str() : "NULL",
                 handle);
    return handle;
}

uint32_t PLATFORM_API FindResourceA(uint32_t hmodule, const char* name, const char* type) {
    uint32_t hrsrc = 0;
    const pe::Module* module = Session::current().find_module_by_handle(hmodule);
    if (module && name && type) {
        if (const pe::Resource* r = module->find_resource(resource_key(type), resource_key(name)))
            hrsrc = module->base() + r->entry_rva;
    }
    if (note_call())
        log_line("kernel32!FindResourceA(0x%x, %s, %s) = 0x%x", hmodule, name ? resource_arg(name).c_str() : "NULL",
                 type ? resource_arg(type).c_str() : "NULL", hrsrc);
    return hrsrc;
}

uint32_t PLATFORM_API LoadResource(uint32_t hmodule, uint32_t hrsrc) {
    const pe::Resource* r = resource_by_handle(hmodule, hrsrc);
    const uint32_t data = r ? hmodule + r->rva : 0;
    log_call("kernel32!LoadResource(0x%x, 0x%x) = 0x%x", hmodule, hrsrc, data);
    return data;
}

// Resources are never moved, so locking hands back the loaded address,
// provided it lies in a loaded module.
void* PLATFORM_API LockResource(uint32_t hglobal) {
    void* data = reinterpret_cast<void*>(hglobal);
    if (!data || !Session::current().find_module_containing(data)) data = nullptr;
    if (note_call()) log_line("kernel32!LockResource(0x%x) = %s", hglobal, PointerText(data).c_str());
    return data;
}

uint32_t PLATFORM_API SizeofResource(uint32_t hmodule, uint32_t hrsrc) {
    const pe::Resource* r = resource_by_handle(hmodule, hrsrc);
    const uint32_t size = r ? r->size : 0;
    log_call("kernel32!SizeofResource(0x%x, 0x%x) = %u", hmodule, hrsrc, size);
    return size;
}

// A function's address as void* is no constant expression, so the table is
// const data that the compiler lays out statically.
const PlatformExport kernel32_table[] = {
    {.dll = "kernel32.dll", .name = "GetModuleHandleA", .function = reinterpret_cast<void*>(&GetModuleHandleA)},
    {.dll = "kernel32.dll", .name = "FindResourceA",    .function = reinterpret_cast<void*>(&FindResourceA)},
    {.dll = "kernel32.dll", .name = "LoadResource",     .function = reinterpret_cast<void*>(&LoadResource)},
    {.dll = "kernel32.dll", .name = "LockResource",     .function = reinterpret_cast<void*>(&LockResource)},
    {.dll = "kernel32.dll", .name = "SizeofResource",   .function = reinterpret_cast<void*>(&SizeofResource)},
};

}  // namespace

const std::span<const PlatformExport> kernel32_exports = kernel32_table;

}  // namespace gh::platform
