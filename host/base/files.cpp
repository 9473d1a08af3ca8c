// The side of files.h that std::filesystem does alike on every system:
// folders listed, made and removed, and paths taken apart and put together.
#include "host/base/files.h"

#include <filesystem>
#include <system_error>

#include "host/base/text.h"

namespace gh::base {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 inside gaugehost on every system; the library turns them
// into the system's own form (UTF-16 on Windows) and back.
fs::path native(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    // Stepped with an error code: an entry that cannot be read ends the list, it throws nothing.
    for (fs::directory_iterator at(native(folder), ec), end; !ec && at != end; at.increment(ec)) {
        std::error_code type_ec, size_ec, time_ec;
        const bool regular = at->is_regular_file(type_ec);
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
    if (fs::is_directory(fs::symlink_status(native(path), ec))) return false;
    fs::remove(native(path), ec);
    return !fs::exists(fs::symlink_status(native(path), ec));
}

bool make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(native(folder), ec);
    return fs::is_directory(native(folder), ec);
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(native(path), ec);
}

std::string file_name(const std::string& path) { return utf8(native(path).filename()); }

std::string file_stem(const std::string& path) { return utf8(native(path).stem()); }

std::string file_extension(const std::string& path) { return utf8(native(path).extension()); }

std::string folder_of(const std::string& path) {
    const fs::path folder = native(path).parent_path();
    return folder.empty() ? "." : utf8(folder);
}

std::string join_path(const std::string& folder, const std::string& name) { return utf8(native(folder) / native(name)); }

std::string Folder::path_of(const std::string& name) const { return join_path(path_, name); }

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(native(path), ec);
    return ec ? path : utf8(absolute.lexically_normal());
}

std::string path_beside(const std::string& file, const std::string& path) {
    if (!native(path).is_relative()) return path;
    return utf8((native(file).parent_path() / native(path)).lexically_normal());
}

}  // namespace gh::base
