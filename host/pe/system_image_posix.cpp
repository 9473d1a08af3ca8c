// No system loader maps Windows modules here: the host's own loader does.
#include "host/pe/system_image.h"

namespace gh::pe {

bool system_loader_available() { return false; }

uint8_t* system_map(const std::string&, void*& handle, std::string& error) {
    handle = nullptr;
    error = "this system has no loader for Windows modules";
    return nullptr;
}

void system_unmap(void*) {}

}  // namespace gh::pe
