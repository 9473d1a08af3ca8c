// Art folders shown in place of modules' own art, through repainted copies.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/art/art.h"
#include "host/base/files.h"

namespace gh::art {
namespace {

// Holds the art folders given as MODULE=DIR and hands out, in place of a module's path, the path
// of a repainted copy. add records a folder; module_file finds the one for a module, repaints into
// a scratch folder and marks it used, which unused_problem later relies on. Stamps of the folders'
// entries let changed tell when art was edited. The copies last as long as the overlay, whose
// destructor removes the scratch folder.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "Fuel.GAU" and "fuel" both become "fuel". Lowering comes first so that the ending matches in any
// case; a name that is just ".gau" is kept whole.
std::string module_key(std::string name) {
    name = lower(std::move(name));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

ArtOverlay::~ArtOverlay() {
    if (!scratch_.empty()) base::remove_tree(scratch_);
}

bool ArtOverlay::add(const std::string& spec, std::string& error) {
    const auto eq = spec.find('=');
    // Splits at the first '=', so a folder name may contain one: "fuel=a=b" means the folder
    // "a=b". An empty half is refused.
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
        return error = "--art " + spec + ": expected MODULE=DIR", false;
    const std::string module = module_key(spec.substr(0, eq)), dir = spec.substr(eq + 1);
    if (!base::is_folder(dir)) return error = "--art " + spec + ": " + dir + " is not a folder", false;
    for (const Folder& f : folders_)
        if (f.module == module) return error = "--art " + spec + ": a folder is already given for " + spec.substr(0, eq), false;
    // The stamp taken here is what changed compares with until module_file or changed renews it.
    folders_.push_back({spec, module, dir, stamp_of(dir)});
    return true;
}

std::string ArtOverlay::module_file(const std::string& path, std::string& error) {
    const std::string name = base::file_name(path);
    const auto folder = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.module == module_key(name); });
    if (folder == folders_.end()) return path;
    // Set before the repaint, so a folder whose art is refused is not also reported as matching no
    // module.
    folder->used = true;
    // Taken before the files are read: an edit made during the repaint then still differs from the
    // stamp, and changed reports it.
    folder->stamp = stamp_of(folder->dir);
    Repainted repainted;
    // An empty path means failure, with the reason in `error`; a module without a folder got its
    // own path back above.
    if (!repaint(path, folder->dir, repainted, error)) return {};
    warnings_.insert(warnings_.end(), repainted.warnings.begin(), repainted.warnings.end());
    if (scratch_.empty()) {
        scratch_ = base::make_scratch_folder("gaugehost-art");
        if (scratch_.empty()) return error = "cannot create a scratch folder for --art", std::string();
    }
    // A folder per copy: a module already loaded keeps its file, and each
    // copy keeps the module's own file name.
    const std::string copy_dir = base::join_path(scratch_, std::to_string(++copies_));
    if (!base::make_folders(copy_dir)) return error = "cannot create the folder " + copy_dir, std::string();
    const std::string copy = base::join_path(copy_dir, name);
    if (!base::write_output_file(copy, repainted.module, error)) return {};
    return copy;
}

// Means something only after the modules are loaded, since module_file sets `used`. Names the
// first unused folder.
std::string ArtOverlay::unused_problem() const {
    for (const Folder& f : folders_)
        if (!f.used) return "--art " + f.spec + ": no module of that name is loaded";
    return {};
}

std::vector<std::string> ArtOverlay::take_warnings() { return std::exchange(warnings_, {}); }

// Reports an edit once, because the new stamp replaces the old. The loop does not stop at the
// first difference, so that the other folders' stamps are renewed too.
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
    // Built from names, sizes and times, without reading contents. Sorting keeps a different
    // listing order from looking like an edit.
    std::vector<std::string> entries;
    for (const base::FolderEntry& entry : base::list_folder(dir))
        entries.push_back(entry.name + " " + std::to_string(entry.size) + " " + std::to_string(entry.modified));
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& e : entries) out += e + "\n";
    return out;
}

}  // namespace gh::art
