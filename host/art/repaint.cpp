// `gaugehost repaint`: a copy of a module with the art of a folder put back,
// its resources in a new last section and its version resource noting the
// repaint.
#include <algorithm>
#include <map>

#include "host/art/art.h"
#include "host/base/files.h"
#include "host/base/text.h"
#include "host/pe/version_resource.h"

namespace gh::art {
namespace {

// Puts the files of an art folder back into a module's resources and builds the new module in
// memory. Files and resources meet through art_file_name; a bitmap goes through convert_bitmap and
// a sound through wave_problem, and just those whose bytes differ are replaced and listed as
// changed. That list becomes the note in the version resource, after which the whole set of
// resources goes into a new section. The result is parsed again and compared with what was meant
// before repaint reports success.
constexpr char kRepaintedSuffix[] = " (repainted)";

std::string resource_label(const pe::ResourceData& r) {
    const std::string name = r.name.name.empty() ? std::to_string(r.name.id) : r.name.name;
    return (is_bitmap(r.type) ? "bitmap " : "WAV ") + name;
}

// The length is tested first because the subtraction would wrap round for a string shorter than
// the tail.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files of `dir` by name; every one must name an art resource of the module.
bool art_files(const std::string& dir, const std::map<std::string, pe::ResourceData*>& art,
               const std::string& module_name, std::map<std::string, std::string>& found, std::string& error) {
    if (!base::is_folder(dir)) return error = dir + ": is not a folder", false;
    std::string names;
    for (const auto& [name, r] : art) names += (names.empty() ? "" : ", ") + name;
    for (const base::FolderEntry& entry : base::list_folder(dir)) {
        const std::string& name = entry.name;
        if (name == kManifestName) continue;
        // An unknown name is an error, so a misspelt file is not quietly left out. The reverse is
        // fine: a resource without a file keeps its bytes.
        if (!art.contains(name))
            return error = base::join_path(dir, base::excerpt(name)) + " names no art of " + module_name +
                           " (its files are " + names + ")",
                   false;
        found[name] = entry.path;
    }
    return true;
}

}  // namespace

// `out.module` is good to use only on true; warnings and the list of changes may be partly filled
// on failure.
bool repaint(const std::string& module_path, const std::string& dir, Repainted& out, std::string& error) {
    out = {};
    std::vector<uint8_t> file;
    pe::ImageInfo info;
    std::vector<pe::ResourceData> resources;
    if (!pe::read_module_file(module_path, file, error)) return false;
    if (!pe::parse_image(file, info, error)) return error = module_path + ": " + error, false;
    if (!pe::read_resources(file, info, resources, error)) return error = module_path + ": " + error, false;
    const std::string module_name = base::file_name(module_path);

    // Points into `resources`, so that vector must not grow or be reordered while the map is in
    // use; replacing an element's bytes is fine. The first resource for a file name wins, as in
    // extract.
    std::map<std::string, pe::ResourceData*> art;
    for (pe::ResourceData& r : resources)
        if (const std::string name = art_file_name(r.type, r.name); !name.empty() && !art.contains(name)) art[name] = &r;
    std::map<std::string, std::string> found;
    if (!art_files(dir, art, module_name, found, error)) return false;

    ArtUses uses;
    bool uses_known = false;
    // In the module's own order of resources, which the note of changes follows.
    for (pe::ResourceData& r : resources) {
        const std::string name = art_file_name(r.type, r.name);
        // Hides the outer `file`, the module's bytes, until the end of the loop body.
        const auto file = found.find(name);
        // `found` holds names from `art` only, so the lookup on the right adds no entry. It skips
        // a later resource that shares a file name, such as the same bitmap in another language.
        if (file == found.end() || art[name] != &r) continue;
        const std::string& path = file->second;
        std::vector<uint8_t> bytes;
        if (is_bitmap(r.type)) {
            if (!base::read_input_file(path, kMaxPngBytes, "a picture", bytes, error)) return false;
            // Which elements draw a bitmap matters only once one changed, and
            // costs a run of every gauge.
            if (!uses_known && !(uses_known = learn_uses(module_path, uses, error))) return false;
            ConvertedBitmap converted;
            const auto used = r.name.name.empty() ? uses.uses_of(r.name.id) : std::vector<const BitmapUse*>{};
            if (!convert_bitmap(bytes, path, r.bytes, used, converted, error)) return false;
            out.warnings.insert(out.warnings.end(), converted.warnings.begin(), converted.warnings.end());
            // The module's own bytes stay and the bitmap is not listed, but its file has still
            // been checked.
            if (!converted.changed) continue;
            r.bytes = std::move(converted.dib);
        } else {
            if (!base::read_input_file(path, kMaxWaveBytes, "a sound", bytes, error)) return false;
            // Checked before it is compared, so a sound left as it was has to pass too.
            if (auto problem = wave_problem(bytes, path); !problem.empty()) return error = problem, false;
            if (bytes == r.bytes) continue;
            r.bytes = std::move(bytes);
        }
        // Unchanged art has left through a `continue`, so this list names real changes.
        out.changed.push_back(resource_label(r));
    }

    std::string note = "Repainted with gaugehost: ";
    if (out.changed.empty()) note += "no resource changed";
    // Two changes read "Repainted with gaugehost: bitmap 12, WAV CLICK changed".
    for (size_t i = 0; i < out.changed.size(); ++i) note += (i ? ", " : "") + out.changed[i];
    if (!out.changed.empty()) note += " changed";
    bool noted = false;
    for (pe::ResourceData& r : resources) {
        // The number says what the type is only when the type has no name. A module may hold
        // several version resources, one per language, and this loop notes the repaint in each.
        if (!r.type.name.empty() || r.type.id != pe::kResourceTypeVersion) continue;
        std::string description = pe::version_string(r.bytes, "FileDescription").value_or(module_name);
        // Keeps the suffix from piling up when a repainted module is repainted again.
        if (!ends_with(description, kRepaintedSuffix)) description += kRepaintedSuffix;
        // A separate buffer, because the call reads r.bytes while it writes its result.
        std::vector<uint8_t> noted_bytes;
        if (!pe::set_version_strings(r.bytes, {{"FileDescription", description}, {"Comments", note}}, noted_bytes, error))
            return error = module_path + ": " + error, false;
        r.bytes = std::move(noted_bytes);
        noted = true;
    }
    // Not a failure: the art is in place, and the module just cannot say that it was repainted.
    if (!noted) out.warnings.push_back(module_name + " has no version resource, so nothing in it says it is a repaint");

    // Takes the whole list, not just the changed entries, together with the module's bytes as they
    // were read.
    if (!pe::add_resource_section(file, resources, out.module, error)) return error = module_path + ": " + error, false;
    // What was written must read back as what was meant.
    pe::ImageInfo written;
    std::vector<pe::ResourceData> back;
    // The count is compared because the loop below goes over what was meant and would not notice
    // an extra resource.
    if (!pe::parse_image(out.module, written, error) || !pe::read_resources(out.module, written, back, error) ||
        back.size() != resources.size())
        return error = "the repainted module does not read back: " + error, false;
    const auto same_key = [](const pe::ResourceKey& a, const pe::ResourceKey& b) { return a.id == b.id && a.name == b.name; };
    for (const pe::ResourceData& meant : resources) {
        // Type, name and language together identify a resource; without the language, two
        // translations of one bitmap could be matched crosswise.
        const auto it = std::find_if(back.begin(), back.end(), [&](const pe::ResourceData& r) {
            return same_key(r.type, meant.type) && same_key(r.name, meant.name) && r.language == meant.language;
        });
        if (it == back.end() || it->bytes != meant.bytes || it->code_page != meant.code_page)
            return error = "the repainted module does not read back " + resource_label(meant), false;
    }
    return true;
}

}  // namespace gh::art
