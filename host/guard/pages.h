// Memory pages straight from the system, for code and data the host lays
// out itself: module images, the module stack, the guard's generated code.
// pages_posix.cpp maps them with mmap, pages_windows.cpp with VirtualAlloc.
#pragma once

#include <cstddef>

namespace gh::guard {

enum class Rights {
    None,          // no access: a guard page
    Read,
    ReadWrite,
    ReadExecute,
};

// `size` bytes (a multiple of the page) of zeroed pages with `rights`, at
// `hint` when that is free and anywhere otherwise; null when none can be had.
// With `reserve_only`, nothing is committed yet: the pages start as None and
// protect_pages gives them their rights.
void* map_pages(size_t size, Rights rights, const void* hint = nullptr, bool reserve_only = false);
// Gives whole pages within one mapping new rights; false when refused.
bool protect_pages(void* at, size_t size, Rights rights);
// Returns a mapping made by map_pages, whole.
void unmap_pages(void* at, size_t size);

}  // namespace gh::guard
