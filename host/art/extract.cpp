// `gaugehost extract`: a module's art written into a folder, one file per
// resource, with the manifest that says what each one is for.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "host/art/art.h"
#include "host/base/files.h"
#include "host/base/text.h"
#include "host/render/png.h"

namespace gh::art {
namespace {

// Writes a module's bitmaps as PNG files and its WAV resources as they are, beside a manifest that
// explains them. extract first builds the files and the manifest in memory, using what learn_uses
// found by running the gauges, and only then looks at the folder. The manifest ends in "written"
// lines with a digest per file; the next run reads them back through written_files, and
// folder_problem uses them to tell untouched earlier output from anything else. Once the folder
// passes, files are written, leftovers of the earlier run are removed and the new manifest goes in
// last.
std::string point(PixPoint p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Width and height matter for a needle alone, whose tip has to be placed inside the picture.
std::string use_text(const BitmapUse& u, int width, int height) {
    std::string text = "gauge \"" + base::excerpt(u.gauge) + "\": ";
    switch (u.kind) {
        case BitmapUse::Background:
            text += "background, the root static image at " + point(u.position);
            break;
        case BitmapUse::StaticImage:
            text += "static image at " + point(u.position);
            break;
        case BitmapUse::Needle: {
            // The text gives both the tip the gauge states and the pixel that convert_bitmap looks
            // at. They differ when the stated tip lies outside the picture: x 120 in a picture 100
            // wide becomes column 99.
            const PixPoint tip = tip_pixel(u, width, height);
            text += "needle, pivot " + point(u.pivot) + ", tip " + point(u.tip) + ": the shaft lies on row " +
                    std::to_string(u.pivot.y) + " and points right, and pixel " + point(tip) +
                    " at the tip must stay opaque";
            break;
        }
        case BitmapUse::IconImage:
            text += "icon image " + std::to_string(u.image) + " of the icon at bitmap " + std::to_string(u.element_id);
            break;
    }
    if (u.hidden) text += "; a hidden lamp set: the gauge hid it in its first cycle with every variable 0";
    return text;
}

// The same two kinds that convert_bitmap treats as transparent. Keep the two in step, or the
// manifest promises something the conversion does not check.
bool see_through(const BitmapUse& u) { return u.kind == BitmapUse::Needle || u.kind == BitmapUse::IconImage; }

// The files a manifest says extract wrote, with their digests; none when
// the manifest is not one extract wrote.
std::optional<std::map<std::string, std::string>> written_files(const std::string& manifest_path) {
    std::vector<uint8_t> bytes;
    std::string error;
    // A manifest that cannot be read, or is over 1 MiB, counts the same as one from elsewhere.
    if (!base::read_input_file(manifest_path, 1u << 20, "a manifest", bytes, error)) return std::nullopt;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    // rfind with position 0 can match at the very start only, so this tests whether the line
    // begins with the title.
    if (!std::getline(in, line) || line.rfind(kManifestTitle, 0) != 0) return std::nullopt;
    // May stay empty, which is not the same as nullopt: a module without art gives a valid
    // manifest with no "written" lines.
    std::map<std::string, std::string> files;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, name, kind, digest;
        // A line counts when it has four words and the right first and third, as in "written
        // bitmap-100.png fnv1a64 DIGEST"; the rest of the manifest is passed over. Splitting at
        // blanks works because art_file_name makes no name with a blank in it.
        if (words >> tag >> name >> kind >> digest && tag == "written" && kind == "fnv1a64") files[name] = digest;
    }
    return files;
}

// What extract remembers of each file it wrote, to tell later whether the
// file is still as written: a 64-bit FNV-1a hash. Not a defence against
// anyone; it only keeps an edit from being overwritten by mistake.
std::string digest_of(std::span<const uint8_t> bytes) {
    // The xor comes before the multiplication, which wraps modulo 2^64. Any change to the
    // constants or the order makes the files of existing folders look edited, because their
    // manifests hold digests made this way. Empty input gives the starting value itself.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return base::hex(hash, 16);
}

// Why extract may not write into `dir`, or empty: every entry of it must be
// a file extract wrote there, unchanged since. `own` gets those files.
std::string folder_problem(const std::string& dir, std::set<std::string>& own) {
    // A folder that does not exist yet is no problem; extract creates it.
    if (!base::path_exists(dir)) return {};
    if (!base::is_folder(dir)) {
        const std::string kind = base::special_file_kind(dir);
        return dir + (kind.empty() ? " is a file" : " " + kind) + "; extract writes into a folder";
    }
    const std::string manifest = base::join_path(dir, kManifestName);
    const std::vector<base::FolderEntry> entries = base::list_folder(dir);
    // A link or a folder under the manifest's name does not count as a manifest. It is then met in
    // the loop below as a foreign entry and refused.
    const bool has_manifest = std::any_of(entries.begin(), entries.end(), [](const base::FolderEntry& e) {
        return e.name == kManifestName && e.regular_file && !e.symlink;
    });
    // Without a manifest this stays empty, so the first entry found is refused and only an empty
    // folder passes.
    std::map<std::string, std::string> listed_files;
    if (has_manifest) {
        auto files = written_files(manifest);
        if (!files) return manifest + " was not written by gaugehost extract; give an empty or a new folder";
        listed_files = std::move(*files);
    }
    for (const base::FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        const std::string shown = base::join_path(dir, name);
        // The manifest holds no digest of itself, so it is passed over here and later replaced.
        if (name == kManifestName && has_manifest) continue;
        const auto listed = listed_files.find(name);
        // The listing is tested first, and a listed name must still be a plain file: a link put in
        // its place could lead the write somewhere else.
        if (listed == listed_files.end() || !entry.regular_file || entry.symlink)
            return dir + " holds " + base::excerpt(name) + ", which gaugehost extract did not write; give an empty or a new folder";
        std::vector<uint8_t> bytes;
        std::string error;
        if (!base::read_input_file(shown, 1ull << 30, "a file", bytes, error)) return error;
        if (digest_of(bytes) != listed->second)
            return shown + " has changed since gaugehost extract wrote it; move it away to extract into " + dir + " again";
        // Filled as the loop goes, so `own` is complete only when the returned text is empty.
        own.insert(name);
    }
    return {};
}

}  // namespace

// `written` gets a name after that file is on disk, so on failure it still tells which ones were
// written. The manifest's name comes last.
bool extract(const std::string& module_path, const std::string& dir, std::vector<std::string>& written,
             std::string& error) {
    written.clear();
    std::vector<uint8_t> file;
    pe::ImageInfo info;
    std::vector<pe::ResourceData> resources;
    if (!pe::read_module_file(module_path, file, error)) return false;
    if (!pe::parse_image(file, info, error)) return error = module_path + ": " + error, false;
    if (!pe::read_resources(file, info, resources, error)) return error = module_path + ": " + error, false;
    ArtUses uses;
    // Runs the module's gauges, since what draws a bitmap is learnt from their elements and not
    // from the resources.
    if (!learn_uses(module_path, uses, error)) return false;
    const std::string module_name = base::file_name(module_path);

    // Every file's bytes before the folder is touched.
    std::map<std::string, std::vector<uint8_t>> files;
    // The title has to open the first line, because written_files recognises a manifest by it.
    std::string manifest = std::string(kManifestTitle) + base::excerpt(module_name) + ", written by gaugehost extract.\n" +
                           "# Edit the pictures and sounds, keeping each picture's size, then put them back with\n" +
                           "#   gaugehost repaint " + base::excerpt(module_name) + " THIS-FOLDER -o NEW.gau\n" +
                           "# A file taken away keeps its resource as the module has it.\n\n";
    for (const pe::ResourceData& r : resources) {
        const std::string name = art_file_name(r.type, r.name);
        const std::string key = r.name.name.empty() ? std::to_string(r.name.id) : "\"" + base::excerpt(r.name.name) + "\"";
        const std::string size = std::to_string(r.bytes.size()) + " bytes";
        // The file name carries no language, so bitmap 100 in two languages asks twice for
        // bitmap-100.png. The first one gets the file and the other falls through to "not
        // extracted"; repaint picks the first as well, and the two must agree.
        if (is_bitmap(r.type) && !name.empty() && !files.contains(name)) {
            render::Bitmap bitmap;
            std::string why;
            if (!render::decode_dib(r.bytes, bitmap, why)) return error = module_path + ": bitmap " + key + ": " + why, false;
            render::Canvas picture{bitmap.width, bitmap.height, bitmap.pixels};
            // files[name] creates the entry that encode_png fills. A failure here leaves the
            // folder untouched, as nothing has been written yet.
            if (!render::encode_png(picture, files[name], why)) return error = module_path + ": bitmap " + key + ": " + why, false;
            manifest += name + ": BITMAP " + key + ", " + size + ", " + std::to_string(bitmap.width) + " x " +
                        std::to_string(bitmap.height) + ", " + std::to_string(bitmap.palette_entries) +
                        "-entry palette\n";
            // Uses are kept by number, so a bitmap with a name gets an empty list.
            const auto used = r.name.name.empty() ? uses.uses_of(r.name.id) : std::vector<const BitmapUse*>{};
            bool transparent = false;
            for (const BitmapUse* u : used) {
                manifest += "  " + use_text(*u, bitmap.width, bitmap.height) + "\n";
                // One see-through use decides for the whole picture, whatever the other uses are.
                transparent = transparent || see_through(*u);
            }
            if (used.empty()) manifest += "  no element of a gauge draws it\n";
            manifest += transparent ? "  the host relies on: pure black (0, 0, 0) is see-through; every other colour is drawn\n"
                                    : "  the host draws every pixel, pure black included\n";
        } else if (is_wave(r.type) && !name.empty() && !files.contains(name)) {
            files[name] = r.bytes;
            // learn_uses records named sounds only, so a WAV resource known by number gets the
            // second text.
            const bool looked_up = std::find(uses.sounds_looked_up.begin(), uses.sounds_looked_up.end(), r.name.name) !=
                                   uses.sounds_looked_up.end();
            manifest += name + ": WAV " + key + ", " + size + "\n" +
                        (looked_up ? "  the module's own code finds it by name and plays it\n"
                                   : "  no gauge of the module looked it up in its first cycle\n") +
                        "  the host relies on: a RIFF/WAVE file of PCM, 8 or 16 bits, mono or stereo, at most 4 MiB\n";
        } else {
            // Takes whatever got no file: other types, art whose name cannot be a file name, and a
            // second resource for a file name already taken.
            const std::string type = r.type.name.empty() ? (r.type.id == pe::kResourceTypeVersion ? "VERSION"
                                                                                                   : "type " + std::to_string(r.type.id))
                                                         : "\"" + base::excerpt(r.type.name) + "\"";
            manifest += type + " " + key + ", " + size + ": not extracted" +
                        (r.type.name.empty() && r.type.id == pe::kResourceTypeVersion
                             ? "; repaint notes in it that the module is a repaint and what changed\n"
                             : "; repaint keeps it as it is\n");
        }
    }
    manifest += "\n";
    // The digests are of the bytes about to be written, and the map puts the lines in order of
    // name.
    for (const auto& [name, bytes] : files) manifest += "written " + name + " fnv1a64 " + digest_of(bytes) + "\n";

    std::set<std::string> own;
    // Comes after everything that can fail in memory and before the first write, so a refused
    // folder is left as it was.
    if (auto problem = folder_problem(dir, own); !problem.empty()) return error = problem, false;
    if (!base::is_folder(dir) && !base::make_folders(dir)) return error = "cannot create the folder " + dir, false;
    for (const auto& [name, bytes] : files) {
        if (!base::write_output_file(base::join_path(dir, name), bytes, error)) return false;
        written.push_back(name);
    }
    // Files of an earlier extract that this module does not have.
    for (const std::string& name : own)
        if (!files.contains(name)) base::remove_file(base::join_path(dir, name));
    // Written last, so this run's manifest appears only after the files it lists.
    if (!base::write_output_file(base::join_path(dir, kManifestName),
                               std::vector<uint8_t>(manifest.begin(), manifest.end()), error))
        return false;
    written.push_back(kManifestName);
    return true;
}

}  // namespace gh::art
