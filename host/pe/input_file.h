// Reading a file the user named (a module, a panel.cfg, a scenario) whole
// into memory. Only a regular file of bounded size is read: a symlink is
// followed, and a folder, a device, a FIFO or a socket is refused before
// anything is read from it, so that /dev/zero cannot fill memory and a FIFO
// cannot block the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gh::pe {

// Fills `bytes` with the file's contents. Otherwise returns false with a
// one-line "PATH: what is wrong", where a file over `max_bytes` is named by
// `kind` ("a module", "a text file").
bool read_input_file(const std::string& path, uint64_t max_bytes, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error);

}  // namespace gh::pe
