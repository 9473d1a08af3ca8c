// The panel host on element records built here: needle directions, drawing
// order and hiding, icon images, traps, variables and mouse rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include "host/services/calibration.h"
#include "host/services/host.h"

namespace gh {
namespace {

// provide() files bitmaps under this handle and open() opens every gauge with it, so a gauge finds
// the images that the same test supplied.
constexpr uint32_t kHandle = 0x5000;  // resource handle of the crafted gauges

// The gauge being driven; its routines reach the host through this table,
// as a module does through its ImportTable.
PanelServices* g_services = nullptr;
// The gauge routines take no context argument, so they find their gauge through these globals.
// open() sets g_header and g_rects, and must therefore run before a routine is called through the
// host.
GaugeHeader* g_header = nullptr;
MouseRect* g_rects = nullptr;
// Reads the list from g_header at each call, so it follows the gauge opened last. The list must
// hold at least one element, since its first entry is taken without a check for the terminating
// null.
ElementHeader* root() { return g_header->element_list[0]; }

// The cast is unchecked: Fn must name the exact signature and calling convention of the entry. The
// table is read at each call, so the routines use the host of the running test.
template <typename Fn>
Fn service(uint32_t entry) { return reinterpret_cast<Fn>(g_services->entry[entry]); }

void GAUGE_API std_query() { service<QueryElementsFn>(QueryElementsEntry)(root()); }
void GAUGE_API std_install(uint32_t handle) {
    // Elements go first because installing them fills in the root's host_data, which the rectangle
    // address below is computed from.
    service<InstallElementsFn>(InstallElementsEntry)(root(), handle);
    // A gauge opened without rectangles is finished here. std_kill makes the same check, so
    // registering and unregistering stay paired.
    if (g_rects == nullptr) return;
    // The cast relies on the header being the first member of StaticImageElement, and on the root
    // record really being one. The result is the address four bytes past the start of the host's
    // block.
    const uint32_t third = reinterpret_cast<StaticImageElement*>(root())->host_data + 4;
    service<InstallMouseRectsFn>(InstallMouseRectsEntry)(g_rects, g_header, third);
    service<RegisterMouseRectsFn>(RegisterMouseRectsEntry)(g_rects, g_header);
}
void GAUGE_API std_initialize() { service<InitializeElementsFn>(InitializeElementsEntry)(root()); }
void GAUGE_API std_update() { service<UpdateElementsFn>(UpdateElementsEntry)(root()); }
void GAUGE_API std_generate(uint32_t phase) { service<GenerateElementsFn>(GenerateElementsEntry)(root(), phase); }
void GAUGE_API std_draw() { service<PlotElementsFn>(PlotElementsEntry)(root()); }
void GAUGE_API std_kill() {
    // Undoes std_install in reverse order: the rectangles are withdrawn while the gauge's elements
    // are still installed.
    if (g_rects) service<UnregisterMouseRectsFn>(UnregisterMouseRectsEntry)(g_rects, g_header);
    service<KillElementsFn>(KillElementsEntry)(root());
}

// The value callback of the crafted icons and needles: the source unchanged.
double GAUGE_API pass_through(ModuleVar* source) { return source->value; }

// Black is more than a background here: a black pixel of a static image is drawn, while a black
// pixel of an icon lets what lies under it show through.
constexpr render::Rgb kGrey{100, 100, 100}, kRed{200, 0, 0}, kGreen{0, 200, 0}, kBlack{0, 0, 0};

// The width is widened to size_t before the multiplication, so the pixel count is not computed in
// int. Pixels lie row by row, which is why tests address one as y * width + x.
render::Bitmap solid(int w, int h, render::Rgb colour) {
    render::Bitmap b;
    b.width = w, b.height = h;
    b.pixels.assign(static_cast<size_t>(w) * h, colour);
    return b;
}

// Fields not set here keep what `{}` gives them; a test adds children and an offset afterwards.
// Element lists hold pointers to the header inside the record, so the caller must keep the
// returned record in a variable that outlives the gauge's use of it.
StaticImageElement static_image(uint32_t id, PixPoint position) {
    StaticImageElement e{};
    e.header.element_type = StaticImage;
    e.header.resource_id = id;
    e.header.position = position;
    return e;
}

// `count` is the number of images the icon can choose from, with image 0 stored under `id` and
// image 1 under id + 3. A null callback pins the icon to image 0, and the token then has no effect
// on the picture.
IconElement icon(uint32_t id, uint32_t count, uint32_t token, ValueCallback callback) {
    IconElement e{};
    e.header.element_type = Icon;
    e.header.resource_id = id;
    e.icon_count = count;
    e.source.token = token;
    e.value_callback = callback;
    return e;
}

// googletest builds a new fixture for each test, so tokens, bitmaps, errors and the call log start
// fresh in the member host. The globals outlive it, which is why SetUp() and open() point them at
// the current objects.
class PanelTest : public testing::Test {
protected:
    void SetUp() override {
        g_services = host.services();
        g_rects = nullptr;
    }

    // A header with the standard routines over `list`.
    services::Gauge& open(ElementHeader** list, MouseRect* rects = nullptr) {
        // Clearing the whole record lets open() be called repeatedly in one test without routines
        // left from the previous gauge. It also means that a test replacing a routine has to do so
        // after open(), or the replacement is overwritten.
        header = GaugeHeader{};
        header.version = kGaugeHeaderVersion;
        header.gauge_name = "crafted";
        header.element_list = list;
        header.query = std_query;
        header.install = std_install;
        header.initialize = std_initialize;
        header.update = std_update;
        header.generate = std_generate;
        header.draw = std_draw;
        header.kill = std_kill;
        g_header = &header;
        g_rects = rects;
        return *host.open_gauge(header, kHandle);
    }

    // Takes the bitmap by value and moves it on, so a caller can pass a temporary or keep its own
    // copy.
    void provide(uint32_t id, render::Bitmap b) { host.provide_bitmap(kHandle, id, std::move(b)); }

    // Joins the host's errors into one line, so a failed assertion shows what the host complained
    // about.
    std::string errors() const {
        std::string text;
        for (const auto& e : host.errors()) text += e + "; ";
        return text;
    }

    services::Host host;
    GaugeHeader header{};
};

TEST(NeedleDirection, FollowsTheTableClockwiseKeepingWholeTurns) {
    // Four points a quarter turn apart, twice round past the top: 0 to 450 degrees.
    const NonlinearityPoint long_dial[] = {
        {.point = {150, 25},  .value = 0},   {.point = {275, 150}, .value = 1},
        {.point = {150, 275}, .value = 2},   {.point = {25, 150},  .value = 3},
        {.point = {150, 25},  .value = 4},   {.point = {275, 150}, .value = 5},
    };
    // A step across straight up: from 350 degrees on clockwise to 10.
    const PixPoint c{0, 0};
    // Directions count clockwise from straight up and y grows downward, so an angle a lies at (r
    // sin a, -r cos a). Rounded to whole pixels, 350 degrees gives (-17, -98) and 10 degrees gives
    // (17, -98).
    const double r = 100, a350 = 350 * M_PI / 180, a10 = 10 * M_PI / 180;
    const NonlinearityPoint across_top[] = {
        {.point = {int(std::lround(r * std::sin(a350))), int(std::lround(-r * std::cos(a350)))}, .value = 0},
        {.point = {int(std::lround(r * std::sin(a10))), int(std::lround(-r * std::cos(a10)))}, .value = 10},
    };
    // An infinity is expected to clamp to the end of the table on its side. A NaN compares false
    // with everything, so it needs a defined result of its own, here 0.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        const NonlinearityPoint* table;
        uint32_t count;
        PixPoint pivot;
        double value;
        double expected;
    };
    // Between two points the direction is interpolated on the unwrapped angle. Value 4.5 lies
    // halfway between 360 and 450 degrees and gives 405, not 45; across the top, the second point
    // counts as 370 rather than 10, so the half-way value gives 360 instead of swinging back
    // through 180. Values outside the table take the direction of the nearer end, and an empty
    // table gives 0.
    const Case cases[] = {
        {"on the first point",        long_dial, 6, {150, 150}, 0.0,  0.0},
        {"between points 1 and 2",    long_dial, 6, {150, 150}, 0.5,  45.0},
        {"on the third point",        long_dial, 6, {150, 150}, 2.0,  180.0},
        {"past the top once",         long_dial, 6, {150, 150}, 4.0,  360.0},
        {"a quarter more",            long_dial, 6, {150, 150}, 4.5,  405.0},
        {"on the last point",         long_dial, 6, {150, 150}, 5.0,  450.0},
        {"above the table",           long_dial, 6, {150, 150}, 9.0,  450.0},
        {"below the table",           long_dial, 6, {150, 150}, -3.0, 0.0},
        {"not a number",              long_dial, 6, {150, 150}, nan,  0.0},
        {"plus infinity",             long_dial, 6, {150, 150}, inf,  450.0},
        {"minus infinity",            long_dial, 6, {150, 150}, -inf, 0.0},
        {"across straight up, start", across_top, 2, c,          0.0,  350.0},
        {"across straight up, half",  across_top, 2, c,          5.0,  360.0},
        {"across straight up, end",   across_top, 2, c,          10.0, 370.0},
        {"single point",              long_dial, 1, {150, 150}, 3.0,  0.0},
        {"empty table",               nullptr,   0, {150, 150}, 3.0,  0.0},
    };
    for (const Case& k : cases) {
        const double got = services::needle_direction(k.table, k.count, k.pivot, k.value);
        // The tolerance absorbs the rounding of points to whole pixels: (-17, -98) really points
        // to about 350.16 degrees, not 350.
        EXPECT_NEAR(got, k.expected, 0.6) << k.label << ": needle_direction(" << k.value << ") returned " << got;
    }
}

// The remembered direction must follow every change of what it depends on,
// the table's points in module memory included, as a fresh computation would.
TEST(NeedleDirection, RememberedDirectionFollowsEveryChangeOfItsInputs) {
    NonlinearityPoint table[] = {
        {.point = {150, 25},  .value = 0}, {.point = {275, 150}, .value = 1},
        {.point = {150, 275}, .value = 2}, {.point = {25, 150},  .value = 3},
    };
    NonlinearityPoint moved[4];
    // The copy is taken before any step runs, so the later rewrites of `table` do not reach
    // `moved`.
    std::copy(std::begin(table), std::end(table), moved);
    // By the time this table is used the pivot is at (140, 150), so raising the point's y from 25
    // to 40 changes its direction from about 4.6 to 5.2 degrees. With the pivot still at x = 150
    // both points would be straight up and a stale result would go unnoticed.
    moved[0].point = {150, 40};
    const NonlinearityPoint* points = table;
    uint32_t count = 4;
    PixPoint pivot{150, 150};
    double value = 0.5;
    struct Step {
        const char* label;
        std::function<void()> change;
    };
    // The steps build on one another, so their order matters. At value 1.5 the fourth point lies
    // beyond the interval in use, and rewriting it should change nothing; at 2.5 the same point is
    // an end of the interval and its rewrite must show. Lowering the first point's value to -2
    // likewise brings -1 from below the table to a third of the way along the first interval.
    const Step steps[] = {
        {"first call",                         [] {}},
        {"nothing changed",                    [] {}},
        {"the value moves",                    [&] { value = 1.5; }},
        {"a point it read is rewritten",       [&] { table[1].point = {250, 150}; }},
        {"a point's value is rewritten",       [&] { table[1].value = 1.2; }},
        {"a point past the ones read",         [&] { table[3].point = {30, 150}; }},
        {"the value moves onto later points",  [&] { value = 2.5; }},
        {"a later point it now reads",         [&] { table[3].point = {25, 160}; }},
        {"the pivot moves",                    [&] { pivot = {140, 150}; }},
        {"the table is shortened",             [&] { count = 2; }},
        {"the table is lengthened again",      [&] { count = 4; }},
        {"another table, first point differs", [&] { points = moved; }},
        {"plus zero",                          [&] { value = 0.0; }},
        {"then minus zero",                    [&] { value = -0.0; }},
        {"below the table",                    [&] { value = -1.0; }},
        {"the first point's value drops",      [&] { moved[0].value = -2.0; }},
        {"no table",                           [&] { points = nullptr, count = 0; }},
    };
    // One cache serves all steps: a new one per step would have nothing remembered that could be
    // stale.
    services::DirectionCache cache;
    for (const Step& step : steps) {
        step.change();
        // The comparison is exact, without the tolerance used above, because a remembered
        // direction must equal the freshly computed one and not merely lie close to it.
        EXPECT_EQ(cache.direction(points, count, pivot, value), services::needle_direction(points, count, pivot, value))
            << step.label;
    }
}

TEST_F(PanelTest, ChildrenDrawFromTheirParentsPositionAndOverIt) {
    provide(1, solid(20, 10, kGrey));
    render::Bitmap child = solid(4, 4, kRed);
    child.pixels[0] = kBlack;  // static images draw black too
    provide(2, child);
    StaticImageElement face = static_image(1, {3, 2});
    StaticImageElement inner = static_image(2, {5, 4});
    // Child lists, like the root list, end with a null pointer.
    ElementHeader* face_children[] = {&inner.header, nullptr};
    face.header.next_list = face_children;
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    host.install(g);
    host.initialize(g);
    host.run_cycle(g);
    ASSERT_FALSE(host.failed()) << errors();
    // The root is 20 by 10 at (3, 2), so the canvas must reach 3 + 20 = 23 across and 2 + 10 = 12
    // down. The strip left of and above the root belongs to the canvas and stays black.
    EXPECT_EQ(g.canvas.width, 23) << "canvas spans the root at its position";
    EXPECT_EQ(g.canvas.height, 12);
    struct Case { const char* label; int x, y; render::Rgb expected; };
    // The child's corner is the root's position plus its own: (3 + 5, 2 + 4) = (8, 6). Being 4 by
    // 4, it ends at (11, 9), so (12, 10) shows the root again.
    const Case cases[] = {
        {"left of the root",         2, 5,  kBlack},
        {"root's first pixel",       3, 2,  kGrey},
        {"child's black pixel",      8, 6,  kBlack},
        {"child, parent-relative",   9, 7,  kRed},
        {"child's last pixel",       11, 9, kRed},
        {"beyond the child",         12, 10, kGrey},
    };
    for (const Case& k : cases) {
        const render::Rgb p = g.canvas.at(k.x, k.y);
        EXPECT_EQ(p, k.expected) << k.label << ": pixel (" << k.x << ", " << k.y << ") is " << int(p.r) << ","
                                 << int(p.g) << "," << int(p.b);
    }
    EXPECT_EQ(face.host_data, reinterpret_cast<uintptr_t>(g.host_block)) << "InstallElements sets host_data";
    EXPECT_EQ(g.host_block[0], services::kHostDataMagic);
}

TEST_F(PanelTest, ChildPositionsCountFromTheParentsFrame) {
    provide(1, solid(30, 30, kGrey));
    provide(2, solid(4, 4, kRed));
    provide(3, solid(9, 3, kGreen));
    // face at (3, 2) -> icon (5, 4) with offset (1, 1) -> needle (6, 6) -> needle (6, 6)
    StaticImageElement face = static_image(1, {3, 2});
    // No callback and token 0: this icon serves as a parent whose offset differs from zero, and
    // its image does not matter here.
    IconElement lamp = icon(2, 1, 0, nullptr);
    lamp.header.position = {5, 4};
    lamp.header.offset = {1, 1};
    NeedleElement first{}, second{};
    for (NeedleElement* n : {&first, &second}) {
        n->header.element_type = Needle;
        n->header.resource_id = 3;
        n->header.position = {6, 6};
        n->header.offset = {1, 1};
    }
    ElementHeader* face_children[] = {&lamp.header, nullptr};
    ElementHeader* lamp_children[] = {&first.header, nullptr};
    ElementHeader* first_children[] = {&second.header, nullptr};
    face.header.next_list = face_children;
    lamp.header.next_list = lamp_children;
    first.header.next_list = first_children;
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    host.install(g);
    ASSERT_FALSE(host.failed()) << errors();
    ASSERT_EQ(g.elements.size(), 4u);
    struct Case { const char* label; int x, y; };
    // An origin is the parent's corner plus the element's position, and a corner is the origin
    // less the offset. The icon's origin is (3 + 5, 2 + 4) = (8, 6) and its corner (7, 5), which
    // puts the first needle at (7 + 6, 5 + 6) = (13, 11). A needle hands its own frame on to its
    // children, so the second one lands on the same point instead of moving on by another step.
    const Case cases[] = {
        {"face at its position",                 3, 2},
        {"icon from the face's corner",          8, 6},
        {"needle from the icon's corner",        13, 11},
        {"needle below a needle shares its frame", 13, 11},
    };
    // Elements are stored parent before child, so the index follows the chain from the face to the
    // last needle. Origins are known after install alone; no cycle is run, and the needles need no
    // table.
    for (size_t i = 0; i < 4; ++i) {
        const PixPoint o = g.elements[i].origin;
        EXPECT_TRUE(o.x == cases[i].x && o.y == cases[i].y)
            << cases[i].label << ": origin (" << o.x << ", " << o.y << ")";
    }
}

TEST_F(PanelTest, HiddenParentLeavesItsChildDrawn) {
    provide(1, solid(6, 6, kGrey));
    render::Bitmap left = solid(6, 6, kBlack), right = solid(6, 6, kBlack);
    // Each image carries one coloured column, red at x = 1 and green at x = 4, on black. The two
    // icons cover the same area, yet each can be recognised by a pixel of its own.
    for (int y = 0; y < 6; ++y) left.pixels[y * 6 + 1] = kRed, right.pixels[y * 6 + 4] = kGreen;
    provide(10, left);
    provide(20, right);
    StaticImageElement face = static_image(1, {0, 0});
    IconElement outer = icon(10, 1, 0, nullptr), inner = icon(20, 1, 0, nullptr);
    ElementHeader* face_children[] = {&outer.header, nullptr};
    ElementHeader* outer_children[] = {&inner.header, nullptr};
    face.header.next_list = face_children;
    outer.header.next_list = outer_children;
    // The other flag bits are set along with ImageHidden, so hiding has to be tested as a single
    // bit and not by comparing the whole field.
    outer.header.image_flags = 0x7 | ImageHidden;
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    host.install(g);
    host.run_cycle(g);
    ASSERT_FALSE(host.failed()) << errors();
    EXPECT_EQ(g.canvas.at(1, 3), kGrey) << "hidden icon was drawn";
    EXPECT_EQ(g.canvas.at(4, 3), kGreen) << "child of the hidden icon was not drawn";
    EXPECT_EQ(g.canvas.at(2, 3), kGrey) << "black of the icon image was drawn";
    // Draws straight after the flag changes, without an update in between, so drawing itself must
    // read the flag from the record. The red column shows although the child is drawn over it,
    // because the child's black pixels are left out.
    outer.header.image_flags &= ~ImageHidden;
    host.draw(g);
    EXPECT_EQ(g.canvas.at(1, 3), kRed) << "icon shown again was not drawn";
}

// Module code may rewrite its element records between any two cycles: each
// cycle's incremental drawing must give what drawing the gauge whole would.
TEST_F(PanelTest, RecordsRewrittenBetweenCyclesDrawAsAFullRedraw) {
    provide(1, solid(12, 12, kGrey));
    provide(30, solid(4, 4, kRed));
    // Image 1 of the icon below: 30 + 3.
    provide(33, solid(4, 4, kGreen));
    StaticImageElement face = static_image(1, {0, 0});
    IconElement lamp = icon(30, 2, 9, pass_through);
    lamp.header.position = {4, 4};
    ElementHeader* face_children[] = {&lamp.header, nullptr};
    face.header.next_list = face_children;
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    host.install(g);
    struct Step {
        const char* label;
        std::function<void()> change;
    };
    // Changes accumulate, and each is followed by one cycle. Token 9 has not been set at first and
    // reads 0, which picks image 0. Offset (2, 1) moves the icon's corner from (4, 4) to (2, 3),
    // so the cycle must also restore the grey pixels it left. The move made while hidden checks
    // that showing the icon again uses the new place and not the one last drawn.
    const Step steps[] = {
        {"first cycle",                 [] {}},
        {"the icon's offset moves",     [&] { lamp.header.offset = {2, 1}; }},
        {"its offset moves back",       [&] { lamp.header.offset = {0, 0}; }},
        {"its value picks image 1",     [&] { host.set_token(9, 1.0); }},
        {"the icon is hidden",          [&] { lamp.header.image_flags |= ImageHidden; }},
        {"its offset moves, hidden",    [&] { lamp.header.offset = {-3, 0}; }},
        {"it is shown there",           [&] { lamp.header.image_flags &= ~ImageHidden; }},
        {"another flag, same look",     [&] { lamp.header.image_flags |= 0x1; }},
        {"the face's offset moves",     [&] { face.header.offset = {1, 2}; }},
        {"the icon becomes an image",   [&] { lamp.header.element_type = StaticImage; }},
        {"and an icon again",           [&] { lamp.header.element_type = Icon; }},
        {"its value picks no image",    [&] { host.set_token(9, 5.0); }},
    };
    for (const Step& step : steps) {
        step.change();
        host.run_cycle(g);
        ASSERT_FALSE(host.failed()) << step.label << ": " << errors();
        // Compares every pixel of the canvas kept up by the cycles with a picture drawn whole from
        // the same records, so leftovers of an earlier position or image show up anywhere on the
        // gauge.
        EXPECT_EQ(g.canvas.pixels, host.full_picture(g).pixels) << step.label;
    }
}

TEST_F(PanelTest, IconImageFollowsItsCallback) {
    provide(1, solid(4, 4, kGrey));
    provide(30, solid(4, 4, kRed));
    provide(33, solid(4, 4, kGreen));
    StaticImageElement face = static_image(1, {0, 0});
    IconElement lamp = icon(30, 2, 9, pass_through);
    IconElement plain = icon(30, 2, 0, nullptr);
    ElementHeader* face_children[] = {&lamp.header, nullptr};
    face.header.next_list = face_children;
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    host.install(g);
    struct Case { const char* label; double value; int index; render::Rgb expected; };
    // The value is rounded to the nearest index, so 0.8 picks image 1. An index outside 0 to 1 is
    // stored as -1 and draws nothing; with two images, value 2 is already outside. That case comes
    // right after the green one, so grey also shows that the old image was erased.
    const Case cases[] = {
        {"-1 draws no image",   -1.0, -1, kGrey},
        {"0 draws image 0",      0.0,  0, kRed},
        {"1 draws id + 3",       1.0,  1, kGreen},
        {"past the last image",  2.0, -1, kGrey},
        {"rounded to nearest",   0.8,  1, kGreen},
    };
    for (const Case& k : cases) {
        host.set_token(9, k.value);
        host.run_cycle(g);
        // Index 0 is the face and index 1 its only child, the icon.
        EXPECT_EQ(g.elements[1].image_index, k.index) << k.label << ": image index after token " << k.value;
        const render::Rgb p = g.canvas.at(2, 2);
        EXPECT_EQ(p, k.expected) << k.label << ": pixel is " << int(p.r) << "," << int(p.g) << "," << int(p.b);
        // The callback returns the source's value as it finds it, so the host has to refresh the
        // source from the token store before calling it.
        EXPECT_EQ(lamp.source.value, k.value) << k.label << ": source was not refreshed from the store";
    }
    ASSERT_FALSE(host.failed()) << errors();

    // Without a callback an icon shows image 0 whatever its source says.
    face_children[0] = &plain.header;
    // The elements are collected at install, so the exchanged child is taken up by killing the
    // gauge and installing it again. The last case left green on the canvas, hence red can only
    // come from the new icon's image 0.
    host.kill(g);
    host.install(g);
    host.run_cycle(g);
    EXPECT_EQ(g.canvas.at(2, 2), kRed) << "icon without callback";
}

// A gauge update routine that calls entries the host does not provide.
void GAUGE_API update_calls_entry_30() {
    using Odd = uint32_t(GAUGE_API*)(uint32_t, uint32_t);
    // The calls in this group pass two, five and no arguments, since the host has to get control
    // back whatever the caller passed.
    service<Odd>(30)(1, 2);
}
void GAUGE_API update_calls_entry_63() {
    using Odd = uint32_t(GAUGE_API*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    service<Odd>(63)(1, 2, 3, 4, 5);
}
double GAUGE_API callback_calls_entry_0(ModuleVar*) {
    service<uint32_t(GAUGE_API*)()>(0)();
    // With one image, index 1 would be past the end and draw nothing. The test still expects the
    // red of image 0, so this value must not take effect once the entry above has been called.
    return 1.0;
}

TEST_F(PanelTest, UnexpectedServiceFailsTheRunWithoutCrashing) {
    provide(1, solid(4, 4, kGrey));
    provide(30, solid(4, 4, kRed));
    StaticImageElement face = static_image(1, {0, 0});
    IconElement lamp = icon(30, 1, 5, callback_calls_entry_0);
    ElementHeader* face_children[] = {&lamp.header, nullptr};
    face.header.next_list = face_children;
    ElementHeader* list[] = {&face.header, nullptr};
    struct Case { const char* label; GaugeRoutine update; const char* error; };
    // The first two routines replace the whole update and do not call UpdateElements, so the
    // icon's callback does not run there. In the third case the standard update runs, and the
    // failing call comes from inside a service, one level deeper.
    const Case cases[] = {
        {"gauge routine, 2 arguments", update_calls_entry_30, "unexpected service 30"},
        {"gauge routine, 5 arguments", update_calls_entry_63, "unexpected service 63"},
        {"value callback, none",       std_update,            "unexpected service 0"},
    };
    services::Gauge& g = open(list);
    host.install(g);
    for (const Case& k : cases) {
        header.update = k.update;
        // Empties the log so that the count of at least three and the last two entries below
        // belong to this cycle.
        host.clear_calls();
        const size_t errors_before = host.errors().size();
        host.run_cycle(g);
        // Errors accumulate over the cases, so the count has to grow by exactly one. failed()
        // alone would not tell a new error from one of an earlier case.
        ASSERT_EQ(host.errors().size(), errors_before + 1) << k.label << ": " << errors();
        EXPECT_EQ(host.errors().back(), k.error) << k.label;
        EXPECT_TRUE(host.failed()) << k.label;
        // The cycle went on after the trap: generate and draw still ran.
        ASSERT_GE(host.calls().size(), 3u) << k.label;
        EXPECT_EQ(host.calls()[host.calls().size() - 1].service, "PlotElements") << k.label;
        EXPECT_EQ(host.calls()[host.calls().size() - 2].service, "GenerateElements") << k.label;
        EXPECT_EQ(g.canvas.at(1, 1), kRed) << k.label << ": nothing drawn after the trap";
    }
}

// Free-standing variables, as a gauge's own routines keep them.
ModuleVar g_refreshed{.token = 7};
ModuleVar g_bound{.token = 8};
void GAUGE_API update_refreshes() {
    service<RefreshVarFn>(RefreshVarEntry)(&g_refreshed);
}
void GAUGE_API initialize_binds() {
    service<BindVarFn>(BindVarEntry)(&g_bound);
}

TEST_F(PanelTest, RefreshVarReadsTheStoreWithOrWithoutBindVar) {
    provide(1, solid(2, 2, kGrey));
    StaticImageElement face = static_image(1, {0, 0});
    ElementHeader* list[] = {&face.header, nullptr};
    // Neither replacement touches the element tree: what this test observes reaches the variables
    // through RefreshVar and BindVar alone.
    services::Gauge& g = open(list);
    header.update = update_refreshes;
    header.initialize = initialize_binds;
    host.install(g);
    // A value that no later check expects, so a variable the host failed to write cannot pass by
    // accident.
    g_refreshed.value = g_bound.value = -1234.5;  // poison
    host.set_token(7, 42.25);
    host.set_token(8, -3.0);
    host.initialize(g);
    // Binding delivers the current value at once; no update has run at this point.
    EXPECT_EQ(g_bound.value, -3.0) << "BindVar did not deliver token 8";
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 42.25) << "RefreshVar without BindVar";
    host.set_token(7, 0.5);
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 0.5) << "RefreshVar after the token changed";
    g_refreshed.token = 99;
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 0.0) << "a token never set reads 0";
    // Having read 0 for the unset token must not fix that answer: the next refresh has to find the
    // value set since.
    host.set_token(99, 2.5);
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 2.5) << "a token read before it was set, then set";
    // 115 and 99 are remembered in the same place; each must read its own.
    host.set_token(115, 7.0);
    g_refreshed.token = 115;
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 7.0) << "token 115 after 99";
    g_refreshed.token = 99;
    host.update(g);
    EXPECT_EQ(g_refreshed.value, 2.5) << "token 99 after 115";
    // The variable is global and outlives the test, so its token is put back for a repeated run in
    // the same process.
    g_refreshed.token = 7;
    ASSERT_FALSE(host.failed()) << errors();
    ASSERT_GE(host.calls().size(), 1u);
    // The log shows the argument as eight hexadecimal digits of the address cut to 32 bits. The
    // text takes nine bytes with its terminator and fits the buffer.
    EXPECT_EQ(host.calls().back().text, "RefreshVar(0x" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_refreshed)));
        return std::string(b);
    }() + ")");
}

// The host reads and writes this storage directly through the registered address, so it must stay
// in place as long as the name is registered.
int32_t g_selector = 0;
void GAUGE_API install_publishes(uint32_t) {
    service<RegisterNamedVarFn>(RegisterNamedVarEntry)(&g_selector, kNamedVarInt32, "LAMP_SET");
}
void GAUGE_API kill_withdraws() {
    service<UnregisterNamedVarFn>(UnregisterNamedVarEntry)("LAMP_SET");
}

TEST_F(PanelTest, NamedVariablesReachTheGaugesStorage) {
    StaticImageElement face = static_image(1, {0, 0});
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    // These replace the standard install and kill, so no elements are installed. No bitmap is
    // provided and no cycle is run.
    header.install = install_publishes;
    header.kill = kill_withdraws;
    EXPECT_FALSE(host.read_named("LAMP_SET")) << "name known before RegisterNamedVar";
    EXPECT_FALSE(host.write_named("LAMP_SET", 1)) << "write_named before RegisterNamedVar";
    g_selector = 7;
    host.install(g);
    EXPECT_EQ(host.read_named("LAMP_SET"), 7) << "read_named after RegisterNamedVar";
    EXPECT_TRUE(host.write_named("LAMP_SET", -2));
    EXPECT_EQ(g_selector, -2) << "write_named did not reach the storage";
    // Names must match in full.
    EXPECT_FALSE(host.read_named("LAMP")) << "read_named matches a prefix";
    EXPECT_EQ(host.named_variables(), std::vector<std::string>{"LAMP_SET"});
    ASSERT_GE(host.calls().size(), 1u);
    // The searched text starts after the first argument, an address that varies between runs.
    // 0x00000013 is kNamedVarInt32 as the log prints it.
    EXPECT_NE(host.calls().back().text.find(", 0x00000013, \"LAMP_SET\")"), std::string::npos)
        << host.calls().back().text;
    host.kill(g);
    EXPECT_FALSE(host.read_named("LAMP_SET")) << "name still known after UnregisterNamedVar";
    EXPECT_FALSE(host.write_named("LAMP_SET", 3));
    // Still the -2 written earlier: the refused write of 3 must leave the gauge's memory alone.
    EXPECT_EQ(g_selector, -2) << "write after UnregisterNamedVar reached the storage";
    EXPECT_FALSE(host.failed()) << errors();
}

struct MouseCall { uint32_t where, event; };
std::vector<MouseCall> g_mouse_calls;
// Records its arguments so the test can check both that it was called and what it was given.
uint32_t GAUGE_API press(uint32_t where, uint32_t event) {
    g_mouse_calls.push_back({where, event});
    return 0;
}

TEST_F(PanelTest, ClickReachesTheInnermostRectangle) {
    provide(1, solid(40, 20, kGrey));
    StaticImageElement face = static_image(1, {0, 0});
    ElementHeader* list[] = {&face.header, nullptr};
    // A flat list describes the nesting: a parent entry holds the entries up to its
    // MouseEndParent, and MouseEnd closes the list. Boxes are x, y, width and height, and the
    // parent's box of zeros stands for the whole gauge. The first child has help id 0 and so
    // inherits 500 from the parent, while the second has its own.
    MouseRect rects[] = {
        {.kind = MouseParent,    .box = {0, 0, 0, 0},   .cursor = kNoCursor,   .help_id = 500, .mouse_flags = 0,               .mouse_function = nullptr},
        {.kind = MouseChild,     .box = {2, 3, 10, 5},  .cursor = kHandCursor, .help_id = 0,   .mouse_flags = kMouseLeftClick, .mouse_function = press},
        {.kind = MouseChild,     .box = {20, 3, 10, 5}, .cursor = 2,           .help_id = 600, .mouse_flags = 0x1,             .mouse_function = press},
        {.kind = MouseEndParent, .box = {},             .cursor = kNoCursor},
        {.kind = MouseEnd,       .box = {},             .cursor = kNoCursor},
    };
    services::Gauge& g = open(list, rects);
    EXPECT_FALSE(host.click(g, 5, 5)) << "click before the rectangles are registered";
    host.install(g);
    ASSERT_FALSE(host.failed()) << errors();
    struct Case {
        const char* label;
        int x, y;
        uint32_t event;
        bool called;
        int32_t cursor;
        uint32_t help_id;
    };
    // The first child's box {2, 3, 10, 5} covers x from 2 to 11 and y from 3 to 7, so (11, 7) is
    // inside and (12, 7) falls to the parent. A child is called just for the events in its
    // mouse_flags, but its cursor applies whatever the event.
    const Case cases[] = {
        {"first child, left click",  2, 3,   kMouseLeftClick, true,  kHandCursor, 500},
        {"first child, last pixel",  11, 7,  kMouseLeftClick, true,  kHandCursor, 500},
        {"first child, other event", 5, 5,   0x1,             false, kHandCursor, 500},
        {"just past the child",      12, 7,  kMouseLeftClick, false, kNoCursor,   500},
        {"second child, its event",  25, 5,  0x1,             true,  2,           600},
        {"second child, left click", 25, 5,  kMouseLeftClick, false, 2,           600},
        {"whole-gauge parent",       39, 19, kMouseLeftClick, false, kNoCursor,   500},
    };
    for (const Case& k : cases) {
        g_mouse_calls.clear();
        EXPECT_EQ(host.click(g, k.x, k.y, k.event), k.called) << k.label << ": click(" << k.x << ", " << k.y << ")";
        ASSERT_EQ(g_mouse_calls.size(), k.called ? 1u : 0u) << k.label;
        if (k.called) {
            // The pixel arrives packed, y in the upper 16 bits and x in the lower: (11, 7) becomes
            // 7 * 65536 + 11 = 458763.
            EXPECT_EQ(g_mouse_calls[0].where, uint32_t(k.x | k.y << 16)) << k.label << ": packed pixel";
            EXPECT_EQ(g_mouse_calls[0].event, k.event) << k.label;
        }
        const auto h = host.hover(g, k.x, k.y);
        ASSERT_TRUE(h) << k.label << ": hover found no rectangle";
        EXPECT_EQ(h->cursor, k.cursor) << k.label << ": hover cursor";
        EXPECT_EQ(h->help_id, k.help_id) << k.label << ": hover help id";
    }
    // The gauge is 40 pixels wide, so x = 40 is the first column outside it.
    EXPECT_FALSE(host.hover(g, 40, 5)) << "hover outside the gauge";
    host.kill(g);
    g_mouse_calls.clear();
    EXPECT_FALSE(host.click(g, 5, 5)) << "click after UnregisterMouseRects";
    EXPECT_TRUE(g_mouse_calls.empty());
    EXPECT_FALSE(host.failed()) << errors();
}

TEST_F(PanelTest, UnusableTreesFailTheRun) {
    provide(1, solid(4, 4, kGrey));
    struct Case { const char* label; void (*wire)(StaticImageElement&, IconElement&, ElementHeader**); const char* error; };
    // Each case spoils one thing in an otherwise good tree of a face and an icon. Writing into
    // `l`, the list that holds the icon, as the icon's own child list makes it its own child; a
    // walk that did not notice would not end. The lambdas capture nothing, which lets them convert
    // to the plain function pointer in Case.
    const Case cases[] = {
        {"unknown element type", [](StaticImageElement&, IconElement& i, ElementHeader**) { i.header.element_type = 9; },
         "has unknown type 9"},
        {"element lists itself", [](StaticImageElement&, IconElement& i, ElementHeader** l) { i.header.next_list = l; },
         "appears twice"},
        {"root is not a static image", [](StaticImageElement& r, IconElement&, ElementHeader**) { r.header.element_type = Icon; },
         "is not a static image"},
        {"missing bitmap", [](StaticImageElement&, IconElement& i, ElementHeader**) { i.header.resource_id = 77; },
         "bitmap 77 not found"},
    };
    for (const Case& k : cases) {
        StaticImageElement face = static_image(1, {0, 0});
        IconElement lamp = icon(1, 1, 0, nullptr);
        ElementHeader* children[] = {&lamp.header, nullptr};
        face.header.next_list = children;
        // The damage is done before open(), so install meets the tree already spoilt.
        k.wire(face, lamp, children);
        ElementHeader* list[] = {&face.header, nullptr};
        services::Gauge& g = open(list);
        const size_t before = host.errors().size();
        host.install(g);
        // Running a cycle after the failed install also checks that the host survives it. The
        // cycle may report more errors, so the count is checked for growth and the text is looked
        // for in the first new error.
        host.run_cycle(g);
        ASSERT_GT(host.errors().size(), before) << k.label << ": install succeeded";
        EXPECT_NE(host.errors()[before].find(k.error), std::string::npos) << k.label << ": " << host.errors()[before];
    }
}

// Global because the update routine takes no arguments and needs the record's address.
StaticImageElement g_stray;
void GAUGE_API update_a_stray_root() { service<UpdateElementsFn>(UpdateElementsEntry)(&g_stray.header); }

TEST_F(PanelTest, ServicesRejectAnUnknownRoot) {
    provide(1, solid(4, 4, kGrey));
    StaticImageElement face = static_image(1, {0, 0});
    // The stray has the same contents as the real root, so the host can tell them apart by address
    // alone.
    g_stray = static_image(1, {0, 0});
    ElementHeader* list[] = {&face.header, nullptr};
    services::Gauge& g = open(list);
    header.update = update_a_stray_root;
    host.install(g);
    host.update(g);
    ASSERT_TRUE(host.failed());
    // Looking at the first error also shows that install went through without one.
    EXPECT_NE(host.errors()[0].find("is not the root of an open gauge"), std::string::npos) << host.errors()[0];
}

}  // namespace
}  // namespace gh
