// The generated artwork held to the instruments' geometry: every bitmap in
// the stored form the host reads, the dials' marks and colours where they
// belong, pure black exactly where a lamp or needle must leave the picture
// beneath visible, the "STOP" chime's layout and sound, and a generator that
// gives the same bytes on every run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gauges/corvane/geometry.h"
#include "gauges/halvex/geometry.h"
#include "gauges/mirrow/geometry.h"
#include "gauges/tessaly/geometry.h"
#include "gauges/zendor/geometry.h"
#include "host/render/bitmap.h"

namespace {

using gh::render::Bitmap;
using gh::render::Rgb;

constexpr Rgb black{0, 0, 0};

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers take
// emptiness as the failure.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string art_file(const std::string& name) { return std::string(ART_DIR) + "/" + name; }

// Loads ART_DIR/<name>; on failure `error` says why.
bool load(const std::string& name, Bitmap& out, std::string& error) {
    const std::vector<uint8_t> bytes = read_file(art_file(name));
    // The comma operator stores the message first and then makes false the returned value.
    if (bytes.empty()) return error = "cannot read " + art_file(name), false;
    return gh::render::decode_bmp_file(bytes, out, error);
}

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The pixel under the point `radius` from pixel (cx, cy)'s centre at
// `degrees` clockwise from straight up.
Rgb on_dial(const Bitmap& b, int cx, int cy, double radius, double degrees) {
    // Degrees run clockwise from the top, so x takes the sine and y the cosine, subtracted because
    // rows count downwards. Radius 100 at 90 degrees lands on (cx + 100, cy).
    const double a = degrees * std::numbers::pi / 180;
    // The 0.5 starts from the middle of the centre pixel. Floor then picks the pixel that contains
    // the point, where a plain cast would round negative values the wrong way.
    const int x = static_cast<int>(std::floor(cx + 0.5 + radius * std::sin(a)));
    const int y = static_cast<int>(std::floor(cy + 0.5 - radius * std::cos(a)));
    return b.at(x, y);
}

// Each channel is judged alone and the tolerance is inclusive: within 60 of cream (221, 217, 200)
// means red at least 161, green at least 157 and blue at least 140.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The largest channel, not a perceived brightness, so pure blue counts as bright as white.
// Thresholds on it ask whether any channel is lit.
int brightest(Rgb c) { return std::max({c.r, c.g, c.b}); }

// Declares `bitmap` in the caller's scope but keeps the error text in an inner block, so one test
// can load several images. ASSERT_TRUE returns from the enclosing function, so this works only
// where that function returns void, as a test body does.
#define LOAD_OR_FAIL(name, bitmap)                                      \
    Bitmap bitmap;                                                      \
    {                                                                   \
        std::string load_error;                                         \
        ASSERT_TRUE(load(name, bitmap, load_error)) << name << ": " << load_error; \
    }

// ---------------------------------------------------------------------------
// The stored form of every bitmap.

TEST(ArtworkFormat, EveryBitmapIsAnEightBitBottomUpDibWithAFullPalette) {
    struct Case {
        const char* file;
        geometry::Size size;
    };
    // Each image is paired with the size its gauge's geometry gives, so changing a size constant
    // without redrawing the picture fails here.
    const Case cases[] = {
        {"corvane/200.bmp",   corvane::kDialSize},  {"corvane/300.bmp",   corvane::kNeedleSize},
        {"halvex/4096.bmp",   halvex::kLampSize},   {"halvex/8192.bmp",   halvex::kLampSize},
        {"halvex/8195.bmp",   halvex::kLampSize},
        {"tessaly/4096.bmp",  tessaly::kFaceSize},  {"tessaly/8192.bmp",  tessaly::kFaceSize},
        {"tessaly/8195.bmp",  tessaly::kFaceSize},  {"tessaly/8198.bmp",  tessaly::kFaceSize},
        {"tessaly/12288.bmp", tessaly::kFaceSize},  {"tessaly/12291.bmp", tessaly::kFaceSize},
        {"tessaly/12294.bmp", tessaly::kFaceSize},
        {"mirrow/4096.bmp",   mirrow::kLampSize},   {"mirrow/8192.bmp",   mirrow::kLampSize},
        {"zendor/4096.bmp",   zendor::kDialSize},   {"zendor/8192.bmp",   zendor::kNeedleSize},
        {"zendor/12288.bmp",  zendor::kNeedleSize},
    };
    // SCOPED_TRACE adds the file name to failures inside the loop, since most of the messages
    // below do not carry it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int width = c.size.width, height = c.size.height;
        const std::vector<uint8_t> bytes = read_file(art_file(c.file));
        Bitmap b;
        std::string error;
        ASSERT_TRUE(gh::render::decode_bmp_file(bytes, b, error)) << "decode_bmp_file: " << error;
        EXPECT_EQ(b.width, width);
        EXPECT_EQ(b.height, height);
        EXPECT_EQ(b.header_size, 40u);
        EXPECT_EQ(b.bit_count, 8);
        EXPECT_EQ(b.compression, 0u);
        EXPECT_EQ(b.colors_used, 0u) << "the palette is written in full";
        EXPECT_TRUE(b.bottom_up);
        // Stored rows are padded to a multiple of four bytes: a width of 165 gives a stride of
        // 168, a width of 160 stays 160.
        const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
        // File header, info header and 256 palette entries of four bytes: 14 + 40 + 1024 = 1078.
        const size_t pixels_at = 14 + 40 + 256 * 4;
        // This has to be an ASSERT, because the header, palette and padding checks below index
        // into `bytes` without testing its length.
        ASSERT_EQ(bytes.size(), pixels_at + stride * height) << "file size";
        // Header fields are little-endian. Only the top byte needs the cast: shifted by 24 as a
        // signed int, a value of 128 or more would not fit.
        auto u32 = [&](size_t at) {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
        };
        EXPECT_EQ(u32(2), bytes.size()) << "bfSize";
        EXPECT_EQ(u32(10), pixels_at) << "bfOffBits";
        // Offsets written as 14 + n are n bytes into the info header, which follows the 14-byte
        // file header.
        EXPECT_EQ(u32(14 + 20), stride * height) << "biSizeImage";
        EXPECT_NE(u32(14 + 24), 0u) << "biXPelsPerMeter";
        EXPECT_EQ(u32(14 + 24), u32(14 + 28)) << "biYPelsPerMeter";
        // The palette starts at 54 and the fourth byte of each entry is the reserved one. For
        // entry 255 that is byte 1077, the last before the pixels.
        for (size_t i = 0; i < 256; ++i) EXPECT_EQ(bytes[54 + 4 * i + 3], 0) << "reserved byte of palette entry " << i;
        // The inner loop does nothing when the width is already a multiple of four. The rows are
        // taken as stored, which makes no difference here because every row is checked.
        for (int y = 0; y < height; ++y)
            for (size_t pad = width; pad < stride; ++pad)
                EXPECT_EQ(bytes[pixels_at + y * stride + pad], 0) << "row " << y << " padding";
    }
}

TEST(ArtworkFormat, ImagesThatMustHideNothingHaveNoPureBlack) {
    // Backgrounds drawn under lamps, and the lit faces inside their borders.
    struct Case {
        const char* file;
        geometry::Box region;
    };
    // A box over the entire image, for pictures in which not even the edge may be pure black.
    auto whole = [](geometry::Size s) { return geometry::Box{0, 0, s.width, s.height}; };
    const Case cases[] = {
        {"halvex/4096.bmp",  whole(halvex::kLampSize)},
        {"halvex/8195.bmp",  halvex::kLampFace},
        {"tessaly/4096.bmp", whole(tessaly::kFaceSize)},
        {"mirrow/4096.bmp",  whole(mirrow::kLampSize)},
    };
    for (const Case& c : cases) {
        LOAD_OR_FAIL(c.file, b);
        // Counts every black pixel, while the test in the loop reports only the first three, so a
        // badly wrong image does not flood the log. The increment sits behind &&, so other pixels
        // do not count.
        int found = 0;
        // The box's right() and bottom() name the last column and row inside it, hence the
        // inclusive loops here and in the other tests.
        for (int y = c.region.y; y <= c.region.bottom(); ++y)
            for (int x = c.region.x; x <= c.region.right(); ++x)
                if (b.at(x, y).is_black() && found++ < 3) ADD_FAILURE() << c.file << ": pure black at " << x << "," << y;
        EXPECT_EQ(found, 0) << c.file << ": pure black pixels";
    }
}

TEST(ArtworkFormat, AllBlackImagesAreBlackInEveryPixel) {
    // These images must draw nothing at all, so one pixel of any other colour fails the test.
    for (const char* file : {"halvex/8192.bmp", "tessaly/12288.bmp", "tessaly/12291.bmp", "tessaly/12294.bmp"}) {
        LOAD_OR_FAIL(file, b);
        int lit = 0;
        for (const Rgb& p : b.pixels) lit += !p.is_black();
        EXPECT_EQ(lit, 0) << file << ": pixels that are not pure black";
    }
}

// ---------------------------------------------------------------------------
// Corvane: the fuel flow dial and its needle.

constexpr int corvane_centre = corvane::kDialCentre.x;
// Lets one number serve as both x and y of the centre in the calls below. A dial centred off the
// diagonal would need two.
static_assert(corvane::kDialCentre.x == corvane::kDialCentre.y);
// Dark, but not pure black, so the face counts as opaque wherever is_black() is asked.
constexpr Rgb corvane_face{8, 8, 8};
constexpr Rgb cream{221, 217, 200};
constexpr Rgb arc_blue{50, 96, 144};
constexpr Rgb bar_violet{145, 126, 148};

// The scale changes pace at 6000: 0.040 degrees per pph below it and 0.016 above. Both parts give
// 240 degrees there, 500 falls at 20 degrees, and 12000 at 240 + 6000 * 0.016 = 336.
double fuel_degrees(int pph) { return pph <= 6000 ? pph * 0.040 : 240 + (pph - 6000) * 0.016; }

// A scale mark and the radius at which it begins; the tests take radius 136 as the outer end for
// all of them.
struct FuelMark {
    int pph;
    double inner;
};

// Every scale mark but 500, whose place the violet bar takes.
std::vector<FuelMark> fuel_marks() {
    std::vector<FuelMark> marks;
    // Marks below 6000 have three lengths, the longest starting nearest the centre: 3000 begins at
    // 113, 1500 at 117 and 1600 at 121.
    for (int pph = 0; pph <= 6000; pph += 100)
        if (pph != 500) marks.push_back({pph, pph % 1000 == 0 ? 113.0 : pph % 500 == 0 ? 117.0 : 121.0});
    // Above 6000 only whole thousands are marked. With the 60 marks of the first loop this makes
    // 66.
    for (int pph = 7000; pph <= 12000; pph += 1000) marks.push_back({pph, 118.0});
    return marks;
}

TEST(CorvaneDial, EveryScaleMarkIsCreamFromItsInnerEndToTheRim) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    for (const FuelMark& m : fuel_marks()) {
        const double degrees = fuel_degrees(m.pph);
        bool inner_half = false, outer_half = false;
        // Walks outwards in half-pixel steps and notes in which half exact cream turned up. One
        // hit per half is enough, so blended pixels along a slanted mark do no harm. For a mark
        // starting at 113 the halves meet at 124.5.
        for (double r = m.inner + 1; r <= 136; r += 0.5) {
            if (on_dial(dial, corvane_centre, corvane_centre, r, degrees) != cream) continue;
            (r < (m.inner + 136) / 2 ? inner_half : outer_half) = true;
        }
        EXPECT_TRUE(inner_half && outer_half)
            << "mark " << m.pph << " pph at " << degrees << " degrees: cream in inner half " << inner_half
            << ", outer half " << outer_half << "; at r 130 found "
            << str(on_dial(dial, corvane_centre, corvane_centre, 130, degrees));
        // The inner end may be blended, so it gets a tolerance, while 2.5 pixels inside the start
        // the plain face must show. For a start at 113 the two samples lie at 114 and 110.5.
        const Rgb end = on_dial(dial, corvane_centre, corvane_centre, m.inner + 1, degrees);
        const Rgb beyond = on_dial(dial, corvane_centre, corvane_centre, m.inner - 2.5, degrees);
        EXPECT_TRUE(near(end, cream, 60)) << "mark " << m.pph << " pph at r " << m.inner + 1 << ": " << str(end);
        EXPECT_EQ(beyond, corvane_face) << "mark " << m.pph << " pph reaches r " << m.inner - 2.5 << ": " << str(beyond);
    }
}

TEST(CorvaneDial, FaceIsNearBlackBetweenMarks) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    // Angles at which no mark is expected. Below 6000 they are midway between neighbouring marks,
    // 2 degrees from each.
    std::vector<double> gaps;
    for (int pph = 50; pph < 6000; pph += 100)
        if (pph != 450 && pph != 550) gaps.push_back(fuel_degrees(pph));  // the violet bar's sides
    // From 6000 up the marks are 16 degrees apart, so 6500, at 248 degrees, has 8 degrees free on
    // either side.
    for (int pph = 6500; pph < 12000; pph += 1000) gaps.push_back(fuel_degrees(pph));
    for (double degrees = 340; degrees < 360; degrees += 4) gaps.push_back(degrees);  // beyond 12000
    for (double degrees : gaps)
        for (double r : {119.0, 124.0}) {
            // Both radii lie beyond the start of the longer marks, so a mark at a wrong angle can
            // show up here, and short of the blue arc, which is sampled from radius 129.
            const Rgb p = on_dial(dial, corvane_centre, corvane_centre, r, degrees);
            EXPECT_EQ(p, corvane_face) << "between marks at " << degrees << " degrees, r " << r << ": " << str(p);
        }
}

TEST(CorvaneDial, BlueArcRunsFrom23To336DegreesBetweenTheMarks) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    std::vector<double> gaps;
    // Starts at 650 pph, or 26 degrees, the first midpoint after the arc begins, and ends with
    // 11500 at 328 degrees.
    for (int pph = 650; pph < 6000; pph += 100) gaps.push_back(fuel_degrees(pph));
    for (int pph = 6500; pph < 12000; pph += 1000) gaps.push_back(fuel_degrees(pph));
    for (double degrees : gaps)
        for (double r = 129; r <= 135; r += 1) {
            const Rgb p = on_dial(dial, corvane_centre, corvane_centre, r, degrees);
            EXPECT_EQ(p, arc_blue) << "arc at " << degrees << " degrees, r " << r << ": " << str(p);
        }
    // Its ends: just past the violet bar, and under the 12000 mark.
    int bluish = 0;
    // At 23.3 degrees only a narrow strip lies between the violet bar and the 600 mark at 24, so
    // blended pixels are likely and exact equality would be too strict.
    for (double r = 129; r <= 135; r += 1) {
        const Rgb p = on_dial(dial, corvane_centre, corvane_centre, r, 23.3);
        // The margin separates the arc from its neighbours: blue exceeds red by 94 in the arc
        // colour, by 3 in the violet and by 0 on the face, and cream has more red than blue.
        bluish += p.b > p.r + 40;
    }
    // Seven radii are sampled, so more than half of them must look blue.
    EXPECT_GE(bluish, 4) << "arc between 23 degrees and the 600 mark";
    // 337.5 is just past the arc's end at 336. The angles 10 and 14 lie before its start, midway
    // between the marks for 200, 300 and 400 pph.
    for (double degrees : {337.5, 340.0, 350.0, 10.0, 14.0}) {
        const Rgb p = on_dial(dial, corvane_centre, corvane_centre, 132, degrees);
        EXPECT_EQ(p, corvane_face) << "no arc at " << degrees << " degrees: " << str(p);
    }
}

TEST(CorvaneDial, VioletBarTakesThePlaceOfThe500Mark) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    // Three angles across the bar and every second radius along it, all in exact violet, so the
    // bar must be solid and not just an outline.
    for (double degrees : {18.5, 19.75, 21.0})
        for (double r = 108; r <= 134; r += 2) {
            const Rgb p = on_dial(dial, corvane_centre, corvane_centre, r, degrees);
            EXPECT_EQ(p, bar_violet) << "bar at " << degrees << " degrees, r " << r << ": " << str(p);
        }
    // Together with the samples above, this puts the bar's inner end between radius 103 and 108
    // and its outer end between 134 and 138.5.
    for (double r : {103.0, 138.5}) {
        const Rgb p = on_dial(dial, corvane_centre, corvane_centre, r, 19.75);
        EXPECT_NE(p, bar_violet) << "bar reaches r " << r;
    }
}

TEST(CorvaneDial, DiscOfRadius137IsOpaqueAndEverythingOutsideIsPureBlack) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    int outside_lit = 0, inside_black = 0;
    for (int y = 0; y < dial.height; ++y)
        for (int x = 0; x < dial.width; ++x) {
            // The distance between pixel centres; the half-pixel offsets of both points cancel
            // out.
            const double d = std::hypot(x - corvane_centre, y - corvane_centre);
            // Pixels within one of the face radius are not judged, because the rim may fall either
            // way there. For a radius of 137 that leaves out the ring from 136 to 138.
            if (d > corvane::kFaceRadius + 1 && !dial.at(x, y).is_black()) ++outside_lit;
            if (d < corvane::kFaceRadius - 1 && dial.at(x, y).is_black()) ++inside_black;
        }
    EXPECT_EQ(outside_lit, 0) << "pixels beyond r " << corvane::kFaceRadius + 1 << " that are not pure black";
    EXPECT_EQ(inside_black, 0) << "pure black pixels on the face";
}

TEST(CorvaneDial, NumeralsAndLegendsAreInked) {
    LOAD_OR_FAIL("corvane/200.bmp", dial);
    struct Case {
        const char* label;
        int x, y;  // the middle of the text
        int half_width, half_height;
    };
    std::vector<Case> cases;
    // Paired by index with at_pph below, so both lists must stay in step.
    static const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "8", "10", "12"};
    const int at_pph[] = {0, 1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 12000};
    for (size_t i = 0; i < std::size(at_pph); ++i) {
        const double a = fuel_degrees(at_pph[i]) * std::numbers::pi / 180;
        // Numerals are looked for at radius 100, on the same angle as their mark. 3000 lies at 120
        // degrees, so its window sits about 86 pixels right of the centre and 50 below it.
        cases.push_back({names[i], static_cast<int>(corvane_centre + 100 * std::sin(a)),
                         static_cast<int>(corvane_centre - 100 * std::cos(a)), 8, 8});
    }
    cases.push_back({"FUEL FLOW", corvane_centre, corvane_centre - 40, 40, 6});
    cases.push_back({"PPH X 1000", corvane_centre, corvane_centre + 44, 40, 6});
    for (const Case& c : cases) {
        // A numeral's window of 17 by 17 pixels reaches only about 111 from the centre, short of
        // the 113 where the longest marks begin, so a mark cannot pass for ink.
        int inked = 0;
        for (int y = c.y - c.half_height; y <= c.y + c.half_height; ++y)
            for (int x = c.x - c.half_width; x <= c.x + c.half_width; ++x) inked += dial.at(x, y) == cream;
        EXPECT_GE(inked, 8) << c.label << " near " << c.x << "," << c.y << ": cream pixels";
    }
    // The 7000, 9000 and 11000 marks carry no numeral.
    for (int pph : {7000, 9000, 11000}) {
        // These marks start at radius 118, outside the sampled 90 to 110. The face has brightness
        // 8, so anything above 40 is ink, even a faint blended edge.
        int inked = 0;
        for (double r = 90; r <= 110; r += 1) inked += brightest(on_dial(dial, corvane_centre, corvane_centre, r, fuel_degrees(pph))) > 40;
        EXPECT_EQ(inked, 0) << "numeral ink inside the " << pph << " mark";
    }
}

TEST(CorvaneNeedle, ShaftRunsAlongRow7FromColumn1ToTheTipAt164) {
    LOAD_OR_FAIL("corvane/300.bmp", needle);
    // The shaft lies on the pivot's row, and its tip is the last column of the image.
    const int row = corvane::kNeedlePivot.y, tip = corvane::kNeedleSize.width - 1;
    const int bottom = corvane::kNeedleSize.height - 1;
    // Set by a single matching pixel: the shaft may be shaded, as long as it stays grey and has
    // this exact tone somewhere.
    bool exact_grey = false;
    for (int x = 1; x <= tip; ++x) {
        const Rgb p = needle.at(x, row);
        EXPECT_FALSE(p.is_black()) << "row " << row << " column " << x << " is pure black";
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << "row " << row << " column " << x << " is not grey: " << str(p);
        exact_grey |= p == Rgb{206, 206, 206};
    }
    EXPECT_TRUE(exact_grey) << "no light grey (206, 206, 206) on the shaft";
    // Column 0 must be black over the full height, which is why the shaft loop starts at column 1.
    for (int y = 0; y < needle.height; ++y) EXPECT_TRUE(needle.at(0, y).is_black()) << "column 0 row " << y;
    struct Case {
        int x, y;
    };
    // The four corners, then the taper: at the tip the shaft is one row high, and four columns
    // before it at most three. At column 100 the image's first and last rows must be empty.
    for (Case c : {Case{0, 0}, Case{tip, 0}, Case{0, bottom}, Case{tip, bottom}, Case{tip, row - 1},
                   Case{tip, row + 1}, Case{tip - 4, row - 2}, Case{tip - 4, row + 2}, Case{100, 0},
                   Case{100, bottom}})
        EXPECT_TRUE(needle.at(c.x, c.y).is_black()) << c.x << "," << c.y << " around the shaft: " << str(needle.at(c.x, c.y));
}

// ---------------------------------------------------------------------------
// Halvex: the lit lamp covers exactly the face inside the bezel.

TEST(HalvexLamp, LitFaceFillsX5To144AndY5To42InsideABlackBorder) {
    LOAD_OR_FAIL("halvex/8195.bmp", lit);
    const geometry::Box& box = halvex::kLampFace;
    int wrong = 0;
    for (int y = 0; y < lit.height; ++y)
        for (int x = 0; x < lit.width; ++x) {
            // True for pixels within the box, its last column and row included.
            const bool face = x >= box.x && x <= box.right() && y >= box.y && y <= box.bottom();
            // Being on the face and being pure black must never agree: both true is a hole in the
            // face, both false is paint on the border. Only the first five are reported, but all
            // are counted.
            if (face == lit.at(x, y).is_black() && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << (face ? " is black inside the face" : " is not black in the border")
                              << ": " << str(lit.at(x, y));
        }
    EXPECT_EQ(wrong, 0);
}

TEST(HalvexLamp, BothFacesCarryDarkLettersOnALighterFace) {
    for (const char* file : {"halvex/4096.bmp", "halvex/8195.bmp"}) {
        LOAD_OR_FAIL(file, lamp);
        int letters = 0;
        // A window of 51 by 25 pixels in the middle, 1275 in all, of which at least 200 must be
        // nearly black to count as lettering.
        for (int y = 12; y <= 36; ++y)
            for (int x = 50; x <= 100; ++x) letters += brightest(lamp.at(x, y)) < 24;
        // A point well to the left of the lettering window, taken as the plain face colour.
        const Rgb face = lamp.at(12, 24);
        EXPECT_GE(letters, 200) << file << ": near-black letter pixels in the middle";
        EXPECT_GT(brightest(face), 90) << file << ": face colour " << str(face);
        // Yellow has much red and little blue, so the margin between the two tells it from grey or
        // white.
        EXPECT_GT(face.r, face.b + 40) << file << ": face is not yellow: " << str(face);
    }
}

// ---------------------------------------------------------------------------
// Tessaly: one glow of 180 pixels per lit image, the same shape each time.

TEST(TessalyLamps, EachGlowIs180PixelsOfItsColourInsideItsBox) {
    struct Case {
        const char* file;
        Rgb colour;
        geometry::Box box;
    };
    const Case cases[] = {
        {"tessaly/8192.bmp", {0, 0, 255},     tessaly::kOuterGlow},
        {"tessaly/8195.bmp", {255, 131, 0},   tessaly::kMiddleGlow},
        {"tessaly/8198.bmp", {230, 230, 230}, tessaly::kInnerGlow},
    };
    // The shape of the first image's glow, against which the later ones are held.
    std::set<std::pair<int, int>> first_shape;
    for (const Case& c : cases) {
        LOAD_OR_FAIL(c.file, glow);
        std::set<std::pair<int, int>> shape;
        int stray = 0;
        for (int y = 0; y < glow.height; ++y)
            for (int x = 0; x < glow.width; ++x) {
                const Rgb p = glow.at(x, y);
                if (p.is_black()) continue;
                // A pixel passes only with the exact colour and inside the box. A blended edge
                // pixel therefore counts as stray: the glow must have hard edges.
                const bool inside = x >= c.box.x && x <= c.box.right() && y >= c.box.y && y <= c.box.bottom();
                if (p == c.colour && inside) {
                    // Stored relative to the box's corner, so glows at different places in the
                    // image can be compared directly.
                    shape.insert({x - c.box.x, y - c.box.y});
                } else if (stray++ < 3) {
                    ADD_FAILURE() << c.file << ": stray pixel " << str(p) << " at " << x << "," << y;
                }
            }
        EXPECT_EQ(stray, 0) << c.file;
        EXPECT_EQ(shape.size(), 180u) << c.file << ": glow pixels";
        // The first lamp is compared with itself, which always holds. If its glow were empty, the
        // count of 180 above would already have failed.
        if (first_shape.empty()) first_shape = shape;
        EXPECT_EQ(shape, first_shape) << c.file << ": glow shape differs from the first lamp's";
    }
}

TEST(TessalyFace, EachLensIsCentredUnderItsGlow) {
    LOAD_OR_FAIL("tessaly/4096.bmp", face);
    struct Case {
        const char* lens;
        geometry::Box glow;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*tint)(Rgb);
    };
    // Hues are told apart by differences between channels and not by exact colours, so shading on
    // the lens does not matter: white has red and blue close together, amber falls from red
    // through green to blue, and blue has clearly more blue than red.
    const Case cases[] = {
        {"white", tessaly::kInnerGlow,  [](Rgb p) { return std::abs(p.r - p.b) < 24; }},
        {"amber", tessaly::kMiddleGlow, [](Rgb p) { return p.r > p.g + 30 && p.g > p.b; }},
        {"blue",  tessaly::kOuterGlow,  [](Rgb p) { return p.b > p.r + 30; }},
    };
    for (const Case& c : cases) {
        // The middle of its glow box.
        const int x = c.glow.x + c.glow.width / 2, y = c.glow.y + c.glow.height / 2;
        const Rgb p = face.at(x, y);
        EXPECT_TRUE(c.tint(p)) << c.lens << " lens at " << x << "," << y << ": " << str(p);
    }
}

// ---------------------------------------------------------------------------
// Mirrow: the lit lens is the disc filling x 15 to 134 and y 15 to 134.

TEST(MirrowLamp, LitLensIsExactlyTheDiscFrom15To134) {
    LOAD_OR_FAIL("mirrow/8192.bmp", lit);
    const geometry::Box& lens = mirrow::kLens;
    // Centre and radius are in pixel-edge coordinates. A lens from 15 to 134 is 120 wide, so its
    // centre is at 75.0 and its radius is 60.
    const double cx = lens.x + lens.width / 2.0, cy = lens.y + lens.height / 2.0, radius = lens.width / 2.0;
    // The bounds start inside out, so the first lit pixel sets all four. With no lit pixel they
    // keep these values and the comparisons with the lens box fail.
    int x0 = lit.width, y0 = lit.height, x1 = -1, y1 = -1, holes = 0;
    for (int y = 0; y < lit.height; ++y)
        for (int x = 0; x < lit.width; ++x) {
            // Adding 0.5 measures from the pixel's middle, to match a centre given in edge
            // coordinates.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (lit.at(x, y).is_black()) {
                // A black pixel counts as a hole only up to half a pixel inside the edge, and a
                // lit one may lie up to 0.8 outside it. In between, either is accepted.
                holes += d <= radius - 0.5;
                continue;
            }
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            EXPECT_LE(d, radius + 0.8) << "lit pixel outside the disc at " << x << "," << y;
        }
    EXPECT_EQ(holes, 0) << "pure black pixels inside the lens";
    // The distance checks leave the edge some play; these four fix the disc's outermost columns
    // and rows exactly.
    EXPECT_EQ(x0, lens.x);
    EXPECT_EQ(x1, lens.right());
    EXPECT_EQ(y0, lens.y);
    EXPECT_EQ(y1, lens.bottom());
    const Rgb middle = lit.at(static_cast<int>(cx), static_cast<int>(cy));
    EXPECT_GT(middle.r, 200) << "lit lens is not bright red: " << str(middle);
    EXPECT_LT(middle.g, 160) << "lit lens is not red: " << str(middle);
}

TEST(MirrowLamp, UnlitLensIsDarkRedInsideALighterBezel) {
    LOAD_OR_FAIL("mirrow/4096.bmp", unlit);
    // With the lens centred at 75, the point (90, 90) is about 22 pixels from the middle and so
    // well inside the radius of 60. Row 8 lies above the lens, which begins at row 15.
    const Rgb lens = unlit.at(90, 90), bezel = unlit.at(75, 8);
    EXPECT_GT(lens.r, lens.g + 30) << "unlit lens: " << str(lens);
    // An upper limit well under the 200 that the lit lens must exceed, so the two states stay easy
    // to tell apart.
    EXPECT_LT(lens.r, 160) << "unlit lens looks lit: " << str(lens);
    EXPECT_GT(brightest(bezel), 120) << "chrome bezel at the top: " << str(bezel);
}

// ---------------------------------------------------------------------------
// Zendor: the 450-degree dial and the two needles.

constexpr int zendor_centre = zendor::kDialCentre.x;
// As with the other dial, this allows a single number for both centre coordinates.
static_assert(zendor::kDialCentre.x == zendor::kDialCentre.y);
// Above pure black in every channel, so the face hides what lies beneath it.
constexpr Rgb zendor_face{16, 16, 16};
constexpr Rgb white{255, 255, 255};

TEST(ZendorDial, LongMarksEvery18DegreesAndShortOnesHalfway) {
    LOAD_OR_FAIL("zendor/4096.bmp", dial);
    struct Case {
        const char* kind;
        double first, inner;
    };
    // Each kind has 20 marks round the dial: the long ones at 0, 18 and so on up to 342 degrees,
    // the short ones at 9 up to 351.
    for (const Case& c : {Case{"long", 0, 102}, Case{"short", 9, 111}})
        for (double degrees = c.first; degrees < 360; degrees += 18) {
            int on = 0;
            for (double r = c.inner; r <= 118; r += 1) on += on_dial(dial, zendor_centre, zendor_centre, r, degrees) == white;
            // About half the samples must be pure white: 8 of 17 for a long mark and, with 3.5 cut
            // down to 3, 3 of 8 for a short one.
            EXPECT_GE(on, static_cast<int>((118 - c.inner) / 2)) << c.kind << " mark at " << degrees << " degrees";
        }
    // No short mark reaches in as far as a long one.
    for (double degrees = 9; degrees < 360; degrees += 18) {
        // Radius 104 lies between the long marks' start at 102 and the short marks' at 111, so it
        // shows face unless a short mark is too long.
        const Rgb p = on_dial(dial, zendor_centre, zendor_centre, 104, degrees);
        EXPECT_EQ(p, zendor_face) << "inside the short mark at " << degrees << " degrees: " << str(p);
    }
    // Marks of either kind come every 9 degrees, so these angles are midway between neighbours,
    // about 9 pixels from each at this radius.
    for (double degrees = 4.5; degrees < 360; degrees += 9) {
        const Rgb p = on_dial(dial, zendor_centre, zendor_centre, 114, degrees);
        EXPECT_EQ(p, zendor_face) << "between marks at " << degrees << " degrees: " << str(p);
    }
}

TEST(ZendorDial, FaceOfRadius120OnPureBlack) {
    LOAD_OR_FAIL("zendor/4096.bmp", dial);
    int outside_lit = 0, inside_black = 0;
    for (int y = 0; y < dial.height; ++y)
        for (int x = 0; x < dial.width; ++x) {
            const double d = std::hypot(x - zendor_centre, y - zendor_centre);
            // The same one-pixel allowance on both sides of the rim as for the fuel flow dial.
            if (d > zendor::kFaceRadius + 1 && !dial.at(x, y).is_black()) ++outside_lit;
            if (d < zendor::kFaceRadius - 1 && dial.at(x, y).is_black()) ++inside_black;
        }
    EXPECT_EQ(outside_lit, 0) << "pixels beyond r " << zendor::kFaceRadius + 1 << " that are not pure black";
    EXPECT_EQ(inside_black, 0) << "pure black pixels on the face";
    // The middle of the dial must be bare face, with nothing printed where the needles turn.
    EXPECT_EQ(dial.at(zendor_centre, zendor_centre), zendor_face);
}

TEST(ZendorDial, NumeralsGreenArcAndLegendWhereTheyBelong) {
    LOAD_OR_FAIL("zendor/4096.bmp", dial);
    struct Case {
        const char* label;
        double degrees, radius;  // the middle of the text, from the centre
        int half_width, half_height;
    };
    // At 18 degrees per unit, 20 comes at 360 degrees, the top again, and 25 at 450 degrees, which
    // is the same place as 90. The legend is found like a numeral, straight down at radius 42.
    const Case cases[] = {
        {"20 at the top", 0, 82, 12, 8},
        {"25 at the right", 90, 82, 12, 8},
        {"10 at the bottom", 180, 82, 12, 8},
        {"15 at the left", 270, 82, 12, 8},
        {"legend below the centre", 180, 42, 40, 6},
    };
    for (const Case& c : cases) {
        const double a = c.degrees * std::numbers::pi / 180;
        const int mx = static_cast<int>(zendor_centre + c.radius * std::sin(a));
        const int my = static_cast<int>(zendor_centre - c.radius * std::cos(a));
        int inked = 0;
        for (int y = my - c.half_height; y <= my + c.half_height; ++y)
            for (int x = mx - c.half_width; x <= mx + c.half_width; ++x) inked += brightest(dial.at(x, y)) > 150;
        // Bright pixels are counted without regard to an exact colour; the face, at 16, is far
        // below the threshold of 150.
        EXPECT_GE(inked, 20) << c.label << " near " << mx << "," << my << ": bright pixels";
    }
    // From 22.5 to 85.5 degrees, each angle 4.5 degrees away from the nearest inner mark, so a
    // white mark cannot cover the arc.
    for (double degrees = 22.5; degrees < 90; degrees += 9) {  // between the inner marks
        bool green = false;
        // One exact green sample among the seven radii is enough, since the arc is thin and its
        // edges may be blended.
        for (double r = 56.5; r <= 59.5; r += 0.5) green |= on_dial(dial, zendor_centre, zendor_centre, r, degrees) == Rgb{40, 168, 64};
        EXPECT_TRUE(green) << "green arc at " << degrees << " degrees";
    }
    // With the loop above, this places the arc's start between 9 and 22.5 degrees and its end
    // between 85.5 and 99. The tolerance of 40 also rejects a slightly blended green.
    for (double degrees : {0.0, 9.0, 99.0, 180.0, 270.0}) {
        const Rgb p = on_dial(dial, zendor_centre, zendor_centre, 58, degrees);
        EXPECT_FALSE(near(p, Rgb{40, 168, 64}, 40)) << "green arc reaches " << degrees << " degrees: " << str(p);
    }
    for (int value = 1; value <= 5; ++value) {
        int on = 0;
        // Inner marks stand at 18 degrees per unit, from 18 for 1 to 90 for 5. The arc's green
        // peaks at 168, so with a threshold of 200 it cannot be counted as a mark.
        for (double r = 49; r <= 56; r += 1) on += brightest(on_dial(dial, zendor_centre, zendor_centre, r, 18.0 * value)) > 200;
        EXPECT_GE(on, 4) << "inner mark " << value;
    }
}

TEST(ZendorNeedles, ShaftCounterweightHubAndLetteredDisc) {
    // A range of columns, both ends included.
    struct Span {
        int first, last;
    };
    struct Case {
        const char* file;
        Span letter_disc;
    };
    // The lettered disc sits at a different distance along each needle; all other checks are the
    // same for both files.
    const Case cases[] = {
        {"zendor/8192.bmp", {65, 83}},
        {"zendor/12288.bmp", {83, 101}},
    };
    for (const Case& c : cases) {
        LOAD_OR_FAIL(c.file, needle);
        const int row = zendor::kNeedlePivot.y;
        // The pivot's row must be opaque from the first column to the tip, so the needle has no
        // gap at the discs.
        for (int x = 0; x <= zendor::kNeedleTip.x; ++x)
            EXPECT_FALSE(needle.at(x, row).is_black()) << c.file << ": row " << row << " column " << x;
        EXPECT_GT(brightest(needle.at(120, row)), 180) << c.file << ": shaft is not light: " << str(needle.at(120, row));
        // Away from the shaft's rows only the three discs show.
        const Span discs[] = {{0, 16}, {33, 49}, c.letter_disc};
        // One flag per column: whether anything is drawn there outside the five rows around the
        // shaft.
        std::vector<bool> lit(needle.width, false);
        for (int y = 0; y < needle.height; ++y) {
            if (y >= row - 2 && y <= row + 2) continue;
            for (int x = 0; x < needle.width; ++x) lit[x] = lit[x] || !needle.at(x, y).is_black();
        }
        for (int x = 0; x < needle.width; ++x) {
            bool in_disc = false;
            // A column must be lit exactly when a disc covers it, so the gaps, such as columns 17
            // to 32, must be empty and every column of a disc filled somewhere.
            for (Span s : discs) in_disc |= x >= s.first && x <= s.last;
            EXPECT_EQ(lit[x], in_disc) << c.file << ": column " << x << (in_disc ? " has no disc" : " has stray pixels");
        }
        // The middles of the first two discs: (0 + 16) / 2 = 8 and (33 + 49) / 2 = 41.
        for (int x : {8, 41}) {
            const Rgb p = needle.at(x, 4);
            EXPECT_TRUE(!p.is_black() && brightest(p) < 110) << c.file << ": dark disc at column " << x << ": " << str(p);
        }
        // Column 74 for the first file and 92 for the second.
        const int middle = (c.letter_disc.first + c.letter_disc.last) / 2;
        int letter = 0, light = 0;
        for (int y = 2; y <= 17; ++y)
            for (int x = middle - 6; x <= middle + 6; ++x) {
                // Pure black is left out because it means nothing is drawn; otherwise empty
                // corners around the disc would count as part of the letter.
                letter += brightest(needle.at(x, y)) < 90 && !needle.at(x, y).is_black();
                light += brightest(needle.at(x, y)) > 200;
            }
        EXPECT_GE(letter, 15) << c.file << ": dark letter pixels on the disc";
        EXPECT_GE(light, 40) << c.file << ": light disc pixels";
    }
}

// ---------------------------------------------------------------------------
// Halvex's "STOP": the exact RIFF layout and a two-tone chime.

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    // The readers do no bounds check, so callers first establish the file's size. The cast keeps
    // the top byte out of the sign bit.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
std::string tag(const std::vector<uint8_t>& d, size_t at) { return std::string(d.begin() + at, d.begin() + at + 4); }

TEST(HalvexChime, ChunkLayoutIsExact) {
    const std::vector<uint8_t> wav = read_file(art_file("halvex/stop.wav"));
    // The 44 bytes before the samples, 13142 samples and a LIST chunk of 8 + 62 bytes add up to
    // 13256. The RIFF size field leaves out the first 8 bytes, hence 13248.
    ASSERT_EQ(wav.size(), 13256u) << "stop.wav size";
    struct Field {
        const char* label;
        size_t at;
        // Selects the reader: 0 compares `text` as a tag, 4 reads 32 bits, and any other value
        // reads 16 bits.
        int width;  // 0: a four-character tag
        uint32_t value;
        const char* text;
    };
    const Field fields[] = {
        {"RIFF tag", 0, 0, 0, "RIFF"},        {"RIFF size", 4, 4, 13248, nullptr},
        {"form", 8, 0, 0, "WAVE"},            {"fmt tag", 12, 0, 0, "fmt "},
        {"fmt size", 16, 4, 16, nullptr},     {"format tag", 20, 2, 1, nullptr},
        {"channels", 22, 2, 1, nullptr},      {"samples per second", 24, 4, 11025, nullptr},
        {"bytes per second", 28, 4, 11025, nullptr}, {"block alignment", 32, 2, 1, nullptr},
        {"bits per sample", 34, 2, 8, nullptr}, {"data tag", 36, 0, 0, "data"},
        {"data size", 40, 4, 13142, nullptr}, {"LIST tag", 44 + 13142, 0, 0, "LIST"},
        {"LIST size", 48 + 13142, 4, 62, nullptr}, {"LIST form", 52 + 13142, 0, 0, "INFO"},
    };
    for (const Field& f : fields) {
        if (f.width == 0)
            EXPECT_EQ(tag(wav, f.at), f.text) << f.label << " at " << f.at;
        else
            EXPECT_EQ(f.width == 4 ? le32(wav, f.at) : le16(wav, f.at), f.value) << f.label << " at " << f.at;
    }
    // The INFO list's subchunks fill the LIST body exactly.
    size_t at = 56 + 13142;
    while (at + 8 <= wav.size()) at += 8 + le32(wav, at + 4) + (le32(wav, at + 4) & 1);
    // The walk starts behind the "INFO" tag at 13198 and adds 8, the body size and a fill byte for
    // odd sizes. It must cover exactly the 62 - 4 = 58 bytes that remain; a size too large would
    // carry `at` past the end.
    EXPECT_EQ(at, wav.size()) << "INFO subchunks end at " << at;
}

// Midpoint crossings per second over samples [from, to): twice the pitch of a tone.
double pitch(const std::vector<uint8_t>& samples, size_t from, size_t to) {
    int crossings = 0;
    // Counts changes of side between neighbouring samples. Starting at from + 1 keeps the earlier
    // sample of each pair inside the range.
    for (size_t i = from + 1; i < to; ++i) crossings += (samples[i - 1] < 128) != (samples[i] < 128);
    // A tone crosses the midpoint twice per cycle, so the count is halved and scaled by the sample
    // rate: 360 crossings in 4500 samples are 180 cycles, or 441 Hz. `to` must be greater than
    // `from`.
    return crossings / 2.0 * 11025 / static_cast<double>(to - from);
}

TEST(HalvexChime, IsTwoCleanTonesNotSilenceOrNoise) {
    const std::vector<uint8_t> wav = read_file(art_file("halvex/stop.wav"));
    ASSERT_EQ(wav.size(), 13256u);
    // Only the samples, without the header before them or the LIST chunk behind them.
    const std::vector<uint8_t> s(wav.begin() + 44, wav.begin() + 44 + 13142);
    double energy = 0;
    int peak = 0;
    // 8-bit samples are unsigned around 128, so the midpoint is taken off before squaring or
    // comparing.
    for (uint8_t v : s) energy += (v - 128.0) * (v - 128.0), peak = std::max(peak, std::abs(v - 128));
    const double rms = std::sqrt(energy / s.size());
    EXPECT_GT(rms, 30) << "RMS about the midpoint";
    EXPECT_GE(peak, 100) << "peak";
    // A peak of 126 keeps all samples between 2 and 254, off both ends of the 8-bit range.
    EXPECT_LE(peak, 126) << "peak: clipped";
    // The chime has to begin and end close to the midpoint, because a sudden step there would be
    // heard as a click.
    for (size_t i : {size_t{0}, size_t{1}, s.size() - 2, s.size() - 1})
        EXPECT_NEAR(s[i], 128, 3) << "sample " << i << " of the chime's ends";
    // Each half holds one steady pitch in the range of a warning chime, and
    // the two differ: noise would cross the midpoint far more often.
    const double first = pitch(s, 1000, 5500), second = pitch(s, 7600, 12100);
    // Each tone is measured over 4500 samples, well clear of the chime's ends and its middle at
    // 6571, so attack, change of tone and fade stay out of the count.
    EXPECT_GT(first, 400) << "first tone";
    EXPECT_LT(first, 1500) << "first tone";
    EXPECT_GT(second, 400) << "second tone";
    EXPECT_LT(second, 1500) << "second tone";
    // The pitches must differ by more than a tenth of the lower one.
    EXPECT_GT(std::abs(first - second), 0.1 * std::min(first, second)) << "tones " << first << " and " << second << " Hz";
    // Two separate stretches of the first tone must agree. Over 2000 samples one crossing is worth
    // about 2.8 Hz, so 20 Hz allows for several miscounted crossings.
    EXPECT_NEAR(pitch(s, 1000, 3000), pitch(s, 3500, 5500), 20) << "first tone is not steady";
}

// ---------------------------------------------------------------------------
// The generator itself: same bytes on every run, clear errors on bad use.

const std::filesystem::path artgen_path = std::filesystem::path(ART_DIR) / ".." / "tools" / "artgen";

// The result of one generator run. The status is the exit code, or -1 if the command could not be
// started or did not exit normally.
struct ArtgenRun {
    int status;
    std::string output;
};

ArtgenRun run(const std::string& arguments) {
    // The command goes through the shell. The program's path is quoted here, but the arguments are
    // passed as they stand, so callers quote their own paths. 2>&1 brings error messages into the
    // captured output.
    const std::string command = "'" + artgen_path.string() + "' " + arguments + " 2>&1";
    ArtgenRun result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    // pclose waits for the command, and it comes after reading to the end, so no output is lost
    // and the writer is not cut off. Lines longer than the buffer arrive in pieces and are joined
    // again.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
    // Paths are kept relative to the root so that lists from different folders can be compared.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root));
    // Directory iteration has no fixed order, so unsorted lists of the same files could differ.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Artgen, TwoRunsWriteIdenticalBytesAndMatchTheBuild) {
    ASSERT_TRUE(std::filesystem::exists(artgen_path)) << artgen_path;
    // mkdtemp replaces the X characters in place, so this must be a writable array, and the path
    // is taken from it only afterwards.
    char pattern[] = "/tmp/artgen_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path temp = pattern;
    for (const char* side : {"first", "second"}) {
        // The output folder does not exist yet; only its parent has been made, so the generator
        // has to create it.
        const ArtgenRun r = run("'" + (temp / side).string() + "'");
        ASSERT_EQ(r.status, 0) << "artgen " << side << ": " << r.output;
    }
    const auto files = files_under(temp / "first");
    auto built = files_under(ART_DIR);
    // Drops a file named "stamp" at the top of the build's artwork folder, which the runs are not
    // expected to write.
    std::erase(built, std::filesystem::path("stamp"));
    // Without this, a generator that wrote nothing would pass the comparison of the two runs.
    EXPECT_FALSE(files.empty()) << "files written";
    EXPECT_EQ(files, built) << "files written, against the build's artwork";
    EXPECT_EQ(files, files_under(temp / "second"));
    // The lists were compared with EXPECT, so this also runs when they differ. A file missing on
    // one side reads as empty and is reported as a difference.
    for (const auto& f : files) {
        const auto a = read_file(temp / "first" / f);
        EXPECT_EQ(a, read_file(temp / "second" / f)) << f << " differs between two runs";
        EXPECT_EQ(a, read_file(std::filesystem::path(ART_DIR) / f)) << f << " differs from the build's artwork";
    }
    std::filesystem::remove_all(temp);
}

TEST(Artgen, BadUseGetsAOneLineErrorAndNonZeroExit) {
    ASSERT_TRUE(std::filesystem::exists(artgen_path)) << artgen_path;
    struct Case {
        const char* label;
        std::string arguments;
        int status;
        const char* says;
    };
    // Wrong arguments give status 2, and a folder that cannot be made gives 1. The last case
    // relies on /proc refusing new directories, which holds even for root.
    const Case cases[] = {
        {"no folder", "", 2, "expected one output folder"},
        {"two folders", "/tmp/a /tmp/b", 2, "expected one output folder"},
        {"unknown option", "--frobnicate", 2, "unknown option"},
        {"unwritable folder", "/proc/artgen", 1, "cannot create"},
    };
    for (const Case& c : cases) {
        const ArtgenRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.label << ": artgen " << c.arguments << " said " << r.output;
        // The message is searched for anywhere in the output, together with the program's name as
        // prefix, so text around it is allowed.
        EXPECT_NE(r.output.find(std::string("artgen: ") + c.says), std::string::npos) << c.label << ": " << r.output;
    }
}

}  // namespace
