// Memory pages through VirtualAlloc and VirtualProtect. A mapping is
// reserved and committed whole, so that VirtualFree releases it in one call.
#include <windows.h>

#include "host/guard/pages.h"

namespace gh::guard {
namespace {

DWORD protection(Rights rights) {
    switch (rights) {
        case Rights::None:        return PAGE_NOACCESS;
        case Rights::Read:        return PAGE_READONLY;
        case Rights::ReadWrite:   return PAGE_READWRITE;
        case Rights::ReadExecute: return PAGE_EXECUTE_READ;
    }
    return PAGE_NOACCESS;
}

}  // namespace

void* map_pages(size_t size, Rights rights, const void* hint, bool reserve_only) {
    const DWORD protect = reserve_only ? PAGE_NOACCESS : protection(rights);
    void* p = nullptr;
    if (hint != nullptr) p = VirtualAlloc(const_cast<void*>(hint), size, MEM_RESERVE | MEM_COMMIT, protect);
    if (p == nullptr) p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, protect);
    return p;
}

bool protect_pages(void* at, size_t size, Rights rights) {
    DWORD old;
    return VirtualProtect(at, size, protection(rights), &old) != 0;
}

void unmap_pages(void* at, size_t) { VirtualFree(at, 0, MEM_RELEASE); }

}  // namespace gh::guard
