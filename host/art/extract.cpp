// `gaugehost extract`: a module's art written into a folder, one file per
// resource, with the manifest that says what each one is for.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "host/art/art.h"
#include "host/pe/input_file.h"
#include "host/pe/output_file.h"
#include "host/panel/sha256.h"
#include "host/render/png.h"

namespace gh::art {
namespace {

namespace fs = std::filesystem;

std::string point(PixPoint p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string use_text(const BitmapUse& u, int width, int height) {
    std::string text = "gauge \"" + pe::excerpt(u.gauge) + "\": ";
    switch (u.kind) {
        case BitmapUse::Background:
            text += "background, the root static image at " + point(u.position);
            break;
        case BitmapUse::StaticImage:
            text += "static image at " + point(u.position);
            break;
        case BitmapUse::Needle: {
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

bool see_through(const BitmapUse& u) { return u.kind == BitmapUse::Needle || u.kind == BitmapUse::IconImage; }

// The files a manifest says extract wrote, with their digests; none when
// the manifest is not one extract wrote.
std::optional<std::map<std::string, std::string>> written_files(const std::string& manifest_path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!pe::read_input_file(manifest_path, 1u << 20, "a manifest", bytes, error)) return std::nullopt;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    if (!std::getline(in, line) || line.rfind(kManifestTitle, 0) != 0) return std::nullopt;
    std::map<std::string, std::string> files;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, name, kind, digest;
        if (words >> tag >> name >> kind >> digest && tag == "written" && kind == "sha256") files[name] = digest;
    }
    return files;
}

std::string digest_of(std::span<const uint8_t> bytes) {
    return hex_digest(sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Why extract may not write into `dir`, or empty: every entry of it must be
// a file extract wrote there, unchanged since. `own` gets those files.
std::string folder_problem(const std::string& dir, std::set<std::string>& own) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return dir + " is a file; extract writes into a folder";
    if (!S_ISDIR(st.st_mode)) return dir + " " + pe::file_kind(st.st_mode) + "; extract writes into a folder";
    const std::string manifest = (fs::path(dir) / kManifestName).string();
    std::error_code ec;
    const bool has_manifest = fs::is_regular_file(fs::symlink_status(manifest, ec));
    std::map<std::string, std::string> listed_files;
    if (has_manifest) {
        auto files = written_files(manifest);
        if (!files) return manifest + " was not written by gaugehost extract; give an empty or a new folder";
        listed_files = std::move(*files);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string shown = (fs::path(dir) / name).string();
        if (name == kManifestName && has_manifest) continue;
        const auto listed = listed_files.find(name);
        if (listed == listed_files.end() || !entry.is_regular_file() || entry.is_symlink())
            return dir + " holds " + pe::excerpt(name) + ", which gaugehost extract did not write; give an empty or a new folder";
        std::vector<uint8_t> bytes;
        std::string error;
        if (!pe::read_input_file(shown, 1ull << 30, "a file", bytes, error)) return error;
        if (digest_of(bytes) != listed->second)
            return shown + " has changed since gaugehost extract wrote it; move it away to extract into " + dir + " again";
        own.insert(name);
    }
    if (ec) return dir + ": cannot list it (" + ec.message() + ")";
    return {};
}

}  // namespace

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
    if (!learn_uses(module_path, uses, error)) return false;
    const std::string module_name = fs::path(module_path).filename().string();

    // Every file's bytes before the folder is touched.
    std::map<std::string, std::vector<uint8_t>> files;
    std::string manifest = std::string(kManifestTitle) + pe::excerpt(module_name) + ", written by gaugehost extract.\n" +
                           "# Edit the pictures and sounds, keeping each picture's size, then put them back with\n" +
                           "#   gaugehost repaint " + pe::excerpt(module_name) + " THIS-FOLDER -o NEW.gau\n" +
                           "# A file taken away keeps its resource as the module has it.\n\n";
    for (const pe::ResourceData& r : resources) {
        const std::string name = art_file_name(r.type, r.name);
        const std::string key = r.name.name.empty() ? std::to_string(r.name.id) : "\"" + pe::excerpt(r.name.name) + "\"";
        const std::string size = std::to_string(r.bytes.size()) + " bytes";
        if (is_bitmap(r.type) && !name.empty() && !files.contains(name)) {
            Bitmap bitmap;
            std::string why;
            if (!decode_dib(r.bytes, bitmap, why)) return error = module_path + ": bitmap " + key + ": " + why, false;
            Canvas picture{bitmap.width, bitmap.height, bitmap.pixels};
            if (!encode_png(picture, files[name], why)) return error = module_path + ": bitmap " + key + ": " + why, false;
            manifest += name + ": BITMAP " + key + ", " + size + ", " + std::to_string(bitmap.width) + " x " +
                        std::to_string(bitmap.height) + ", " + std::to_string(bitmap.palette_entries) +
                        "-entry palette\n";
            const auto used = r.name.name.empty() ? uses.uses_of(r.name.id) : std::vector<const BitmapUse*>{};
            bool transparent = false;
            for (const BitmapUse* u : used) {
                manifest += "  " + use_text(*u, bitmap.width, bitmap.height) + "\n";
                transparent = transparent || see_through(*u);
            }
            if (used.empty()) manifest += "  no element of a gauge draws it\n";
            manifest += transparent ? "  the host relies on: pure black (0, 0, 0) is see-through; every other colour is drawn\n"
                                    : "  the host draws every pixel, pure black included\n";
        } else if (is_wave(r.type) && !name.empty() && !files.contains(name)) {
            files[name] = r.bytes;
            const bool looked_up = std::find(uses.sounds_looked_up.begin(), uses.sounds_looked_up.end(), r.name.name) !=
                                   uses.sounds_looked_up.end();
            manifest += name + ": WAV " + key + ", " + size + "\n" +
                        (looked_up ? "  the module's own code finds it by name and plays it\n"
                                   : "  no gauge of the module looked it up in its first cycle\n") +
                        "  the host relies on: a RIFF/WAVE file of PCM, 8 or 16 bits, mono or stereo, at most 4 MiB\n";
        } else {
            const std::string type = r.type.name.empty() ? (r.type.id == pe::kResourceTypeVersion ? "VERSION"
                                                                                                   : "type " + std::to_string(r.type.id))
                                                         : "\"" + pe::excerpt(r.type.name) + "\"";
            manifest += type + " " + key + ", " + size + ": not extracted" +
                        (r.type.name.empty() && r.type.id == pe::kResourceTypeVersion
                             ? "; repaint notes in it that the module is a repaint and what changed\n"
                             : "; repaint keeps it as it is\n");
        }
    }
    manifest += "\n";
    for (const auto& [name, bytes] : files) manifest += "written " + name + " sha256 " + digest_of(bytes) + "\n";

    std::set<std::string> own;
    if (auto problem = folder_problem(dir, own); !problem.empty()) return error = problem, false;
    std::error_code ec;
    if (!fs::exists(fs::status(dir, ec)) && !fs::create_directories(dir, ec))
        return error = "cannot create " + dir + " (" + ec.message() + ")", false;
    for (const auto& [name, bytes] : files) {
        if (!pe::write_output_file((fs::path(dir) / name).string(), bytes, error)) return false;
        written.push_back(name);
    }
    // Files of an earlier extract that this module does not have.
    for (const std::string& name : own)
        if (!files.contains(name)) fs::remove(fs::path(dir) / name, ec);
    if (!pe::write_output_file((fs::path(dir) / kManifestName).string(),
                               std::vector<uint8_t>(manifest.begin(), manifest.end()), error))
        return false;
    written.push_back(kManifestName);
    return true;
}

}  // namespace gh::art
