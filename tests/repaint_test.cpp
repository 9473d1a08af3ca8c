// Repainting: extract, edit, repaint and --art, run as a program on the built
// modules, and the conversion and PE rewriting checked on their own.
#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/art/art.h"
#include "host/pe/image.h"
#include "host/pe/resource_section.h"
#include "host/pe/version_resource.h"
#include "host/panel/panel.h"
#include "host/serve/live_panel.h"
#include "host/serve/protocol.h"
#include "host/render/png.h"
#include "host/render/quantise.h"
#include "tests/program.h"
#include "tests/support.h"

namespace gh {
namespace {

namespace fs = std::filesystem;

// Follows a module's art through its whole round: extract writes it to a folder, a helper edits
// files there, repaint builds a new module, and render draws it for comparison with the original
// module or with --art on the same folder. Other tests call the quantiser, the bitmap conversion
// and the PE section writer directly. Helpers that use ASSERT return void, and a failure in them
// ends just the helper, so callers that must stop wrap them in ASSERT_NO_FATAL_FAILURE. The last
// test, in gh::serve, uses the same helpers to change art under a running LivePanel.
std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string s = test::slurp(path);
    return {s.begin(), s.end()};
}

// Replaces whatever the file held. The unnamed stream closes at the end of the statement, so a
// program started next reads the complete file.
void write_bytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A fresh folder of its own for each test.
std::string scratch(const std::string& leaf) {
    // The process number keeps two test runs apart, the leaf two tests of one run.
    const std::string dir = testing::TempDir() + "gaugehost_repaint_" + std::to_string(::getpid()) + "_" + leaf;
    // A test that stops at an ASSERT skips its own clean-up, so remains under the same name are
    // cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Quotes a path for the shell, so that spaces stay inside one argument. The path itself must not
// contain a single quote, which would end the quoting.
std::string q(const std::string& s) { return "'" + s + "'"; }

// The module's art in `dir`, as extract writes it.
void extract(const std::string& module, const std::string& dir) {
    const test::ProgramRun r = test::run_gaugehost("extract " + q(test::module_path(module)) + " " + q(dir));
    ASSERT_EQ(r.exit_code, 0) << "extract " << module << ": " << r.err;
}

// The repainted module, written as <dir>/<Module>.gau so that its own code finds itself.
test::ProgramRun repaint(const std::string& module, const std::string& art, const std::string& out_dir) {
    // The folder is made here, and the run is handed back unjudged, because some tests look at its
    // warnings as well as its exit code.
    fs::create_directories(out_dir);
    return test::run_gaugehost("repaint " + q(test::module_path(module)) + " " + q(art) + " -o " + q(out_dir + "/" + module + ".gau"));
}

// Edits a PNG of an art folder pixel by pixel.
void edit_png(const std::string& path, const std::function<void(int x, int y, render::Rgb&)>& edit) {
    // Decodes the PNG, lets the callback change each pixel through its reference, and writes the
    // result back under the same name. Pixels are stored row by row, so (x, y) is at y * width +
    // x.
    render::Canvas picture;
    int not_opaque = 0;
    std::string error;
    const std::vector<uint8_t> png = bytes_of(path);
    ASSERT_TRUE(render::decode_png(png, picture, not_opaque, error)) << path << ": " << error;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) edit(x, y, picture.pixels[static_cast<size_t>(y) * picture.width + x]);
    std::vector<uint8_t> out;
    ASSERT_TRUE(render::encode_png(picture, out, error)) << error;
    write_bytes(path, out);
}

// Returns a value, so it can't use ASSERT: a file that does not decode marks the test as failed,
// and the test goes on with the picture as it stands.
render::Canvas png_pixels(const std::string& path) {
    render::Canvas picture;
    int not_opaque = 0;
    std::string error;
    EXPECT_TRUE(render::decode_png(bytes_of(path), picture, not_opaque, error)) << path << ": " << error;
    return picture;
}

// The raw bytes are kept beside what was parsed from them, because the round trip test also
// compares header fields at fixed offsets.
struct Parsed {
    std::vector<uint8_t>          file;
    pe::ImageInfo                 info;
    std::vector<pe::ResourceData> resources;
};

Parsed parse(const std::string& path) {
    Parsed p;
    p.file = bytes_of(path);
    std::string error;
    EXPECT_TRUE(pe::parse_image(p.file, p.info, error)) << path << ": " << error;
    EXPECT_TRUE(pe::read_resources(p.file, p.info, p.resources, error)) << path << ": " << error;
    return p;
}

// Looks a resource up by the file name extract gives it. The pointer leads into p.resources, so
// the Parsed object must outlive it; null means there is no such resource.
const pe::ResourceData* find(const Parsed& p, const std::string& file_name) {
    for (const auto& r : p.resources)
        if (art::art_file_name(r.type, r.name) == file_name) return &r;
    return nullptr;
}

const pe::ResourceData* version_of(const Parsed& p) {
    // A resource type is either a number or a name. The id is compared only when the name is
    // empty, so a named type can't pass for the version resource.
    for (const auto& r : p.resources)
        if (r.type.name.empty() && r.type.id == pe::kResourceTypeVersion) return &r;
    return nullptr;
}

// Reads four bytes lowest first, the order of PE headers: 80 00 00 00 in hexadecimal gives 128.
// The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
// would run into the sign bit. The caller must see to it that at + 3 is inside the data.
uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// One module and a state that shows its art.
struct ModuleCase {
    // The bare module name: the tests add .gau or ask module_path for the built file.
    const char* module;
    // Goes onto the command line unquoted, so that one string can carry several options, as
    // Zendor's does.
    const char* values;
};
constexpr ModuleCase kModules[] = {
    {"Corvane", "--set 138=6000"},
    {"Halvex", "--set 73=10"},
    {"Tessaly", "--set 354=2"},
    {"Mirrow", "--set 67=1"},
    {"Zendor", "--set 624=30 --set 643=88"},
};

// Draws a module with the program and returns the bytes of the PNG, empty when none was written.
// Paths are quoted here; values and more are passed as they are, so a path inside more must be
// quoted by the caller. The function shares its name with the namespace render, which does no
// harm: before :: the compiler does not consider functions.
std::string render(const std::string& module_file, const std::string& values, const std::string& png,
                   const std::string& more = "") {
    const test::ProgramRun r = test::run_gaugehost("render " + q(module_file) + " " + values + " -o " + q(png) + " " + more);
    EXPECT_EQ(r.exit_code, 0) << "render " << module_file << ": " << r.err;
    return test::slurp(png);
}

// Extract, then repaint with nothing edited: the module that comes out holds
// every resource as it was, draws the same, and differs from the original in
// the headers that must follow the new section and nothing else.
TEST(Repaint, UneditedRoundTripKeepsEveryResourceAndByte) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Halvex", "Tessaly", "Mirrow", "Zendor"}));
    for (const ModuleCase& m : kModules) {
        SCOPED_TRACE(m.module);
        const std::string dir = scratch(std::string("roundtrip_") + m.module);
        ASSERT_NO_FATAL_FAILURE(extract(m.module, dir + "/art"));
        const test::ProgramRun r = repaint(m.module, dir + "/art", dir + "/out");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The report must say so itself, since the new module still differs from the old in its
        // version texts and headers.
        EXPECT_NE(r.out.find("no resource changed"), std::string::npos) << r.out;

        const Parsed before = parse(test::module_path(m.module)), after = parse(dir + "/out/" + m.module + ".gau");
        ASSERT_EQ(after.resources.size(), before.resources.size());
        for (const auto& old : before.resources) {
            // Resources are paired by type, name and language, each type and name being a number
            // or a text. Their position in the list plays no part.
            const auto same = std::find_if(after.resources.begin(), after.resources.end(), [&](const pe::ResourceData& r) {
                return r.type.id == old.type.id && r.type.name == old.type.name && r.name.id == old.name.id &&
                       r.name.name == old.name.name && r.language == old.language;
            });
            ASSERT_NE(same, after.resources.end());
            // The version resource is left out here because repaint rewrites its texts; the checks
            // after the loop cover it.
            if (old.type.id == pe::kResourceTypeVersion) continue;
            EXPECT_EQ(same->bytes, old.bytes) << art::art_file_name(old.type, old.name);
        }
        const pe::ResourceData* old_version = version_of(before);
        const pe::ResourceData* new_version = version_of(after);
        ASSERT_TRUE(old_version && new_version);
        EXPECT_EQ(pe::version_string(new_version->bytes, "FileVersion"), pe::version_string(old_version->bytes, "FileVersion"));
        // A module without a FileDescription counts as one with an empty text, so the suffix alone
        // would be expected.
        EXPECT_EQ(pe::version_string(new_version->bytes, "FileDescription"),
                  pe::version_string(old_version->bytes, "FileDescription").value_or("") + " (repainted)");
        EXPECT_EQ(pe::version_string(new_version->bytes, "Comments"), "Repainted with gaugehost: no resource changed");
        // The fixed file information, FILEVERSION with it, is the same block.
        EXPECT_TRUE(std::equal(old_version->bytes.begin() + 40, old_version->bytes.begin() + 92, new_version->bytes.begin() + 40));

        // The headers: one section more, the last; the image ends with it; the
        // resource directory points at it; the checksum is right.
        const size_t pe_at = u32_at(before.file, 0x3C), optional = pe_at + 24;
        // In a PE file the four bytes at 0x3C give the place of the signature. The signature takes
        // 4 bytes and the file header 20, so the optional header starts 24 bytes further on.
        ASSERT_EQ(after.info.sections.size(), before.info.sections.size() + 1);
        const pe::Section& added = after.info.sections.back();
        EXPECT_EQ(added.raw_offset % after.info.file_alignment, 0u);
        EXPECT_EQ(added.raw_offset + added.raw_size, after.file.size());
        // Starting at or after the old end of the image keeps the new section clear of the
        // addresses the old ones occupy.
        EXPECT_GE(added.virtual_address, before.info.size_of_image);
        // The image size is the end of the last section rounded up to the section alignment. With
        // an alignment of 0x1000, a section that ends at 0xA234 gives 0xB000.
        EXPECT_EQ(after.info.size_of_image,
                  (added.virtual_address + added.virtual_size + after.info.section_alignment - 1) /
                      after.info.section_alignment * after.info.section_alignment);
        // The data directories of a 32-bit PE start 96 bytes into the optional header, 8 bytes
        // apiece. Resources are entry 2, so the address is at 96 + 16 and the size 4 bytes after
        // it.
        EXPECT_EQ(u32_at(after.file, optional + 96 + 16), added.virtual_address);
        EXPECT_EQ(u32_at(after.file, optional + 96 + 20), added.virtual_size);
        // The checksum is stored inside the bytes it covers, at offset 64 of the optional header.
        // The function is told where, because the field's own value can't be part of the sum.
        EXPECT_EQ(u32_at(after.file, optional + 64), pe::image_checksum(after.file, optional + 64));
        // Every other byte of the original stays, the old resource section included.
        const size_t new_header = optional + 224 + 40 * before.info.sections.size();
        // In order: the number of sections, the image size, the checksum, the resource directory
        // entry, and the 40 bytes of the new section header, which follow the existing ones.
        const std::pair<size_t, size_t> may_change[] = {
            {pe_at + 6, 2}, {optional + 56, 4}, {optional + 64, 4}, {optional + 96 + 16, 8}, {new_header, 40}};
        size_t differing = 0;
        // Runs over the length of the old file. The added section lies past that and was checked
        // through its header above.
        for (size_t i = 0; i < before.file.size(); ++i) {
            const bool allowed = std::any_of(std::begin(may_change), std::end(may_change),
                                             [&](auto range) { return i >= range.first && i < range.first + range.second; });
            if (!allowed && before.file[i] != after.file[i]) ++differing;
        }
        EXPECT_EQ(differing, 0u) << "bytes of the original changed outside the headers a new section moves";

        const std::string png_before = render(test::module_path(m.module), m.values, dir + "/before.png");
        const std::string png_after = render(dir + "/out/" + m.module + ".gau", m.values, dir + "/after.png");
        // slurp gives an empty string for a file it can't read, so two failed renders would
        // compare as equal without this check.
        EXPECT_FALSE(png_before.empty());
        EXPECT_EQ(png_before, png_after) << "the unedited repaint draws otherwise";
        fs::remove_all(dir);
    }
}

// Every bitmap of every module, put through the conversion as if it had been
// edited, comes back as the same pixels: none of them has more colours than
// the palette holds, so the quantiser must keep each one.
TEST(Repaint, ConversionKeepsThePixelsOfEveryModuleBitmap) {
    for (const ModuleCase& m : kModules) {
        const Parsed p = parse(test::module_path(m.module));
        for (const auto& r : p.resources) {
            if (!art::is_bitmap(r.type)) continue;
            render::Bitmap original, back;
            std::string error;
            ASSERT_TRUE(render::decode_dib(r.bytes, original, error)) << error;
            const render::IndexedImage indexed = render::quantise(original.width, original.height, original.pixels, {});
            // The converted image is encoded as a DIB and decoded again, so the comparison covers
            // what a module would store and not just the quantiser's result.
            ASSERT_TRUE(render::decode_dib(render::encode_dib(indexed), back, error)) << error;
            EXPECT_EQ(back.pixels, original.pixels) << m.module << " bitmap " << r.name.id;
            // Whatever form the original had, the conversion writes bottom-up rows of 8 bits a
            // pixel with 256 palette entries.
            EXPECT_TRUE(back.bottom_up && back.palette_entries == 256 && back.bit_count == 8);
        }
    }
}

// A picture of many more colours than the palette holds, dark ones among
// them: pure black stays pure black, and nothing else becomes it.
TEST(Repaint, ConversionKeepsBlackAndOnlyBlackSeeThrough) {
    // Corvane's needle lends the test its size and the old bitmap that the conversion compares
    // with; its picture is painted over completely.
    const Parsed corvane = parse(test::module_path("Corvane"));
    const pe::ResourceData* needle = find(corvane, "bitmap-300.png");
    ASSERT_NE(needle, nullptr);
    render::Bitmap original;
    std::string error;
    ASSERT_TRUE(render::decode_dib(needle->bytes, original, error));
    render::Canvas painted{original.width, original.height, std::vector<render::Rgb>(original.pixels.size())};
    for (int y = 0; y < painted.height; ++y)
        for (int x = 0; x < painted.width; ++x) {
            // Black columns, near-black fringes and a gradient of 2000 colours.
            const int i = y * painted.width + x;
            // The three channels advance at different speeds, which gives many distinct colours.
            // Pixel 700 becomes (188, 100, 233): 700 % 256, 700 / 7 and 700 / 3.
            render::Rgb c{static_cast<uint8_t>(i % 256), static_cast<uint8_t>(i / 7 % 256), static_cast<uint8_t>(i / 3 % 256)};
            if (x % 11 == 0) c = {0, 0, 0};
            // Even rows get (0, 0, 1) and odd rows (1, 0, 0), one step away from black. A
            // quantiser that simply took the nearest colour could turn them into black, and so
            // see-through.
            if (x % 11 == 1) c = {static_cast<uint8_t>(y % 2), 0, static_cast<uint8_t>(1 - y % 2)};
            painted.pixels[i] = c;
        }
    std::vector<uint8_t> png;
    ASSERT_TRUE(render::encode_png(painted, png, error));
    // Pivot and tip are the ones the manifest test below expects for this needle. The conversion
    // needs them to judge whether the tip is still opaque.
    art::BitmapUse use{.gauge = "Fuel", .kind = art::BitmapUse::Needle, .element_id = 300, .pivot = {45, 7}, .tip = {165, 7}};
    art::ConvertedBitmap converted;
    ASSERT_TRUE(art::convert_bitmap(png, "bitmap-300.png", needle->bytes, {&use}, converted, error)) << error;
    EXPECT_TRUE(converted.changed);
    render::Bitmap back;
    ASSERT_TRUE(render::decode_dib(converted.dib, back, error));
    int wrong = 0;
    // Counts pixels that differ in either direction: black that became a colour, and a colour that
    // became black.
    for (size_t i = 0; i < back.pixels.size(); ++i) wrong += back.pixels[i].is_black() != painted.pixels[i].is_black();
    EXPECT_EQ(wrong, 0) << "pixels whose see-through changed";
    // Searches for a part of the text, so the counts within a warning may change without breaking
    // the test.
    const auto warned = [&](const char* text) {
        return std::any_of(converted.warnings.begin(), converted.warnings.end(),
                           [&](const std::string& w) { return w.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(warned("share the 255 entries of the palette"));
    // Some of the near-black columns fall on pixels that are black in Corvane's own bitmap, which
    // is what this warning reports.
    EXPECT_TRUE(warned("were see-through are now near-black"));
    // Column 164 holds the tip: 164 % 11 == 10, an opaque gradient pixel.
    EXPECT_FALSE(warned("no opaque pixel at its tip"));
}

// A 16-bit mono tone of `seconds`, as a WAV file.
std::vector<uint8_t> tone_wav(double seconds, double hertz) {
    // One mono frame is a single 16-bit sample, so the data takes 2 bytes a frame: 0.4 seconds are
    // 8820 frames, or 17640 bytes.
    const uint32_t rate = 22050, frames = static_cast<uint32_t>(seconds * rate), data = 2 * frames;
    std::vector<uint8_t> w;
    // Appends the lowest `bytes` bytes of v, lowest first, as WAV files store numbers.
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes. With a header of 44 bytes that makes 36 plus
    // the data.
    put(36 + data, 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The format chunk: 16 bytes long, PCM, one channel, the sample rate, the bytes per second, 2
    // bytes a frame, 16 bits a sample.
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(2 * rate, 4), put(2, 2), put(16, 2);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    // The peak of 12000 fits a signed 16-bit sample. Negative samples go through uint16_t, which
    // keeps their bit pattern for put.
    for (uint32_t i = 0; i < frames; ++i)
        put(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(2 * M_PI * hertz * i / rate))), 2);
    return w;
}

// The span of non-silent samples in a capture, in seconds.
double sounding_seconds(const std::string& wav) {
    // Samples start after a 44-byte header. A capture without samples counts as silent, and so
    // does one that could not be read, since slurp returns nothing for it.
    if (wav.size() <= 44) return 0;
    size_t first = 0, last = 0;
    bool any = false;
    // Steps by one 16-bit sample; a stray last byte is ignored.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        // A sample is silent when both its bytes are zero. Silence between two sounds still
        // counts, because the span runs from the first sounding sample to the last.
        if (wav[i] == 0 && wav[i + 1] == 0) continue;
        if (!any) first = i;
        last = i, any = true;
    }
    // first and last are byte offsets, so half their distance is a number of samples. Offsets 1044
    // and 9044 are 4000 samples apart, which the capture rate turns into seconds.
    return any ? static_cast<double>(last - first) / 2 / platform::kCaptureRate : 0;
}

// One edited piece of art of each kind: the repaint draws (and sounds) as
// the original does with --art on the same folder, and as the edit says.
TEST(Repaint, EditedArtDrawsAsArtOnTheSameFolder) {
    struct Case {
        // Also names the scratch folder. "icon image" puts a space into the path, so the commands
        // depend on the quoting done by q.
        const char* label;
        const char* module;
        const char* file;
        const char* values;
        // Called with the path of the one extracted file to change, before repaint and the
        // renders.
        std::function<void(const std::string& path)> edit;
        std::function<void(const std::string& dir)> check;  // given the folder of the renders
    };
    // The needle case captures this by reference for both its edit and its check, so it has to
    // live as long as the table.
    const render::Rgb green{40, 200, 60};
    const Case cases[] = {
        {"background", "Corvane", "bitmap-200.png", "--set 138=6000",
         [&](const std::string& path) {
             edit_png(path, [&](int, int, render::Rgb& c) {
                 // Exchanging the channels can't make a coloured pixel black, so the see-through
                 // shape of the face stays as it was.
                 if (!c.is_black()) c = {c.b, c.r, c.g};  // a recoloured face, black outside the disc kept
             });
         },
         [](const std::string& dir) { EXPECT_NE(test::slurp(dir + "/painted.png"), test::slurp(dir + "/original.png")); }},
        {"needle", "Corvane", "bitmap-300.png", "--set 138=6000",
         [&](const std::string& path) {
             edit_png(path, [&](int, int, render::Rgb& c) {
                 if (!c.is_black()) c = green;
             });
         },
         [&](const std::string& dir) {
             const render::Canvas shown = png_pixels(dir + "/painted.png");
             // Looks for the exact colour, so at least one needle pixel must reach the picture
             // unaltered.
             EXPECT_TRUE(std::find(shown.pixels.begin(), shown.pixels.end(), green) != shown.pixels.end())
                 << "the green needle is not drawn";
         }},
        {"icon image", "Halvex", "bitmap-8195.png", "--set 73=10",
         [&](const std::string& path) {
             edit_png(path, [&](int, int, render::Rgb& c) {
                 // Blue is set to 255, so no edited pixel can turn black and become see-through.
                 if (!c.is_black()) c = {c.r, c.r, 255};  // a blue lamp
             });
         },
         [](const std::string& dir) {
             const render::Canvas shown = png_pixels(dir + "/painted.png");
             EXPECT_EQ(shown.at(75, 24).b, 255) << "the lit lamp is not the new colour";
         }},
        {"sound", "Halvex", "wav-STOP.wav", "--set 73=10 --cycles 36",
         [](const std::string& path) { write_bytes(path, tone_wav(0.4, 440)); },
         [](const std::string& dir) {
             // The tolerance covers a wave that starts or ends near zero and the grid of the
             // capture. The original must sound for more than a second, so the two chimes can't be
             // taken for each other.
             EXPECT_NEAR(sounding_seconds(test::slurp(dir + "/painted.wav")), 0.4, 0.03) << "the new chime is not what plays";
             EXPECT_GT(sounding_seconds(test::slurp(dir + "/original.wav")), 1.0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const std::string dir = scratch(std::string("edit_") + k.label);
        ASSERT_NO_FATAL_FAILURE(extract(k.module, dir + "/art"));
        // The edit may fail inside edit_png, and stopping here keeps a half-made folder from being
        // repainted.
        ASSERT_NO_FATAL_FAILURE(k.edit(dir + "/art/" + k.file));
        const test::ProgramRun r = repaint(k.module, dir + "/art", dir + "/out");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string painted = dir + "/out/" + std::string(k.module) + ".gau";
        const std::string wav = " --wav ";
        // The shell joins the module name, the equals sign and the quoted folder into one
        // argument.
        const std::string art = " --art " + std::string(k.module) + "=" + q(dir + "/art");
        const std::string by_repaint = render(painted, k.values, dir + "/painted.png", wav + q(dir + "/painted.wav"));
        // The same values on the module as built, with the edited folder laid over it. This must
        // match the repainted module in picture and in sound.
        const std::string by_art =
            render(test::module_path(k.module), k.values, dir + "/art.png", wav + q(dir + "/art.wav") + art);
        // Only the files matter here: the checks of some cases read original.png or original.wav
        // from the folder.
        render(test::module_path(k.module), k.values, dir + "/original.png", wav + q(dir + "/original.wav"));
        EXPECT_FALSE(by_repaint.empty());
        EXPECT_EQ(by_repaint, by_art) << "the repainted module draws otherwise than --art on its folder";
        EXPECT_EQ(test::slurp(dir + "/painted.wav"), test::slurp(dir + "/art.wav")) << "and sounds otherwise";
        // Runs before the folder is removed, because it opens the renders in it.
        k.check(dir);
        fs::remove_all(dir);
    }
}

// A needle whose tip is painted see-through is written, with a warning.
TEST(Repaint, NeedleWithoutItsTipIsWarnedOf) {
    const std::string dir = scratch("tip");
    ASSERT_NO_FATAL_FAILURE(extract("Zendor", dir + "/art"));
    // Blackens the columns from 150 on, among them column 155, where the tip lies.
    edit_png(dir + "/art/bitmap-8192.png", [](int x, int, render::Rgb& c) {
        if (x >= 150) c = {0, 0, 0};
    });
    const test::ProgramRun r = repaint("Zendor", dir + "/art", dir + "/out");
    // A lost tip is a warning and not an error: the exit code stays 0, and the report still lists
    // the bitmap as changed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + dir + "/art/bitmap-8192.png: the needle has no opaque pixel at its tip (155, 9)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("bitmap 8192 changed"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// A PNG with see-through pixels of its own, which a module's bitmap cannot hold.
std::vector<uint8_t> translucent_png(int width, int height) {
    // Fills the picture with 200, sets the alpha byte of each pixel to 255, then clears that of
    // the first one. Exactly one pixel is see-through, which the expected message counts.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 200);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    rgba[3] = 0;
    std::vector<uint8_t> png;
    // The PNG library hands over its output through a callback that may be called more than once,
    // so the bytes are appended. The lambda captures nothing, as a C function pointer requires,
    // and gets the vector through the context argument.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(out);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, width, height, 4, rgba.data(), width * 4);
    return png;
}

// Bad art and bad targets: one line, exit 2, and nothing written.
TEST(Repaint, BadInputIsRefusedAndNothingWritten) {
    const std::string dir = scratch("bad");
    ASSERT_NO_FATAL_FAILURE(extract("Halvex", dir + "/pristine"));
    // The tests work on a copy, because one case names the module itself as the output and must
    // not put the built file at risk.
    fs::copy_file(test::module_path("Halvex"), dir + "/Halvex.gau");
    const std::string module = dir + "/Halvex.gau";
    // The sound as extracted, from which the truncated case takes the first half.
    const std::vector<uint8_t> stop = bytes_of(dir + "/pristine/wav-STOP.wav");
    struct Case {
        const char* label;
        // Gets a fresh copy of the extracted art and puts one fault into it.
        std::function<void(const std::string& art)> spoil;
        std::string output;  // empty: a fresh file
        // A part of the one line expected on stderr; the same text must appear when the art goes
        // through --art.
        const char* message;
    };
    // The sound for the size limit is 100 seconds long: 2205000 frames of 2 bytes are 4410000
    // bytes, more than the 4194304 of 4 MiB.
    const Case cases[] = {
        {"not a PNG", [](const std::string& art) { std::ofstream(art + "/bitmap-4096.png") << "GIF89a, not a PNG"; }, "",
         "/bitmap-4096.png is not a PNG file"},
        {"wrong size",
         [](const std::string& art) {
             std::vector<uint8_t> png;
             std::string error;
             // One column narrower than the bitmap it stands for. The pixel count must match the
             // canvas: 149 * 48.
             render::encode_png(render::Canvas{149, 48, std::vector<render::Rgb>(149 * 48, render::Rgb{9, 9, 9})}, png, error);
             write_bytes(art + "/bitmap-8192.png", png);
         },
         "", "/bitmap-8192.png is 149 x 48; the bitmap it replaces is 150 x 48"},
        {"translucent", [](const std::string& art) { write_bytes(art + "/bitmap-4096.png", translucent_png(150, 48)); }, "",
         "/bitmap-4096.png has 1 pixels that are not fully opaque"},
        {"truncated WAV",
         [&](const std::string& art) { write_bytes(art + "/wav-STOP.wav", std::span(stop).first(stop.size() / 2)); }, "",
         "/wav-STOP.wav: the module's WAV parser refuses it"},
        {"WAV DirectSound cannot play",
         [&](const std::string& art) {
             std::vector<uint8_t> w = tone_wav(0.1, 440);
             // Byte 20 is the low byte of the format tag: RIFF, its size, WAVE, the chunk name and
             // the chunk size take 4 bytes each. The rest of the file stays well formed, so the
             // format is the one thing to refuse.
             w[20] = 3;  // IEEE float, not PCM
             write_bytes(art + "/wav-STOP.wav", w);
         },
         "", "DirectSound would refuse it: its format is not PCM"},
        {"WAV over 4 MiB",
         [](const std::string& art) { write_bytes(art + "/wav-STOP.wav", tone_wav(100, 440)); }, "",
         "a sound may be at most 4 MiB"},
        {"foreign file", [](const std::string& art) { std::ofstream(art + "/notes.txt") << "mine"; }, "",
         "/notes.txt names no art of Halvex.gau"},
        {"-o is the module", [](const std::string&) {}, module, "names the module itself"},
    };
    const std::vector<uint8_t> module_before = bytes_of(module);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const std::string art = dir + "/art";
        // Starting from the pristine folder keeps the fault of one case out of the next.
        fs::remove_all(art);
        fs::copy(dir + "/pristine", art);
        k.spoil(art);
        const std::string output = k.output.empty() ? dir + "/New.gau" : k.output;
        const test::ProgramRun r = test::run_gaugehost("repaint " + q(module) + " " + q(art) + " -o " + q(output));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        // One newline means one line of message, so a fault may not set off further complaints.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        if (k.output.empty()) EXPECT_FALSE(fs::exists(output));
        // Checked in each case, but it matters most in the last, where the output path is the
        // module.
        EXPECT_EQ(bytes_of(module), module_before);
        // --art goes through the same checks.
        if (k.output.empty()) {
            // The case with its own output is left out, because its art has no fault and would
            // render.
            const test::ProgramRun shown = test::run_gaugehost("render " + q(module) + " --art Halvex=" + q(art) + " -o " + q(dir + "/x.png"));
            EXPECT_EQ(shown.exit_code, 2) << shown.err;
            EXPECT_NE(shown.err.find(k.message), std::string::npos) << shown.err;
            EXPECT_FALSE(fs::exists(dir + "/x.png"));
        }
    }
    fs::remove_all(dir);
}

// extract writes only into a folder that holds nothing but its own files as
// it wrote them: a foreign file, or one of its own since edited, is refused
// and nothing in the folder changes.
TEST(Repaint, ExtractOverwritesOnlyItsOwnFiles) {
    const std::string dir = scratch("own");
    const std::string art = dir + "/art";
    ASSERT_NO_FATAL_FAILURE(extract("Corvane", art));
    // The second run finds the files exactly as the first wrote them, so it may replace them.
    ASSERT_NO_FATAL_FAILURE(extract("Corvane", art)) << "extract again over its own files";
    // Another module's art replaces this one's own files, the stale ones going.
    ASSERT_NO_FATAL_FAILURE(extract("Mirrow", art));
    // A Corvane file that Mirrow has no use for: had it stayed, the folder would mix the art of
    // two modules.
    EXPECT_FALSE(fs::exists(art + "/bitmap-200.png"));
    EXPECT_TRUE(fs::exists(art + "/bitmap-4096.png"));
    // Joins the names and contents of the folder into one string, so that a file added, removed or
    // altered shows up in a single comparison.
    const auto listing = [&] {
        std::string out;
        for (const auto& e : fs::directory_iterator(art)) out += e.path().filename().string() + " " + test::slurp(e.path()) + "\n";
        return out;
    };
    struct Case {
        const char* label;
        std::function<void()> spoil;
        const char* message;
    };
    // The edited file gets one more byte at its end and keeps its name, so the check has to go
    // beyond names. The last case replaces the folder by a plain file of the same path.
    const Case cases[] = {
        {"foreign file", [&] { std::ofstream(art + "/face.xcf") << "mine"; }, "holds face.xcf, which gaugehost extract did not write"},
        {"edited file", [&] { std::ofstream(art + "/bitmap-8192.png", std::ios::app) << "x"; },
         "/bitmap-8192.png has changed since gaugehost extract wrote it"},
        {"foreign manifest", [&] { std::ofstream(art + "/manifest.txt") << "my notes\n"; },
         "/manifest.txt was not written by gaugehost extract"},
        {"a file, not a folder", [&] { fs::remove_all(art), std::ofstream(art) << "x"; }, "art is a file; extract writes into a folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // Each case starts from a newly extracted Mirrow folder, so no earlier change is left in
        // it.
        fs::remove_all(art);
        ASSERT_NO_FATAL_FAILURE(extract("Mirrow", art));
        k.spoil();
        // Taken after the spoiling, so the foreign or edited file is part of what must survive. In
        // the last case art is a file and is read directly.
        const std::string before = fs::is_directory(art) ? listing() : test::slurp(art);
        // Corvane is extracted over Mirrow's files. Had it been let through, files would be
        // replaced and removed, which the comparison below would show.
        const test::ProgramRun r = test::run_gaugehost("extract " + q(test::module_path("Corvane")) + " " + q(art));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::is_directory(art) ? listing() : test::slurp(art), before) << "the folder changed";
    }
    fs::remove_all(dir);
}

// The manifest names each resource's use and what the host relies on.
TEST(Repaint, ManifestSaysWhatEachResourceIsFor) {
    struct Case {
        const char* module;
        // Each line is searched for by itself, so neither the order nor the rest of the manifest
        // is tested. The two leading spaces are part of the text, as uses are indented below their
        // file.
        std::vector<std::string> lines;
    };
    // The size given for bitmap 200 adds up as a 40-byte header, 256 palette entries of 4 bytes
    // and 276 * 276 pixels of one byte: 40 + 1024 + 76176 = 77240.
    const Case cases[] = {
        {"Corvane",
         {"bitmap-200.png: BITMAP 200, 77240 bytes, 276 x 276, 256-entry palette",
          "  gauge \"Fuel\": background, the root static image at (9, 0)",
          "  gauge \"Fuel\": needle, pivot (45, 7), tip (165, 7): the shaft lies on row 7",
          "  the host relies on: pure black (0, 0, 0) is see-through"}},
        {"Halvex",
         {"wav-STOP.wav: WAV \"STOP\", 13256 bytes", "  the module's own code finds it by name and plays it",
          "  gauge \"Halvex\": icon image 1 of the icon at bitmap 8192"}},
        {"Tessaly",
         {"  gauge \"Pellwick omi lites\": icon image 2 of the icon at bitmap 12288; a hidden lamp set"}},
    };
    for (const Case& k : cases) {
        const std::string dir = scratch(std::string("manifest_") + k.module);
        ASSERT_NO_FATAL_FAILURE(extract(k.module, dir));
        const std::string manifest = test::slurp(dir + "/manifest.txt");
        for (const std::string& line : k.lines)
            EXPECT_NE(manifest.find(line), std::string::npos) << k.module << " lacks \"" << line << "\":\n" << manifest;
        fs::remove_all(dir);
    }
}

// A module whose headers have no room for another section header is
// refused, not overwritten past its section table.
TEST(Repaint, ModuleWithoutRoomForASectionHeaderIsRefused) {
    // The module is altered in memory, so the built file stays as it is.
    std::vector<uint8_t> file = bytes_of(test::module_path("Mirrow"));
    pe::ImageInfo info;
    std::string error;
    ASSERT_TRUE(pe::parse_image(file, info, error)) << error;
    // The section table follows the signature and file header, 24 bytes together, and the 224
    // bytes of a 32-bit optional header.
    const size_t table = u32_at(file, 0x3C) + 24 + 224;
    // Headers are 40 bytes each, so this is the fourth byte of the slot a new one would take. A
    // byte there that is not zero has to count as in use.
    file[table + 40 * info.sections.size() + 3] = 0x55;  // something lives behind the section table
    std::vector<pe::ResourceData> resources;
    ASSERT_TRUE(pe::read_resources(file, info, resources, error)) << error;
    std::vector<uint8_t> out;
    EXPECT_FALSE(pe::add_resource_section(file, resources, out, error));
    EXPECT_EQ(error, "the module's headers have no room for another section header");
}

}  // namespace
}  // namespace gh

namespace gh::serve {
namespace {

using gh::extract;
using gh::edit_png;
using gh::repaint;
using gh::scratch;
using gh::write_bytes;
namespace fs = std::filesystem;

// The live bench with --art: a change to the folder reloads the panel with
// the new art, its values kept, drawing as the repainted module draws; art
// that does not convert reaches the pages as the gauge's problem.
TEST(RepaintLive, AChangedFolderReloadsThePanelWithItsArt) {
    const std::string dir = scratch("live");
    ASSERT_NO_FATAL_FAILURE(extract("Corvane", dir + "/art"));
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Corvane!Fuel, 10, 10\n";
    art::ArtOverlay overlay;
    std::string error;
    // The same Module=folder form as the --art option, but without quotes, since no shell reads
    // it.
    ASSERT_TRUE(overlay.add("Corvane=" + dir + "/art", error)) << error;
    BenchSetup setup;
    setup.config_path = dir + "/panel.cfg";
    setup.gauge_dir = GAUGE_DIR;
    // The setup holds a pointer, so the overlay has to outlive the live panel. Declaring it before
    // live ensures that, as locals are destroyed in reverse order.
    setup.art = &overlay;
    LivePanel live;
    ASSERT_TRUE(live.open(setup, error)) << error;
    Message set;
    // An empty optional means that the message was accepted.
    ASSERT_EQ(parse_message(R"({"type":"set","token":138,"value":6000})", set), std::nullopt);
    live.apply(set);
    live.cycle();
    // Polling once before the edit shows that the later reload comes from the changed file and not
    // from the first look at the folder.
    EXPECT_TRUE(live.poll_art().to_all.empty()) << "nothing changed, nothing reloads";
    // A copy, because the panel's own picture is drawn anew after the reload.
    const render::Canvas before = live.panel().picture();

    edit_png(dir + "/art/bitmap-200.png", [](int, int, render::Rgb& c) {
        if (!c.is_black()) c = {c.b, c.r, c.g};
    });
    Reply reloaded = live.poll_art();
    ASSERT_FALSE(reloaded.to_all.empty());
    // The messages are searched as plain text, so these checks depend on the JSON being written
    // without spaces.
    EXPECT_NE(reloaded.to_all.front().find("\"type\":\"hello\""), std::string::npos);
    EXPECT_EQ(reloaded.frames.size(), 1u) << "the whole picture of its one window";
    EXPECT_NE(reloaded.to_all.front().find("\"value\":6000"), std::string::npos) << "the values stay as they were";
    // The reloaded panel is cycled once before its picture is compared with the old one.
    live.cycle();
    EXPECT_NE(live.panel().picture().pixels, before.pixels);

    // The same panel on the module that repaint writes from the folder.
    ASSERT_EQ(repaint("Corvane", dir + "/art", dir + "/out").exit_code, 0);
    // The output folder of repaint serves as the gauge folder, so this panel can load no Corvane
    // but the repainted one.
    panel::Panel reference(dir + "/out");
    panel::PanelConfig config;
    ASSERT_TRUE(panel::read_panel_config(dir + "/panel.cfg", config, error)) << error;
    // The value is set before the gauge is loaded and started, so the reference never draws with
    // another one.
    reference.host().set_token(138, 6000);
    reference.load(config, config.windows.front());
    reference.start();
    // Two cycles, as many as the live panel was given: one before the edit and one after it.
    reference.cycle();
    reference.cycle();
    EXPECT_EQ(live.panel().picture().pixels, reference.picture().pixels) << "the page shows otherwise than the repaint";

    std::vector<uint8_t> small;
    // A valid PNG of the wrong size: it decodes, and is refused because the needle's bitmap is 165
    // x 15.
    ASSERT_TRUE(render::encode_png(render::Canvas{10, 10, std::vector<render::Rgb>(100, render::Rgb{5, 5, 5})}, small, error));
    write_bytes(dir + "/art/bitmap-300.png", small);
    // Art that does not convert still brings a reply: the message to the pages carries the reason,
    // and a placeholder is reported in it.
    reloaded = live.poll_art();
    ASSERT_FALSE(reloaded.to_all.empty());
    EXPECT_NE(reloaded.to_all.front().find("bitmap-300.png is 10 x 10; the bitmap it replaces is 165 x 15"),
              std::string::npos)
        << reloaded.to_all.front();
    EXPECT_NE(reloaded.to_all.front().find("\"placeholder\":true"), std::string::npos);
    live.finish();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gh::serve
