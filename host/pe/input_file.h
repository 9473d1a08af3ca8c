// Reading a file the user named (a module, a panel.cfg, a scenario) whole
// into memory. Only a regular file of bounded size is read: a symlink is
// followed, and a folder, a device, a FIFO or a socket is refused before
// anything is read from it, so that /dev/zero cannot fill memory and a FIFO
// cannot block the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gh::pe {

// Fills `bytes` with the file's contents. Otherwise returns false with a
// one-line "PATH: what is wrong", where a file over `max_bytes` is named by
// `kind` ("a module", "a text file").
bool read_input_file(const std::string& path, uint64_t max_bytes, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error);

// What a file of this st_mode is when it is not a regular file, as a message
// says it: "is a folder", "is a FIFO, not a regular file".
const char* file_kind(unsigned mode);

// Text from a file or from module code as a message shows it: every byte
// that is not part of a printable UTF-8 character (C0 and C1 controls, DEL,
// invalid or overlong sequences, the line separators and bidirectional
// controls) escaped as \xNN, and cut, at a whole character, to at most 64
// bytes as shown (then "..."), so that one bad name still gives one short
// line and cannot reach the terminal as an escape sequence.
std::string excerpt(std::string_view text);

// The same escaping without the cut, for a whole message or a path.
std::string printable(std::string_view text);

}  // namespace gh::pe
