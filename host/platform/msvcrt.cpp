// msvcrt.dll: the memory copy and fill routines that module code calls
// (the C calling convention: the caller pops the arguments).
#include <cstdint>
#include <cstring>

#include "host/platform/platform.h"

namespace gh::platform {
namespace {

void* PLATFORM_CDECL memcpy(void* to, const void* from, uint32_t size) {
    if (note_call())
        log_line("msvcrt!memcpy(%s, %s, %u) = %s", PointerText(to).c_str(), PointerText(from).c_str(), size,
                 PointerText(to).c_str());
    return std::memcpy(to, from, size);
}

void* PLATFORM_CDECL memset(void* to, int value, uint32_t size) {
    if (note_call())
        log_line("msvcrt!memset(%s, %d, %u) = %s", PointerText(to).c_str(), value, size, PointerText(to).c_str());
    return std::memset(to, value, size);
}

void* PLATFORM_CDECL memmove(void* to, const void* from, uint32_t size) {
    if (note_call())
        log_line("msvcrt!memmove(%s, %s, %u) = %s", PointerText(to).c_str(), PointerText(from).c_str(), size,
                 PointerText(to).c_str());
    return std::memmove(to, from, size);
}

// A function's address as void* is no constant expression, so the table is
// const data that the compiler lays out statically.
const PlatformExport msvcrt_table[] = {
    {.dll = "msvcrt.dll", .name = "memcpy",  .function = reinterpret_cast<void*>(&memcpy)},
    {.dll = "msvcrt.dll", .name = "memset",  .function = reinterpret_cast<void*>(&memset)},
    {.dll = "msvcrt.dll", .name = "memmove", .function = reinterpret_cast<void*>(&memmove)},
};

}  // namespace

const std::span<const PlatformExport> msvcrt_exports = msvcrt_table;

}  // namespace gh::platform
