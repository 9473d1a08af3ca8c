// Every call gaugehost makes to the operating system about files, folders
// and paths. What std::filesystem does alike on every system is in
// files.cpp; the rest is the system's own, in files_posix.cpp and
// files_windows.cpp. Paths are UTF-8 on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gh::base {

// ---------------------------------------------------------------------------
// Reading a file the user named (a module, a panel.cfg, a scenario) whole
// into memory. Only a regular file of bounded size is read: a symlink is
// followed, and a folder, a device, a FIFO or a socket is refused before
// anything is read from it, so that /dev/zero cannot fill memory and a FIFO
// cannot block the host.

// Fills `bytes` with the file's contents. Otherwise returns false with a
// one-line "PATH: what is wrong", where a file over `max_bytes` is named by
// `kind` ("a module", "a text file").
bool read_input_file(const std::string& path, uint64_t max_bytes, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error);

// ---------------------------------------------------------------------------
// Writing a file the user named (a picture, a contact sheet, a sound
// capture) so that it is either whole or not there: the bytes go to a
// temporary file beside the target, every write, the flush to disk and the
// close are checked, and only then is the temporary renamed over the target,
// keeping a replaced file's permissions. A symlink is
// followed, so the temporary lies beside the file it points to.

// Why `path` cannot take an output, or empty: it exists and is not a regular
// file ("PATH is a FIFO, not a regular file"), or its folder is missing or
// not writable. Checked before a run, so that bad input costs nothing.
std::string output_target_problem(const std::string& path);

// Whether two output paths name one file, however spelt ("dir/./x", a
// symlink, a second hard link).
bool same_output_file(const std::string& a, const std::string& b);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for `path`; false with "cannot write PATH (...)".
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return fd_ >= 0; }
    // Appends bytes; after the first failure every call returns false, and
    // commit() says why.
    bool write(const void* data, size_t size);
    // Overwrites bytes already written, such as a header's sizes.
    bool write_at(uint64_t offset, const void* data, size_t size);
    // Flushes, closes and renames onto the target; on any failure the
    // temporary is removed and false returned with "cannot write PATH (...)".
    bool commit(std::string& error);
    // Removes the temporary, leaving the target as it was.
    void abandon();

private:
    bool flush();
    bool failed(int error_number);

    std::string          path_;       // as the user gave it, for messages
    std::string          target_;     // the file a symlink chain ends at
    std::string          temporary_;
    int                  fd_ = -1;
    int                  error_ = 0;  // errno of the first failure
    std::vector<uint8_t> buffer_;
};

// Called with each stop signal (SIGINT, SIGTERM, SIGHUP) once the output
// writer has installed its handler for it, the one that removes unfinished
// temporaries before the process stops. The call guard sets it, so that the
// handler is also fit to run while module code runs.
using SignalHandlerHook = bool (*)(int signal);
void set_signal_handler_hook(SignalHandlerHook hook);

// The whole of `bytes` as the file `path`, through an OutputFile.
bool write_output_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// ---------------------------------------------------------------------------
// A folder opened once, whose files are then written by name inside it: the
// folder stays the one opened whatever its path names later, a name is one
// plain entry of it, and no symlink is followed, so a link placed in the
// folder cannot send a write anywhere else. Each file is written whole or not
// at all: its bytes go to a temporary file in the folder, flushed to disk,
// which then takes the name.

class Folder {
public:
    Folder() = default;
    ~Folder() { close(); }
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder `path`; false with "cannot open folder PATH (...)".
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return handle_ >= 0; }
    void close();
    // The path it was opened by, and a name inside it, as messages show them.
    const std::string& path() const { return path_; }
    std::string path_of(const std::string& name) const;

    enum class Existing {
        Keep,     // an entry of the name stays as it is, and the write fails
        Replace,  // the entry itself is replaced; a symlink is not followed
    };
    // Writes `bytes` as the entry `name`, a plain name with no folder in it.
    // With Keep, any entry of that name (a file, a folder, a symlink, even
    // one that points nowhere) is kept, the write fails and `taken` is set.
    // Otherwise false with "cannot write PATH (...)".
    bool write(const std::string& name, const std::vector<uint8_t>& bytes, Existing existing, std::string& error,
               bool* taken = nullptr) const;
    // Writes `bytes` under the first name that no entry holds of
    // STEM.EXT, STEM-2.EXT, STEM-3.EXT and so on, and returns that name;
    // empty, with the reason in `error`, when none could be written.
    std::string write_new(const std::string& stem, const std::string& extension, const std::vector<uint8_t>& bytes,
                          std::string& error) const;

private:
    std::string path_;
    intptr_t    handle_ = -1;  // the system's handle of the open folder
};

// ---------------------------------------------------------------------------
// The system's randomness.

// Fills `size` bytes at `out` from the system's cryptographic random source;
// false with the reason when it cannot be read.
bool random_bytes(void* out, size_t size, std::string& error);

// ---------------------------------------------------------------------------
// Folders.

struct FolderEntry {
    std::string name;                  // the entry's own name, "Corvane.gau"
    std::string path;                  // the folder's path joined with the name
    bool        regular_file = false;  // a regular file, or a symlink to one
    bool        folder = false;        // a folder, or a symlink to one
    bool        symlink = false;       // the entry itself is a symlink
    uint64_t    size = 0;              // of a regular file
    int64_t     modified = 0;          // its last write, in the system's own ticks: compared, never shown
};

// What `folder` holds, in the order the system lists it; nothing when it
// cannot be read.
std::vector<FolderEntry> list_folder(const std::string& folder);

// The file `name` in `folder`, its name matched without regard to case as
// the simulator's file system matches it: its path, or empty when there is
// none. A regular file wins over other entries of that name; failing one,
// another entry is returned, so that reading it says what it is (a folder,
// a device) rather than missing.
std::string find_file(const std::string& folder, const std::string& name);

// The folder `name` in `folder`, matched without regard to case; empty when
// there is none.
std::string find_folder(const std::string& folder, const std::string& name);

// Whether anything exists at `path`; a symlink counts when what it points to does.
bool path_exists(const std::string& path);
// Whether `path` is a folder, or a symlink to one.
bool is_folder(const std::string& path);
// What stands at `path` when it is neither missing nor a folder nor a
// regular file, as a message says it ("is a FIFO, not a regular file");
// empty otherwise.
std::string special_file_kind(const std::string& path);
// Removes one file (never a folder); false when it is still there.
bool remove_file(const std::string& path);

// Makes `folder` and every missing folder above it; false when it is not a
// folder afterwards.
bool make_folders(const std::string& folder);

// Makes a new, empty folder of its own among the system's temporary files,
// named from `prefix` ("gaugehost"), and returns its path; empty when none
// can be made.
std::string make_scratch_folder(const std::string& prefix);

// Removes `path` and, for a folder, everything in it; what cannot be removed stays.
void remove_tree(const std::string& path);

// ---------------------------------------------------------------------------
// Paths, taken apart and put together as text, except absolute_path.

// "dir/Corvane.gau" gives "Corvane.gau"; stem "Corvane"; extension ".gau".
std::string file_name(const std::string& path);
std::string file_stem(const std::string& path);
std::string file_extension(const std::string& path);

// The folder a path lies in: "dir" for "dir/x", "." for "x".
std::string folder_of(const std::string& path);

// `name` inside `folder`.
std::string join_path(const std::string& folder, const std::string& name);

// `path` from the root, through the current folder when it is relative,
// with "." and "x/.." taken out; `path` itself when the current folder
// cannot be found.
std::string absolute_path(const std::string& path);

// The running program's own file, from the root; empty when the system
// cannot say.
std::string program_path();

// The program's arguments as main() was given them, in UTF-8: as they are
// on POSIX, and from the system's UTF-16 command line on Windows, whose
// argv holds them only in the code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// A path named inside the file `file`: relative to the file's folder, with
// "." and "x/.." taken out; an absolute path as it is.
std::string path_beside(const std::string& file, const std::string& path);

}  // namespace gh::base
