// Art folders shown in place of modules' own art, through repainted copies.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "host/art/art.h"
#include "host/pe/output_file.h"

namespace gh::art {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string module_key(std::string name) {
    name = lower(std::move(name));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

ArtOverlay::~ArtOverlay() {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

bool ArtOverlay::add(const std::string& spec, std::string& error) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
        return error = "--art " + spec + ": expected MODULE=DIR", false;
    const std::string module = module_key(spec.substr(0, eq)), dir = spec.substr(eq + 1);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return error = "--art " + spec + ": " + dir + " is not a folder", false;
    for (const Folder& f : folders_)
        if (f.module == module) return error = "--art " + spec + ": a folder is already given for " + spec.substr(0, eq), false;
    folders_.push_back({spec, module, dir, stamp_of(dir)});
    return true;
}

std::string ArtOverlay::module_file(const std::string& path, std::string& error) {
    const std::string name = fs::path(path).filename().string();
    const auto folder = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.module == module_key(name); });
    if (folder == folders_.end()) return path;
    folder->used = true;
    folder->stamp = stamp_of(folder->dir);
    Repainted repainted;
    if (!repaint(path, folder->dir, repainted, error)) return {};
    warnings_.insert(warnings_.end(), repainted.warnings.begin(), repainted.warnings.end());
    if (scratch_.empty()) {
        char pattern[] = "/tmp/gaugehost-art-XXXXXX";
        if (!mkdtemp(pattern)) return error = "cannot create a scratch folder for --art", std::string();
        scratch_ = pattern;
    }
    // A folder per copy: a module already loaded keeps its file, and each
    // copy keeps the module's own file name.
    const fs::path copy_dir = fs::path(scratch_) / std::to_string(++copies_);
    std::error_code ec;
    fs::create_directory(copy_dir, ec);
    const std::string copy = (copy_dir / name).string();
    if (ec || !pe::write_output_file(copy, repainted.module, error)) {
        if (ec) error = "cannot create " + copy_dir.string() + " (" + ec.message() + ")";
        return {};
    }
    return copy;
}

std::string ArtOverlay::unused_problem() const {
    for (const Folder& f : folders_)
        if (!f.used) return "--art " + f.spec + ": no module of that name is loaded";
    return {};
}

std::vector<std::string> ArtOverlay::take_warnings() { return std::exchange(warnings_, {}); }

bool ArtOverlay::changed() {
    bool any = false;
    for (Folder& f : folders_) {
        std::string now = stamp_of(f.dir);
        if (now != f.stamp) any = true;
        f.stamp = std::move(now);
    }
    return any;
}

std::string ArtOverlay::stamp_of(const std::string& dir) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        struct stat st;
        if (stat(entry.path().c_str(), &st) != 0) continue;
        entries.push_back(entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& e : entries) out += e + "\n";
    return out;
}

}  // namespace gh::art
