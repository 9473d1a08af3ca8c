// What files.cpp, the same on every system, asks of the system's own file
// (files_posix.cpp or files_windows.cpp) to write files and folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/base/files.h"

namespace gh::base::detail {

constexpr size_t kBufferSize = 64 * 1024;

// "5 MiB", or "5242881 bytes" where it is not whole mebibytes.
std::string size_text(uint64_t bytes);

// The host's hook for each stop handler the writer installs (files.cpp).
extern SignalHandlerHook g_signal_handler_hook;
// Once: the stop handlers that remove temporary files not yet renamed.
void watch_signals();

// A name that stays inside the folder: one entry, neither "." nor "..", and
// nothing else the system keeps.
bool plain_name(const std::string& name);
// The bytes in a new temporary file of the folder (its handle and path),
// flushed to disk and kept as pending; its name, or empty with errno set.
std::string write_temporary(intptr_t folder, const std::string& folder_path, const std::string& name,
                            const std::vector<uint8_t>& bytes);
// Gives the temporary the name `name`; with `keep`, only when no entry holds
// that name. False with errno set (EEXIST: taken).
bool place(intptr_t folder, const std::string& folder_path, const std::string& temporary, const std::string& name,
           bool keep);
// Forgets the temporary as pending, removing it first when `remove`.
void let_go(intptr_t folder, const std::string& folder_path, const std::string& temporary, bool remove);
// The folder's new entry on disk too, where the system needs telling.
void settle(intptr_t folder);

}  // namespace gh::base::detail
