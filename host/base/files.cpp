// The side of files.h that is alike on every system: folders listed, made
// and removed, and paths taken apart and put together, through
// std::filesystem; the output file's buffer, and a folder's files written
// through the steps the system's own file gives (files_system.h).
#include "host/base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/base/files_system.h"
#include "host/base/text.h"

namespace gh::base {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 inside gaugehost on every system; the library turns them
// into the system's own form (UTF-16 on Windows) and back.
fs::path native(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }
// u8string() yields char8_t text, which does not convert to std::string, so the bytes are copied
// over one for one.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

// A folder that cannot be opened sets ec and gives the end iterator, so the loop never starts. A
// failed increment stops it too, and the entries gathered until then are returned.
std::vector<FolderEntry> list_folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    // Stepped with an error code: an entry that cannot be read ends the list, it throws nothing.
    for (fs::directory_iterator at(native(folder), ec), end; !ec && at != end; at.increment(ec)) {
        // Each kind of query has its own error code, so a failed size does not blank the time. A
        // dangling symlink is still listed, with both type flags false and size and time 0.
        std::error_code type_ec, size_ec, time_ec;
        const bool regular = at->is_regular_file(type_ec);
        // On failure file_size returns the largest value rather than 0, which is why size_ec is
        // tested again below.
        const uint64_t size = regular ? at->file_size(size_ec) : 0;
        const auto modified = at->last_write_time(time_ec);
        entries.push_back({.name = utf8(at->path().filename()),
                           .path = utf8(at->path()),
                           .regular_file = regular,
                           .folder = at->is_directory(type_ec),
                           .symlink = at->is_symlink(type_ec),
                           .size = size_ec ? 0 : size,
                           .modified = time_ec ? 0 : static_cast<int64_t>(modified.time_since_epoch().count())});
    }
    return entries;
}

// The first regular file to match ends the search. If a folder "Panel.cfg" is listed before a file
// "panel.cfg", the folder is only remembered in `other` and the file's path is returned.
std::string find_file(const std::string& folder, const std::string& name) {
    const std::string wanted = lower(name);
    std::string other;
    for (const FolderEntry& entry : list_folder(folder)) {
        if (lower(entry.name) != wanted) continue;
        if (entry.regular_file) return entry.path;
        if (other.empty()) other = entry.path;
    }
    return other;
}

std::string find_folder(const std::string& folder, const std::string& name) {
    const std::string wanted = lower(name);
    for (const FolderEntry& entry : list_folder(folder))
        if (entry.folder && lower(entry.name) == wanted) return entry.path;
    return {};
}

// A query that fails, such as one through a folder that may not be searched, counts as false.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(native(path), ec);
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(native(path), ec);
}

bool remove_file(const std::string& path) {
    std::error_code ec;
    // fs::remove would also take an empty folder, so folders are turned away first. symlink_status
    // looks at the link itself, so a link to a folder can be removed while its target stays.
    if (fs::is_directory(fs::symlink_status(native(path), ec))) return false;
    fs::remove(native(path), ec);
    return !fs::exists(fs::symlink_status(native(path), ec));
}

bool make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(native(folder), ec);
    // create_directories returns false when the folder was already there, so the answer comes from
    // looking at the result instead.
    return fs::is_directory(native(folder), ec);
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    // Symlinks inside the tree are removed as links and not followed.
    fs::remove_all(native(path), ec);
}

std::string file_name(const std::string& path) { return utf8(native(path).filename()); }

std::string file_stem(const std::string& path) { return utf8(native(path).stem()); }

// Only the last dot counts: "a.tar.gz" gives ".gz". A name whose sole dot leads it, such as
// ".gau", has no extension and is all stem.
std::string file_extension(const std::string& path) { return utf8(native(path).extension()); }

std::string folder_of(const std::string& path) {
    const fs::path folder = native(path).parent_path();
    // Never empty for a bare name, because callers append "/" to the result and an empty folder
    // would then mean the root.
    return folder.empty() ? "." : utf8(folder);
}

// An absolute `name` replaces the folder: "dir" and "/x" give "/x".
std::string join_path(const std::string& folder, const std::string& name) { return utf8(native(folder) / native(name)); }

std::string Folder::path_of(const std::string& name) const { return join_path(path_, name); }

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(native(path), ec);
    // Normalising works on the text alone and resolves no symlink, so "/a/link/../b" becomes
    // "/a/b" wherever link points.
    return ec ? path : utf8(absolute.lexically_normal());
}

std::string path_beside(const std::string& file, const std::string& path) {
    if (!native(path).is_relative()) return path;
    // From "panels/panel.cfg", the path "../sound/x.wav" becomes "panels/../sound/x.wav" and then
    // "sound/x.wav".
    return utf8((native(file).parent_path() / native(path)).lexically_normal());
}

namespace detail {

SignalHandlerHook g_signal_handler_hook = nullptr;

std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = 1u << 20;
    // 67108864 gives "64 MiB", while 1572864, one and a half MiB, is shown as bytes.
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace detail

using namespace detail;

// On POSIX the hook is read once, when the first output installs the handlers, so it has to be set
// before then.
void set_signal_handler_hook(SignalHandlerHook hook) { g_signal_handler_hook = hook; }

bool OutputFile::failed(int error_number) {
    // The first error is kept because later ones are often its consequences. Zero means no failure
    // here, so an unknown error is stored as EIO.
    if (error_ == 0) error_ = error_number ? error_number : EIO;
    return false;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0) return failed(EBADF);
    if (error_) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // A full buffer is flushed only when more bytes are waiting. With 10 bytes of room, a
        // 25-byte write copies 10, flushes, then goes on with the other 15.
        if (buffer_.size() == kBufferSize && !flush()) return false;
        const size_t n = std::min(size, kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
    }
    return true;
}

bool write_output_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    // The result can be ignored: a failure stays in error_, and commit() then reports it and
    // removes the temporary.
    file.write(bytes.data(), bytes.size());
    return file.commit(error);
}

// The source gives up its handle, so that only one of the two destructors closes it.
Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The folder held until now is closed first, or its handle would leak.
        close();
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

bool Folder::write(const std::string& name, const std::vector<uint8_t>& bytes, Existing existing, std::string& error,
                   bool* taken) const {
    if (taken) *taken = false;
    const std::string shown = path_of(name);
    // The name is checked before any file is made, since one such as "../x" would lead out of the
    // open folder.
    if (!plain_name(name)) return error = "cannot write " + shown + " (not a plain file name)", false;
    if (handle_ < 0) return error = "cannot write " + shown + " (its folder is not open)", false;
    watch_signals();
    const std::string temporary = write_temporary(handle_, path_, name, bytes);
    if (temporary.empty()) return error = "cannot write " + shown + " (" + std::strerror(errno) + ")", false;
    const bool placed = place(handle_, path_, temporary, name, existing == Existing::Keep);
    // Saved at once, because the clean-up in let_go may change errno.
    const int failure = errno;
    // Called on success too: the temporary's name must leave the list that the signal handler
    // removes.
    let_go(handle_, path_, temporary, !placed);
    if (placed) {
        settle(handle_);
        return true;
    }
    if (failure == EEXIST && existing == Existing::Keep) {
        if (taken) *taken = true;
        error = shown + " exists already";
    } else {
        error = "cannot write " + shown + " (" + std::strerror(failure) + ")";
    }
    return false;
}

std::string Folder::write_new(const std::string& stem, const std::string& extension, const std::vector<uint8_t>& bytes,
                              std::string& error) const {
    const std::string first = stem + extension;
    if (!plain_name(first)) return error = "cannot write " + path_of(first) + " (not a plain file name)", std::string();
    if (handle_ < 0) return error = "cannot write " + path_of(first) + " (its folder is not open)", std::string();
    watch_signals();
    const std::string temporary = write_temporary(handle_, path_, first, bytes);
    if (temporary.empty()) return error = "cannot write " + path_of(first) + " (" + std::strerror(errno) + ")", std::string();
    constexpr int kMostTries = 1000;
    std::string name = first;
    // Starts as EEXIST so that the loop is entered; success sets 0, and any other error also ends
    // the search.
    int failure = EEXIST;
    for (int n = 1; n <= kMostTries && failure == EEXIST; ++n) {
        // With "shot.png" and "shot-2.png" taken, the third try is "shot-3.png". The bytes are
        // written once, and the same temporary is offered under each name.
        name = n == 1 ? first : stem + "-" + std::to_string(n) + extension;
        // Keep makes the test for a free name and the taking of it one step, so another process
        // cannot slip in between.
        failure = place(handle_, path_, temporary, name, true) ? 0 : errno;
    }
    let_go(handle_, path_, temporary, failure != 0);
    if (failure == 0) {
        settle(handle_);
        return name;
    }
    // 1000 tries are the plain name and 999 numbered ones, up to "-1000". Any other error names
    // the entry that was being tried.
    error = failure == EEXIST ? "cannot write " + path_of(first) + " (it and " + std::to_string(kMostTries - 1) +
                                    " numbered names beside it are taken)"
                              : "cannot write " + path_of(name) + " (" + std::strerror(failure) + ")";
    return {};
}

}  // namespace gh::base
