// Memory pages through mmap and mprotect.
#include <sys/mman.h>

#include "host/guard/pages.h"

namespace gh::guard {
namespace {

// No value yields write and execute together, so code pages are written as ReadWrite and then
// switched to ReadExecute.
int protection(Rights rights) {
    switch (rights) {
        case Rights::None:        return PROT_NONE;
        case Rights::Read:        return PROT_READ;
        case Rights::ReadWrite:   return PROT_READ | PROT_WRITE;
        case Rights::ReadExecute: return PROT_READ | PROT_EXEC;
    }
    return PROT_NONE;
}

}  // namespace

void* map_pages(size_t size, Rights rights, const void* hint, bool reserve_only) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserve_only ? MAP_NORESERVE : 0);
    // Without MAP_FIXED the hint is only a preference: if that range is taken, the kernel picks
    // another address, so a caller that needs the hint must compare the result.
    void* p = mmap(const_cast<void*>(hint), size, reserve_only ? PROT_NONE : protection(rights), flags, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    return p == MAP_FAILED ? nullptr : p;
}

bool protect_pages(void* at, size_t size, Rights rights) { return mprotect(at, size, protection(rights)) == 0; }

void unmap_pages(void* at, size_t size) { munmap(at, size); }

}  // namespace gh::guard
