// A panel window's background: BMP files of 8 and 24 bits read, scaled with
// alpha so that the simulator's outside view shows through pure black, found
// in the panel's folder whatever the case of its name, refused in one line
// when it cannot be used, and the gauges drawn over it in a window of fixed
// size. Then the example panel's own background.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "examples/panel/geometry.h"
#include "host/base/files.h"
#include "host/panel/background.h"
#include "host/panel/panel.h"
#include "host/render/bitmap.h"
#include "host/render/png.h"
#include "host/render/scale.h"
#include "tests/support.h"

namespace gh {
namespace {

// Bytes go out low byte first, the order BMP headers use; bits above the sixteenth are dropped by
// the cast.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so the four bytes are little-endian as a whole: 54 becomes 36 00 00 00
// in hex.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A .bmp file of `rows` (top row first), 8-bit with a palette of the
// distinct colours or 24-bit, stored bottom-up unless `top_down`.
std::vector<uint8_t> bmp_file(const std::vector<std::vector<render::Rgb>>& rows, int bits, bool top_down = false,
                              uint32_t compression = 0) {
    // At least one row is needed, and every row must be as wide as the first: the padding step at
    // the end of each row sets a fixed length and would cut a longer one.
    const int width = static_cast<int>(rows.front().size()), height = static_cast<int>(rows.size());
    // Colours enter the palette in the order they first appear. An index is written as one byte,
    // so an 8-bit picture may hold at most 256 distinct colours.
    std::vector<render::Rgb> palette;
    if (bits == 8)
        for (const auto& row : rows)
            for (const render::Rgb& c : row)
                if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    // BMP rows are padded to a multiple of four bytes: three pixels take 3 bytes at 8 bits, stored
    // as 4, and 9 bytes at 24 bits, stored as 12. Other depths get one filler byte per pixel,
    // because the tests that ask for them expect a refusal over the depth in the header.
    const uint32_t stride = (static_cast<uint32_t>(width) * (bits == 8 ? 1 : bits == 24 ? 3 : 1) + 3) & ~3u;
    const uint32_t palette_bytes = bits == 8 ? 4 * static_cast<uint32_t>(palette.size()) : 0;
    // The file header is 14 bytes and the info header 40, so a 24-bit file has its pixels at 54,
    // and an 8-bit one of five colours at 54 + 20 = 74.
    const uint32_t pixels_at = 14 + 40 + palette_bytes;
    std::vector<uint8_t> out = {'B', 'M'};
    put32(out, pixels_at + stride * height);
    put32(out, 0);
    put32(out, pixels_at);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    // A negative height marks a file stored top row first; the cast keeps its two's complement
    // bits.
    put32(out, static_cast<uint32_t>(top_down ? -height : height));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bits));
    put32(out, compression);
    put32(out, stride * height);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, bits == 8 ? static_cast<uint32_t>(palette.size()) : 0);
    put32(out, 0);
    // Palette entries are blue, green, red and a zero byte, the same channel order as the 24-bit
    // pixels below.
    for (const render::Rgb& c : palette) out.insert(out.end(), {c.b, c.g, c.r, 0});
    for (int i = 0; i < height; ++i) {
        // In a bottom-up file the last row given is stored first: of two rows, i = 0 takes row 1.
        const auto& row = rows[static_cast<size_t>(top_down ? i : height - 1 - i)];
        const size_t start = out.size();
        for (const render::Rgb& c : row) {
            if (bits == 8)
                out.push_back(static_cast<uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin()));
            else if (bits == 24)
                out.insert(out.end(), {c.b, c.g, c.r});
            else
                out.push_back(0);
        }
        // Zero bytes fill the row up to the stride, counted from where this row began, so headers
        // and palette do not affect the padding.
        out.resize(start + stride, 0);
    }
    return out;
}

// Red, blue and grey each have three different channel values, so a reader that swapped channels
// would give an unequal colour.
constexpr render::Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{200, 30, 20}, kBlue{20, 40, 210}, kGrey{90, 96, 104};

TEST(BackgroundBitmap, ReadsEightAndTwentyFourBitFilesEitherWayUp) {
    // Three columns, so that the rows of both depths carry padding.
    const std::vector<std::vector<render::Rgb>> rows = {{kRed, kWhite, kBlack}, {kBlue, kGrey, kRed}};
    struct Case {
        const char* label;
        int         bits;
        bool        top_down;
    };
    const Case cases[] = {{"8-bit, bottom-up", 8, false}, {"8-bit, top-down", 8, true},
                          {"24-bit, bottom-up", 24, false}, {"24-bit, top-down", 24, true}};
    for (const Case& c : cases) {
        render::Bitmap b;
        std::string error;
        ASSERT_TRUE(render::decode_bmp_file(bmp_file(rows, c.bits, c.top_down), b, error, render::BitmapDepths::EightOrTwentyFour))
            << c.label << ": " << error;
        ASSERT_EQ(b.width, 3) << c.label;
        ASSERT_EQ(b.height, 2) << c.label;
        // Row 0 of the decoded bitmap must be the top row whichever way the file stores it, so one
        // expected table serves all the cases.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(b.at(x, y), rows[y][x]) << c.label << " at " << x << "," << y;
    }
    // A module's own bitmaps stay 8-bit.
    render::Bitmap b;
    std::string error;
    // Without the depths argument only 8 bits are accepted, and the message names that one depth,
    // unlike the "8 or 24" of the wider setting.
    EXPECT_FALSE(render::decode_bmp_file(bmp_file(rows, 24), b, error));
    EXPECT_EQ(error, "bitmap has 24 bits per pixel, not 8");
}

TEST(BackgroundBitmap, RefusesOtherFormatsInOneLine) {
    const std::vector<std::vector<render::Rgb>> rows = {{kRed, kWhite}, {kBlue, kGrey}};
    std::vector<uint8_t> offset_inside = bmp_file(rows, 24);
    // Byte 10 is the low byte of the pixel offset. A 24-bit file has 54 there, which fits in one
    // byte, so this single write makes the offset 20, inside the 54 bytes of headers.
    offset_inside[10] = 20;
    std::vector<uint8_t> truncated = bmp_file(rows, 24);
    // Each row here is 6 bytes of colour and 2 of padding. Cutting 3 bytes therefore removes the
    // last row's padding and also one byte of a real pixel.
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char*          label;
        std::vector<uint8_t> bytes;
        const char*          error;
    };
    const Case cases[] = {
        {"4 bits per pixel",  bmp_file(rows, 4),                      "bitmap has 4 bits per pixel, not 8 or 24"},
        {"32 bits per pixel", bmp_file(rows, 32),                     "bitmap has 32 bits per pixel, not 8 or 24"},
        {"RLE8",              bmp_file(rows, 8, false, 1),            "bitmap is compressed"},
        {"a PNG",             {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
                                                                      "not a BMP file"},
        {"pixels in headers", offset_inside,                          "BMP pixel offset 20 lies inside its headers"},
        {"truncated",         truncated,                              "bitmap pixel data is truncated"},
    };
    for (const Case& c : cases) {
        render::Bitmap b;
        std::string error;
        EXPECT_FALSE(render::decode_bmp_file(c.bytes, b, error, render::BitmapDepths::EightOrTwentyFour)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// Pure black is see-through, and a scaled pixel takes the weighted alpha of
// its taps with the colour of its opaque ones: an edge fades, never darkens.
TEST(BackgroundScaling, AlphaAtASeeThroughEdgeIsTheWeightOfItsTaps) {
    // One opaque pixel beside one see-through pixel: any output pixel that takes from both must
    // show a weighted alpha.
    render::Bitmap edge;
    edge.width = 2, edge.height = 1, edge.pixels = {kWhite, kBlack};
    struct Case {
        const char*          label;
        int                  width;
        std::vector<uint8_t> alpha;
    };
    // Shrinking gives 255 / 2 = 127.5, rounded to 128. Growing to four puts the pixel centres at
    // -0.25, 0.25, 0.75 and 1.25 of the source, so white weighs 1, 3/4, 1/4 and 0, which makes
    // 255, 191.25, 63.75 and 0 before rounding.
    const Case cases[] = {
        {"the same size",             2, {255, 0}},
        {"shrunk to one pixel",       1, {128}},            // half of each
        {"grown twice, bilinear",     4, {255, 191, 64, 0}},  // 1, 3/4, 1/4, 0 of white
    };
    for (const Case& c : cases) {
        const render::Canvas out = render::scale_with_alpha(edge, c.width, 1);
        ASSERT_EQ(out.width, c.width) << c.label;
        EXPECT_EQ(out.alpha, c.alpha) << c.label;
        // A partly see-through pixel stays full white, not grey: the black neighbour lowers the
        // alpha and leaves the colour alone. Only at alpha 0 is the colour black.
        for (size_t i = 0; i < out.alpha.size(); ++i)
            EXPECT_EQ(out.pixels[i], out.alpha[i] ? kWhite : kBlack) << c.label << ": pixel " << i;
    }
}

// A canvas with alpha is written as RGBA, one without as RGB, as before.
TEST(BackgroundScaling, PngCarriesAlphaOnlyWhenTheCanvasHasIt) {
    render::Canvas c;
    c.width = 2, c.height = 1, c.pixels = {kRed, kBlue};
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(render::encode_png(c, png, error)) << error;
    // Byte 25 is the colour type in the IHDR chunk: 8 bytes of signature, 4 of length, 4 of chunk
    // name, 8 of width and height, and 1 of bit depth come before it.
    EXPECT_EQ(png[25], 2) << "colour type RGB";
    c.alpha = {255, 0};
    ASSERT_TRUE(render::encode_png(c, png, error)) << error;
    // The same vector is passed again, so a 6 here also shows that the encoder replaced the
    // earlier file instead of appending to it.
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    // One alpha value for two pixels: the alpha must be empty or match the pixel count, and
    // anything between is refused.
    c.alpha = {255};
    EXPECT_FALSE(render::encode_png(c, png, error));
}

// ---------------------------------------------------------------------------
// The background of a window, read from the panel's folder.

struct PanelFolder {
    std::string dir = base::make_scratch_folder("gaugehost-background");
    // Runs also when an ASSERT leaves the test early, so the folder and whatever the test put in
    // it go away with the object.
    ~PanelFolder() { base::remove_tree(dir); }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // Binary mode keeps the bytes as given on every platform. The temporary stream closes at
        // the end of the statement, so the file is complete before the test reads it.
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
    }
    // panel.cfg of one window with these lines, parsed.
    panel::PanelConfig config(const std::string& lines) const {
        panel::PanelConfig config;
        std::string error;
        EXPECT_TRUE(panel::parse_panel_config("[Window00]\n" + lines, dir + "/panel.cfg", config, error)) << error;
        return config;
    }
};

// A 4 x 2 background: its top row see-through, the bottom row grey.
const std::vector<std::vector<render::Rgb>> kTwoRows = {{kBlack, kBlack, kBlack, kBlack}, {kGrey, kGrey, kGrey, kGrey}};

TEST(Background, IsFoundInAnotherCaseAndScaledToSizeMm) {
    PanelFolder f;
    f.write("PANEL.Bmp", bmp_file(kTwoRows, 8));
    struct Case {
        const char* label;
        const char* lines;
        int         width, height;
        uint8_t     top, bottom;  // alpha of the first and the last pixel
    };
    // size_mm sets the width in pixels and the height follows the picture's shape: 4 x 2 at 8
    // becomes 8 x 4. Halved to 2 x 1, each pixel covers one see-through and one grey row, hence
    // alpha 128. Without file= the call still succeeds and leaves an empty canvas.
    const Case cases[] = {
        {"its own size",         "file=panel.bmp\n",                 4, 2, 0,   255},
        {"size_mm doubles it",   "file=panel.bmp\nsize_mm=8\n",      8, 4, 0,   255},
        {"size_mm halves it",    "size_mm=2\nFILE = Panel.BMP ; x\n", 2, 1, 128, 128},
        {"no file=",             "size_mm=8\n",                      0, 0, 0,   0},
    };
    for (const Case& c : cases) {
        const panel::PanelConfig config = f.config(c.lines);
        render::Canvas out;
        std::string error;
        ASSERT_TRUE(panel::read_background(config, config.windows[0], out, error)) << c.label << ": " << error;
        EXPECT_EQ(out.width, c.width) << c.label;
        EXPECT_EQ(out.height, c.height) << c.label;
        // An empty canvas has no first or last pixel, and front() or back() on an empty vector is
        // undefined.
        if (out.width == 0) continue;
        EXPECT_EQ(out.alpha.front(), c.top) << c.label;
        EXPECT_EQ(out.alpha.back(), c.bottom) << c.label;
        // In the halved case a plain average with black would give 45, 48, 52 instead of the full
        // grey.
        EXPECT_EQ(out.pixels.back(), kGrey) << c.label << ": the grey of the opaque taps alone";
    }
}

TEST(Background, ThatCannotBeUsedIsOneLineNamingTheFileAndTheWindow) {
    PanelFolder f;
    f.write("four.bmp", bmp_file(kTwoRows, 4));
    f.write("shot.bmp", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    // One pixel wide and two tall, so the scaled height is twice the width asked for.
    f.write("tall.bmp", bmp_file({{kGrey}, {kGrey}}, 24));
    ASSERT_TRUE(base::make_folders(f.dir + "/dir.bmp"));
    const std::string cfg = f.dir + "/panel.cfg";
    struct Case {
        const char* label;
        const char* lines;
        std::string error;
    };
    // The line number points at the setting to blame. The width 4000 is itself within 1 to 4096,
    // so the "too tall" case is reported on the file= line, whose picture shape makes the height
    // 8000. The folder case asks for DIR.bmp and is answered with dir.bmp, the name found on disk.
    const Case cases[] = {
        {"missing",       "file=none.bmp\n", cfg + ":2: [Window00] file=none.bmp: no such file in " + f.dir},
        {"4-bit",         "file=four.bmp\n",
         cfg + ":2: [Window00] file=four.bmp: bitmap has 4 bits per pixel, not 8 or 24 (only 8-bit and 24-bit "
               "uncompressed BMPs are read)"},
        {"not a BMP",     "file=shot.bmp\n",
         cfg + ":2: [Window00] file=shot.bmp: not a BMP file (only 8-bit and 24-bit uncompressed BMPs are read)"},
        {"a folder",      "file=DIR.bmp\n", cfg + ":2: [Window00] file=DIR.bmp: " + f.dir + "/dir.bmp: is a folder"},
        {"a path",        "file=../x/panel.bmp\n",
         cfg + ":2: [Window00] file=../x/panel.bmp: must be a plain file name in the panel's folder"},
        {"bad size_mm",   "file=tall.bmp\nsize_mm=wide\n",
         cfg + ":3: [Window00] size_mm=wide: the window's width must be a whole number from 1 to 4096"},
        {"too tall",      "file=tall.bmp\nsize_mm=4000\n",
         cfg + ":2: [Window00] file=tall.bmp: a window of 4000 x 8000 is too large (at most 4096 each way)"},
    };
    for (const Case& c : cases) {
        // Parsing accepts all these lines, even size_mm=wide; the refusal comes from
        // read_background.
        const panel::PanelConfig config = f.config(c.lines);
        render::Canvas out;
        std::string error;
        EXPECT_FALSE(panel::read_background(config, config.windows[0], out, error)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// Over a background the window keeps its size: a gauge placed partly outside
// is clipped, a move changes nothing of the size, and the see-through parts
// stay see-through wherever a gauge's own pixels are pure black.
TEST(Background, FixesTheWindowAndShowsThroughTheGaugesBlack) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Mirrow"}));
    PanelFolder f;
    // 320 x 200: the upper half see-through, the lower half grey.
    std::vector<std::vector<render::Rgb>> rows(200, std::vector<render::Rgb>(320, kGrey));
    for (int y = 0; y < 100; ++y) rows[y].assign(320, kBlack);
    f.write("panel.bmp", bmp_file(rows, 24));
    // Mirrow starts at column 290 of 320, so only its first 30 columns fall inside the window.
    const panel::PanelConfig config = f.config("file=panel.bmp\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Mirrow!Mirrow, 290, 150\n");
    render::Canvas background;
    std::string error;
    ASSERT_TRUE(panel::read_background(config, config.windows[0], background, error)) << error;
    panel::Panel panel(GAUGE_DIR);
    // The background is read first and handed to load; start and a cycle follow before the report
    // and the picture are examined.
    panel.load(config, config.windows[0], background);
    panel.start();
    panel.cycle();
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty report.
    ASSERT_TRUE(panel.report().empty()) << panel.report().front();
    EXPECT_TRUE(panel.has_background(0));
    const render::Canvas& picture = panel.picture();
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 200);
    ASSERT_EQ(picture.alpha.size(), picture.pixels.size());

    // Corvane's own picture, its needle too, which the panel draws apart.
    const render::Canvas corvane = panel.host().full_picture(*panel.gauges()[0].gauge, true);
    // The see-through checks that follow mean something only if this corner of the gauge really is
    // pure black.
    ASSERT_TRUE(corvane.at(0, 0).is_black()) << "Corvane's corner lets the panel show";
    EXPECT_EQ(picture.alpha_at(0, 0), 0) << "a black gauge pixel over the windshield is see-through";
    // Row 50 lies in the see-through upper half, so the opacity here can come only from the gauge.
    EXPECT_EQ(picture.alpha_at(9 + 138, 50), 255) << "Corvane's face over the windshield is opaque";
    EXPECT_EQ(picture.at(9 + 138, 50), corvane.at(9 + 138, 50));
    EXPECT_EQ(picture.at(0, 199), kGrey) << "Corvane's corner over the grey half shows the panel";
    EXPECT_EQ(picture.alpha_at(0, 199), 255);
    EXPECT_EQ(picture.alpha_at(5, 5), 0);

    // Mirrow reaches past the right edge: what lies inside is drawn.
    EXPECT_FALSE(picture.at(319, 190) == kGrey) << "Mirrow's lens at the window's edge";
    EXPECT_EQ(picture.alpha_at(319, 190), 255);
    PixPoint at{};
    EXPECT_EQ(panel.gauge_at(319, 190, at), &panel.gauges()[1]);
    // Column 330 would be column 40 of Mirrow, but the window ends at 319, so the lookup finds no
    // gauge.
    EXPECT_EQ(panel.gauge_at(330, 190, at), nullptr) << "a gauge's part outside the window is not there";

    // move answers with an error text, and an empty one means it succeeded.
    ASSERT_EQ(panel.move(1, 300, 170, 60, std::nullopt), "");
    panel.compose();
    EXPECT_EQ(panel.size().x, 320) << "a move does not resize the window";
    // The composed picture must match a complete render in colour and alpha, so traces left at the
    // gauge's old place would show up as a difference.
    const render::Canvas whole = panel.render();
    EXPECT_EQ(panel.picture().pixels, whole.pixels);
    EXPECT_EQ(panel.picture().alpha, whole.alpha);
}

// ---------------------------------------------------------------------------
// The example panel's background.

std::vector<uint8_t> read_bytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an error, so callers have to check
    // for that.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ExamplePanel, BackgroundIsArtgensAndTheGaugesSitOnItsPanel) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Halvex", "Tessaly", "Mirrow", "Zendor"}));
    const std::string folder = std::string(SOURCE_DIR) + "/examples/panel";
    const std::vector<uint8_t> committed = read_bytes(folder + "/panel.bmp");
    // Without this check two missing files would compare as equal below.
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(committed == read_bytes(std::string(ART_DIR) + "/examples/panel/panel.bmp"))
        << "examples/panel/panel.bmp is not what tools/artgen draws: copy " << ART_DIR
        << "/examples/panel/panel.bmp there";

    panel::PanelConfig config;
    std::string error;
    ASSERT_TRUE(panel::read_panel_config(folder + "/panel.cfg", config, error)) << error;
    render::Canvas background;
    ASSERT_TRUE(panel::read_background(config, config.windows[0], background, error)) << error;
    ASSERT_EQ(background.width, example_panel::kSize.width);
    ASSERT_EQ(background.height, example_panel::kSize.height);
    render::Bitmap bitmap;
    // The default depth is used on purpose here: read_background would also take a 24-bit file,
    // while this call accepts 8 bits only.
    ASSERT_TRUE(render::decode_bmp_file(committed, bitmap, error)) << "an 8-bit bitmap, as the simulator's: " << error;

    // The windshield is see-through from the roof to the glareshield, and
    // nothing below the glareshield's edge is.
    int see_through = 0, below = 0;
    for (int y = 0; y < background.height; ++y)
        for (int x = 0; x < background.width; ++x)
            if (background.alpha_at(x, y) == 0) {
                ++see_through;
                // The row kWindshieldBottom itself still counts as windshield; only rows after it
                // are held against the panel.
                if (y > example_panel::kWindshieldBottom) ++below;
            }
    // A lower bound, not an exact count, so small changes to the drawing pass; the two points
    // checked below make sure the opening is where it should be.
    EXPECT_GT(see_through, 40000) << "the windshield";
    EXPECT_EQ(below, 0) << "see-through pixels below the windshield";
    EXPECT_EQ(background.alpha_at(150, 60), 0);
    EXPECT_EQ(background.alpha_at(450, 60), 0);

    // Every gauge lies inside the window, on the panel below the glareshield.
    panel::Panel panel(GAUGE_DIR);
    panel.load(config, config.windows[0], background);
    panel.start();
    ASSERT_TRUE(panel.report().empty()) << panel.report().front();
    // Each gauge must keep 16 pixels clear of the window's left, right and bottom edges and of the
    // panel's top, so a changed placement or gauge size that breaks the margin fails with the
    // module's name.
    for (const panel::PanelGauge& g : panel.gauges()) {
        const render::Rect area = g.area();
        EXPECT_GE(area.y0, example_panel::kPanelTop + 16) << g.placement.module;
        EXPECT_GE(area.x0, 16) << g.placement.module;
        EXPECT_LE(area.x1, background.width - 16) << g.placement.module;
        EXPECT_LE(area.y1, background.height - 16) << g.placement.module;
    }
}

}  // namespace
}  // namespace gh
