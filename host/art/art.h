// Repainting a gauge module: its art (bitmaps and sounds) taken out into a
// folder a person can edit (extract), and put back into a copy of the module
// through the same conversion and checks the host relies on (repaint). The
// live bench and `render --art` show a folder's art through the very same
// conversion, by loading a repainted copy (overlay.cpp).
//
// An art folder holds one file per resource, named by art_file_name, and
// manifest.txt, which says what each resource is used for and lists the
// files extract wrote with a hash of each, so that extract can tell its own
// files from anyone else's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/records.h"
#include "host/pe/module.h"
#include "host/pe/resource_section.h"
#include "host/render/bitmap.h"

namespace gh::art {

inline constexpr char kManifestName[] = "manifest.txt";
// The first line of every manifest extract writes.
inline constexpr char kManifestTitle[] = "# Art of ";
// The largest sound a module takes back.
inline constexpr uint32_t kMaxWaveBytes = 4u << 20;
// The largest picture file read.
inline constexpr uint64_t kMaxPngBytes = 64u << 20;

// The file a resource goes to in an art folder: "bitmap-200.png" for a
// bitmap, "wav-STOP.wav" for a sound of type "WAV"; empty for a resource
// that is not art, or whose name cannot be a plain file name.
std::string art_file_name(const pe::ResourceKey& type, const pe::ResourceKey& name);
bool is_bitmap(const pe::ResourceKey& type);
bool is_wave(const pe::ResourceKey& type);

// What an element of a gauge uses a bitmap for.
struct BitmapUse {
    enum Kind { Background, StaticImage, Needle, IconImage };
    std::string gauge;       // the gauge's name
    Kind        kind = Background;
    uint32_t    element_id = 0;  // the element's resource_id (an icon's image 0)
    int         image = 0;       // an icon's image index
    PixPoint    position{};      // the element's position
    PixPoint    pivot{};         // a needle's offset, the point it turns about
    PixPoint    tip{};           // a needle's tip_point
    bool        hidden = false;  // hidden after the gauge's first cycle
};

// What a module's gauges do with its art, learnt by running each gauge
// through install, initialize and one cycle with every variable 0.
struct ArtUses {
    std::vector<std::pair<uint32_t, BitmapUse>> bitmaps;  // by bitmap id
    std::vector<std::string> sounds_looked_up;            // names module code asked FindResourceA for
    std::vector<const BitmapUse*> uses_of(uint32_t id) const;
};
bool learn_uses(const std::string& module_path, ArtUses& uses, std::string& error);

// The pixel a needle's tip lies on: the tip point, kept inside the bitmap.
PixPoint tip_pixel(const BitmapUse& needle, int width, int height);

// `gaugehost extract`: writes every art resource of the module into `dir`
// and the manifest; `written` gets the files' names. A dir that holds
// anything extract did not write, or one of its files since changed, is
// refused before anything is written.
bool extract(const std::string& module_path, const std::string& dir, std::vector<std::string>& written,
             std::string& error);

// A bitmap resource made from a painted picture. `changed` is false when
// the picture shows exactly the original's pixels, and `dib` is then the
// original's bytes.
struct ConvertedBitmap {
    std::vector<uint8_t>     dib;
    bool                     changed = false;
    std::vector<std::string> warnings;
};
// Converts the PNG file `png` (named `label` in messages) for the bitmap
// `original` (stored as `original_dib`), used as `uses` say. False with a
// one-line message for a picture that is not a PNG, has another size or
// has pixels that are not fully opaque.
bool convert_bitmap(std::span<const uint8_t> png, const std::string& label, std::span<const uint8_t> original_dib,
                    const std::vector<const BitmapUse*>& uses, ConvertedBitmap& out, std::string& error);

// Why the module's sound code would not play `wave` (named `label`): the
// module's own parser refuses it, as it runs when creating the buffer and
// when refilling a lost one, or the DirectSound model refuses its format;
// empty when it plays.
std::string wave_problem(std::span<const uint8_t> wave, const std::string& label);

// `gaugehost repaint`: the module with the art of `dir` put back. Reads
// every file of `dir` that names one of the module's art resources; a file
// of another name is refused, a missing one keeps the resource as it is.
struct Repainted {
    std::vector<uint8_t>     module;    // the new module file
    std::vector<std::string> changed;   // "bitmap 200", "WAV STOP"
    std::vector<std::string> warnings;
};
bool repaint(const std::string& module_path, const std::string& dir, Repainted& out, std::string& error);

// Art folders shown in place of modules' own art (`--art MODULE=DIR`): the
// module is repainted with the folder's art into a scratch folder, through
// repaint() itself, and that copy is what loads, so what shows is what the
// repainted module will show. The copy keeps the module's file name, by
// which its own code finds its resources.
class ArtOverlay {
public:
    ArtOverlay() = default;
    ~ArtOverlay();  // removes the scratch folder
    ArtOverlay(const ArtOverlay&) = delete;
    ArtOverlay& operator=(const ArtOverlay&) = delete;

    // MODULE=DIR: the module by name ("Corvane", "Corvane.gau", in any
    // case) and an existing folder. False with a one-line message.
    bool add(const std::string& spec, std::string& error);
    bool empty() const { return folders_.empty(); }

    // The file to load for the module at `path`: a repainted copy when a
    // folder is given for it, else `path` itself. Empty, with a one-line
    // message, when the folder's art does not convert.
    std::string module_file(const std::string& path, std::string& error);
    // The warnings of the copies made since the last call.
    std::vector<std::string> take_warnings();

    // Whether a file in any folder was added, removed or modified since the
    // last look (by size and modification time), for a caller that looks
    // once a second.
    bool changed();

    // The first folder given for a module that no module_file() call asked
    // for, as a message; empty when every one was used.
    std::string unused_problem() const;

private:
    struct Folder {
        std::string spec;    // as given
        std::string module;  // lower case, without ".gau"
        std::string dir;
        std::string stamp;   // every file's name, size and modification time
        bool        used = false;
    };
    static std::string stamp_of(const std::string& dir);

    std::vector<Folder>      folders_;
    std::string              scratch_;
    uint64_t                 copies_ = 0;
    std::vector<std::string> warnings_;
};

}  // namespace gh::art
