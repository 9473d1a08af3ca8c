// Writing a file the user named (a picture, a contact sheet, a sound
// capture) so that it is either whole or not there: the bytes go to a
// temporary file beside the target, every write, the flush to disk and the
// close are checked, and only then is the temporary renamed over the target,
// keeping a replaced file's permissions. A symlink is
// followed, so the temporary lies beside the file it points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gh::pe {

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

// The whole of `bytes` as the file `path`, through an OutputFile.
bool write_output_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace gh::pe
