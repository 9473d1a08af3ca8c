// The conversion of painted art into what a module stores, with the checks
// the host and the module's own code rely on.
#include <cstring>
#include <set>

#include "host/art/art.h"
#include "host/platform/sound_platform.h"
#include "host/render/png.h"
#include "host/render/quantise.h"
#include "sound/wave.h"

namespace gh::art {
namespace {

// Turns a painted PNG into the DIB bytes of a bitmap resource, and judges whether a WAV file can
// stand in for a sound resource. convert_bitmap takes the original DIB as its reference for size
// and pixels, then quantises, encodes and decodes again, so that its later checks see what the
// module will really hold. wave_problem changes nothing: it runs the module's own parser the two
// ways the module does and then asks the platform about the format. Hard failures come back as
// text, while doubts about how a picture will look are collected as warnings.
std::string point(PixPoint p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Dark enough to pass for see-through black, but drawn.
bool near_black(const render::Rgb& c) { return !c.is_black() && c.r <= 16 && c.g <= 16 && c.b <= 16; }

// Little-endian: the bytes 10 00 00 00 (hex) give 16. The top byte is widened before its shift
// because a value of 0x80 or more would not fit a signed int after moving 24 bits.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// Use `out` only when this returns true: a failed check after the encoding leaves a DIB in it.
// `changed` stays false when the painted picture equals the original.
bool convert_bitmap(std::span<const uint8_t> png, const std::string& label, std::span<const uint8_t> original_dib,
                    const std::vector<const BitmapUse*>& uses, ConvertedBitmap& out, std::string& error) {
    out = {};
    render::Bitmap original;
    if (!render::decode_dib(original_dib, original, error)) return false;
    int width = 0, height = 0;
    // The size is compared before decode_png runs, so a picture of the wrong size is refused
    // early. In these returns the assignment binds tighter than the comma: the text goes into
    // `error`, and false is returned.
    if (!render::png_size(png, width, height, error)) return error = label + " " + error, false;
    if (width != original.width || height != original.height)
        return error = label + " is " + std::to_string(width) + " x " + std::to_string(height) + "; the bitmap it replaces is " +
                       std::to_string(original.width) + " x " + std::to_string(original.height),
               false;
    render::Canvas picture;
    int not_opaque = 0;
    if (!render::decode_png(png, picture, not_opaque, error)) return error = label + " " + error, false;
    if (not_opaque > 0)
        return error = label + " has " + std::to_string(not_opaque) +
                       " pixels that are not fully opaque; a module's bitmaps have no alpha: paint what is to be "
                       "see-through pure black (0, 0, 0)",
               false;
    // Pixels are compared, not file bytes, so a PNG saved again without an edit still counts as
    // unchanged. The module's own DIB is then handed back byte for byte, with no new palette and
    // no warnings.
    if (picture.pixels == original.pixels) {
        out.dib.assign(original_dib.begin(), original_dib.end());
        return true;
    }

    const render::IndexedImage indexed = render::quantise(width, height, picture.pixels, {});
    out.dib = render::encode_dib(indexed);
    out.changed = true;
    render::Bitmap converted;
    // The checks below read this decoded copy, not the painted input. A pixel index becomes a
    // point by division: index 250 in a picture 100 wide is (50, 2).
    if (!render::decode_dib(out.dib, converted, error)) return false;
    // The quantiser keeps black black and everything else off black; the
    // module's pictures depend on it, so it is checked on every picture.
    for (size_t i = 0; i < converted.pixels.size(); ++i)
        if (converted.pixels[i].is_black() != picture.pixels[i].is_black())
            return error = label + ": the conversion changed what is see-through at pixel " +
                           point({static_cast<int32_t>(i % width), static_cast<int32_t>(i / width)}),
                   false;
    // Black is left out since it has an entry of its own. 255 other colours pass in silence; 256
    // bring a warning but still convert.
    std::set<uint32_t> colours;
    for (const render::Rgb& c : picture.pixels)
        if (!c.is_black()) colours.insert(static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b);
    if (colours.size() > 255)
        out.warnings.push_back(label + ": " + std::to_string(colours.size()) +
                               " colours besides black share the 255 entries of the palette");

    bool transparent = false;
    // One needle or icon use is enough, even if other elements draw the same bitmap whole.
    for (const BitmapUse* u : uses) transparent = transparent || u->kind == BitmapUse::Needle || u->kind == BitmapUse::IconImage;
    if (transparent) {
        int darkened = 0;
        for (size_t i = 0; i < converted.pixels.size(); ++i)
            darkened += original.pixels[i].is_black() && near_black(converted.pixels[i]);
        if (darkened > 0)
            out.warnings.push_back(label + ": " + std::to_string(darkened) +
                                   " pixels that were see-through are now near-black, and the host draws them; "
                                   "only pure black (0, 0, 0) is see-through");
    }
    for (const BitmapUse* u : uses) {
        if (u->kind != BitmapUse::Needle) continue;
        // The tip is clamped into the picture, so at() is not asked for a pixel beyond its edge.
        const PixPoint tip = tip_pixel(*u, width, height);
        if (converted.at(tip.x, tip.y).is_black())
            out.warnings.push_back(label + ": the needle has no opaque pixel at its tip " + point(tip) + " on row " +
                                   std::to_string(u->pivot.y) + ", so it stops short of where it points");
    }
    return true;
}

// Returns empty text when the sound will do, otherwise the first reason it will not. The order
// matters: the later steps use pointers that the parser sets only from a file it accepts.
std::string wave_problem(std::span<const uint8_t> wave, const std::string& label) {
    if (wave.size() > kMaxWaveBytes)
        return label + " is " + std::to_string(wave.size()) + " bytes; a sound may be at most 4 MiB";
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The limit above keeps the size well within 32 bits, so the cast loses nothing.
    const uint32_t size = static_cast<uint32_t>(wave.size());
    const char* rule = " (it wants RIFF/WAVE with a \"fmt \" chunk of at least 14 bytes and a \"data\" chunk, each inside the file)";
    // As the module runs it: creating the buffer asks for all three, refilling a lost one for the samples only.
    if (!sound::ParseWaveImage(wave.data(), size, &format, &data, &length))
        return label + ": the module's WAV parser refuses it" + rule;
    const uint8_t* refill = nullptr;
    uint32_t refill_length = 0;
    if (!sound::ParseWaveImage(wave.data(), size, nullptr, &refill, &refill_length))
        return label + ": the module's WAV parser refuses it when refilling a lost buffer" + rule;
    // Comparing addresses is enough, as both point into the same `wave`: equal start and length
    // mean the same samples.
    if (refill != data || refill_length != length)
        return label + ": the module's WAV parser finds other samples when refilling a lost buffer than when creating it "
                       "(give one \"data\" chunk)";
    // A RIFF chunk stores its 32-bit length right before its body, so the four bytes ahead of
    // `format` tell how long the format is.
    const uint32_t format_size = get32(format - 4);
    if (auto problem = platform::secondary_buffer_problem({format, format_size}, length); !problem.empty())
        return label + ": DirectSound would refuse it: " + problem;
    return {};
}

}  // namespace gh::art
