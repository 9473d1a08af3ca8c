// Module images mapped by the system's own loader instead of ours, for
// gaugehost.exe's --system-loader: the system places and relocates the
// image, and load_module binds its imports, gives its sections their rights
// and runs its entry routine as for an image it mapped itself.
// system_image_windows.cpp asks Windows; system_image_posix.cpp has no such
// loader and refuses.
#pragma once

#include <cstdint>
#include <string>

namespace gh::pe {

// Whether this system has a loader of its own to map modules with.
bool system_loader_available();

// Maps the module at `path` with the system's loader, its imports unbound and
// its entry routine not called. Returns the image's base and sets `handle`
// to what system_unmap takes back; null and a one-line message otherwise.
uint8_t* system_map(const std::string& path, void*& handle, std::string& error);

// Unloads an image system_map mapped.
void system_unmap(void* handle);

}  // namespace gh::pe
