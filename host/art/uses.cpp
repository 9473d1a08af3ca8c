// What a module's art is for: the file names of an art folder, and the uses
// of each bitmap that the module's gauges show once they run.
#include <algorithm>

#include "host/art/art.h"
#include "host/base/text.h"
#include "host/services/host.h"

namespace gh::art {
namespace {

// Letters, digits, '_' and '-': a name that is a file name on every system.
bool plain_name(const std::string& name) {
    // Spelt-out ranges do not depend on the locale. Leaving out '/', '\', '.' and blanks keeps a
    // name inside its folder and in one word on a manifest line.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string key_part(const pe::ResourceKey& key) {
    // Number 100 gives "100". A name that cannot be a file name gives empty text, which leaves the
    // resource without a file.
    if (key.name.empty()) return std::to_string(key.id);
    return plain_name(key.name) ? key.name : std::string();
}

}  // namespace

bool is_bitmap(const pe::ResourceKey& type) { return type.name.empty() && type.id == pe::kResourceTypeBitmap; }
bool is_wave(const pe::ResourceKey& type) { return base::same_text_ignoring_case(type.name, "WAV"); }

// Bitmap 100 becomes "bitmap-100.png" and the sound CLICK "wav-CLICK.wav"; empty means there is no
// art file. extract names files with this and repaint finds them with it, so a new pattern would
// orphan existing folders.
std::string art_file_name(const pe::ResourceKey& type, const pe::ResourceKey& name) {
    const std::string part = key_part(name);
    if (part.empty()) return {};
    if (is_bitmap(type)) return "bitmap-" + part + ".png";
    if (is_wave(type)) return "wav-" + part + ".wav";
    return {};
}

// The pointers lead into `bitmaps`, so they hold while this object lives and the list is not
// changed. A bitmap drawn by two elements gives two uses.
std::vector<const BitmapUse*> ArtUses::uses_of(uint32_t id) const {
    std::vector<const BitmapUse*> out;
    for (const auto& [bitmap, use] : bitmaps)
        if (bitmap == id) out.push_back(&use);
    return out;
}

PixPoint tip_pixel(const BitmapUse& needle, int width, int height) {
    // A tip of (120, -3) in a picture of 100 x 50 gives (99, 0). The inner max keeps the upper
    // bound from falling below 0, which std::clamp does not allow.
    return {std::clamp(needle.tip.x, 0, std::max(width - 1, 0)), std::clamp(needle.tip.y, 0, std::max(height - 1, 0))};
}

bool learn_uses(const std::string& module_path, ArtUses& uses, std::string& error) {
    uses = {};
    services::Host host;
    // The session's log is searched below for the sounds the gauges ask for, so logging has to be
    // on before the module is loaded.
    host.session().set_logging(true);
    host.set_call_log(false);
    pe::Module* module = host.load(module_path, error);
    if (module == nullptr) return false;
    const services::GaugeList list = services::list_gauges(*module);
    if (!list.problem.empty()) return error = list.problem, false;
    for (const services::ListedGauge& listed : list.gauges) {
        services::Gauge* g = host.open_gauge(*module, listed.name, error);
        if (g == nullptr) return false;
        host.install(*g);
        host.initialize(*g);
        host.run_cycle(*g);
        // Read after the first cycle and before kill, so flags and images are as the running gauge
        // left them.
        for (const services::ElementState& state : g->elements) {
            const ElementHeader& e = *state.element;
            BitmapUse use;
            use.gauge = listed.name;
            use.element_id = e.resource_id;
            use.position = e.position;
            use.hidden = (e.image_flags & ImageHidden) != 0;
            if (e.element_type == Needle) {
                use.kind = BitmapUse::Needle;
                use.pivot = e.offset;
                // The cast holds only because the element's type has just been tested: the header
                // is then the start of a NeedleElement.
                use.tip = reinterpret_cast<const NeedleElement&>(e).tip_point;
            } else if (e.element_type == Icon) {
                use.kind = BitmapUse::IconImage;
            } else {
                // Depth 0 is the root of the gauge's element tree.
                use.kind = state.depth == 0 ? BitmapUse::Background : BitmapUse::StaticImage;
            }
            for (size_t k = 0; k < state.images.size(); ++k) {
                use.image = static_cast<int>(k);
                // Image 0 has the element's own number, and each further image lies one stride
                // higher. An element without images adds nothing.
                uses.bitmaps.emplace_back(e.resource_id + kIconImageStride * static_cast<uint32_t>(k), use);
            }
        }
        host.kill(*g);
    }
    for (const pe::Resource& r : module->info().resources) {
        if (!is_wave(r.type) || r.name.name.empty()) continue;
        // The quotes and commas make the whole name match as an argument between two others: CLICK
        // is not found in a call for "CLICK2".
        const std::string asked = ", \"" + r.name.name + "\", ";
        for (const std::string& line : host.session().log())
            if (line.find("FindResourceA(") != std::string::npos && line.find(asked) != std::string::npos) {
                uses.sounds_looked_up.push_back(r.name.name);
                break;
            }
    }
    // Asked once the gauges have run and been closed, so trouble in any of them makes the uses
    // count as not learnt.
    if (host.failed()) return error = host.errors().front(), false;
    return true;
}

}  // namespace gh::art
