// The side of files.h that std::filesystem does alike on every system:
// folders listed, made and removed, and paths taken apart and put together.
#include "host/base/files.h"

#include <filesystem>
#include <system_error>

namespace gh::base {

namespace fs = std::filesystem;

std::vector<FolderEntry> list_folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    // Stepped with an error code: an entry that cannot be read ends the list, it throws nothing.
    for (fs::directory_iterator at(folder, ec), end; !ec && at != end; at.increment(ec)) {
        std::error_code type_ec;
        entries.push_back({.name = at->path().filename().string(),
                           .path = at->path().string(),
                           .regular_file = at->is_regular_file(type_ec)});
    }
    return entries;
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

std::string file_stem(const std::string& path) { return fs::path(path).stem().string(); }

std::string file_extension(const std::string& path) { return fs::path(path).extension().string(); }

std::string folder_of(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string join_path(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::string Folder::path_of(const std::string& name) const { return join_path(path_, name); }

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.string();
}

std::string path_beside(const std::string& file, const std::string& path) {
    if (!fs::path(path).is_relative()) return path;
    return (fs::path(file).parent_path() / path).lexically_normal().string();
}

}  // namespace gh::base
