// Altered copies of a module file, as a resource editor or a careless rename
// would leave them: the module faults of the sound fault table
// (host/platform/sound_platform.h). A module fault lives in the file, so it
// acts only through a copy made before the module is loaded.
#pragma once

#include <string>

#include "host/platform/sound_platform.h"

namespace gh::panel {

// Writes the altered copy of `module_path` into `directory` (made if
// missing) and returns its path, or an empty string with a one-line message.
std::string prepare_module_copy(const std::string& module_path, platform::ModuleFault fault,
                                const std::string& directory, std::string& error);

}  // namespace gh::panel
