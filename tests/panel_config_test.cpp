// panel.cfg reading, and whole panels drawn from the built modules: layout,
// scaling, placeholders and the named variable shared across the panel.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/panel/panel.h"
#include "host/panel/panel_config.h"
#include "tests/support.h"

namespace gh {
namespace {

// One expected gauge in a single flat row: window comes from the section header, number from the
// key, and the rest from the value. Width and height can use 0 for an absent value because the
// parser refuses 0 as a size, so the two can't be confused.
struct Placement {
    int         window, number;
    const char* module;
    const char* gauge;
    int         x, y;
    int         width, height;  // 0: not given
};

// Each text must give exactly one window holding exactly one gauge. The two counts therefore also
// prove that the lines to be ignored, such as a commented-out gauge01 or a gauge00 in a section
// that is no window, left nothing behind.
TEST(PanelConfig, ReadsGaugeLines) {
    struct Case {
        const char* label;
        const char* text;
        Placement   expected;
    };
    // Numbers are compared by value and not by spelling: gauge007 is gauge 7, 007 is 7 and +8 is
    // 8. A section counts as a window only when a number follows the word, so [Window Titles] and
    // its key Window00 are passed over. Neighbouring string literals without a comma between them
    // join into one text.
    const Case cases[] = {
        {"position only",      "[Window00]\ngauge00=Corvane!Fuel, 10, 20\n",         {0, 0, "Corvane", "Fuel", 10, 20, 0, 0}},
        {"width",              "[Window00]\ngauge00=Corvane!Fuel, 10, 20, 138\n",    {0, 0, "Corvane", "Fuel", 10, 20, 138, 0}},
        {"width and height",   "[Window00]\ngauge00=Corvane!Fuel,10,20,138,100\n",   {0, 0, "Corvane", "Fuel", 10, 20, 138, 100}},
        {"case and spaces",    "  [WINDOW03]  \n  GAUGE07 =  Tessaly!Pellwick omi lites ,5 ,  6 \n",
                                                                                     {3, 7, "Tessaly", "Pellwick omi lites", 5, 6, 0, 0}},
        {"comments",           "// main panel\n[Window00] ; first\n;gauge01=Zendor!Zendor, 0, 0\n"
                               "gauge00=Halvex!Halvex, 1, 2 // the DH lamp\n",      {0, 0, "Halvex", "Halvex", 1, 2, 0, 0}},
        {"other sections",     "[Window Titles]\nWindow00=Main\n[Window00]\nfile=panel.bmp\nsize_mm=640\n"
                               "gauge00=Zendor!Zendor, 3, 4\n[VIEWS]\nVIEW_FORWARD_WINDOWS=MAIN_PANEL\n"
                               "[Vcockpit01]\ngauge00=Other!Thing, 0, 0\n",         {0, 0, "Zendor", "Zendor", 3, 4, 0, 0}},
        {"CRLF line ends",     "[Window00]\r\ngauge00=Mirrow!Mirrow, 0, 0, 60\r\n",  {0, 0, "Mirrow", "Mirrow", 0, 0, 60, 0}},
        {"leading zeros",      "[Window1]\ngauge007=Corvane!Fuel, 007, +8\n",        {1, 7, "Corvane", "Fuel", 7, 8, 0, 0}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Window00]\ngauge00=Corvane!Fuel, 1, 2\n", {0, 0, "Corvane", "Fuel", 1, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        panel::PanelConfig config;
        std::string error;
        // ASSERT leaves the whole test at the first failure, which keeps the indexing below from
        // reaching into an empty list. The field checks use EXPECT, so one wrong field doesn't
        // hide the others.
        ASSERT_TRUE(panel::parse_panel_config(c.text, "panel.cfg", config, error)) << c.label << ": " << error;
        ASSERT_EQ(config.windows.size(), 1u) << c.label;
        const panel::PanelWindow& w = config.windows[0];
        ASSERT_EQ(w.gauges.size(), 1u) << c.label;
        const panel::GaugePlacement& g = w.gauges[0];
        const Placement& e = c.expected;
        EXPECT_EQ(w.number, e.window) << c.label;
        EXPECT_EQ(g.number, e.number) << c.label;
        EXPECT_EQ(g.module, e.module) << c.label;
        EXPECT_EQ(g.gauge, e.gauge) << c.label;
        EXPECT_EQ(g.x, e.x) << c.label;
        EXPECT_EQ(g.y, e.y) << c.label;
        // Folds an absent optional into the 0 of the table: the row "width" expects 138 here and 0
        // for the height.
        EXPECT_EQ(g.width.value_or(0), e.width) << c.label;
        EXPECT_EQ(g.height.value_or(0), e.height) << c.label;
    }
}

// The numbers run downwards on purpose: gauge05 stands before gauge01, and [Window02] before
// [Window00]. A parser that sorted by number would put module A second in window 2, and the check
// for "B" would fail.
TEST(PanelConfig, KeepsWindowsAndGaugesInFileOrder) {
    panel::PanelConfig config;
    std::string error;
    ASSERT_TRUE(panel::parse_panel_config("[Window02]\ngauge05=A!a,1,1\ngauge01=B!b,2,2\n[Window00]\ngauge00=C!c,3,3\n",
                                   "panel.cfg", config, error))
        << error;
    ASSERT_EQ(config.windows.size(), 2u);
    // find_window returns null for a number the file doesn't have, so the pointer is checked
    // before the lines below follow it.
    ASSERT_NE(panel::find_window(config, 2), nullptr);
    EXPECT_EQ(panel::find_window(config, 2)->gauges.size(), 2u);
    EXPECT_EQ(panel::find_window(config, 2)->gauges[1].module, "B");
    EXPECT_EQ(panel::find_window(config, 2)->gauges[1].line, 3);
    EXPECT_EQ(panel::find_window(config, 0)->gauges[0].module, "C");
    EXPECT_EQ(panel::find_window(config, 1), nullptr) << "find_window(1) on a file without [Window01]";
}

// The full message is compared, so its wording, the file name given by the caller and the line
// number are all fixed here. A change to any message text in the parser needs the same change in
// this table.
TEST(PanelConfig, RejectsBadLinesNamingFileAndLine) {
    struct Case {
        const char* label;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"no gauge name",     "[Window00]\ngauge00=Corvane, 10, 20\n",
                              "panel.cfg:2: gauge00: expected Module!Gauge, x, y[, width[, height]]"},
        {"empty module",      "[Window00]\ngauge00=!Fuel, 10, 20\n",
                              "panel.cfg:2: gauge00: expected Module!Gauge, x, y[, width[, height]]"},
        {"no y",              "[Window00]\ngauge00=Corvane!Fuel, 10\n",
                              "panel.cfg:2: gauge00: expected Module!Gauge, x, y[, width[, height]]"},
        {"too many values",   "[Window00]\ngauge00=Corvane!Fuel, 1, 2, 3, 4, 5\n",
                              "panel.cfg:2: gauge00: expected Module!Gauge, x, y[, width[, height]]"},
        {"x not a number",    "[Window00]\ngauge00=Corvane!Fuel, ten, 20\n",
                              "panel.cfg:2: gauge00: x \"ten\" is not a whole number"},
        {"fractional width",  "[Window00]\ngauge00=Corvane!Fuel, 1, 2, 13.5\n",
                              "panel.cfg:2: gauge00: width \"13.5\" is not a whole number"},
        {"negative y",        "[Window00]\ngauge00=Corvane!Fuel, 1, -5\n",
                              "panel.cfg:2: gauge00: y -5 is out of range (0 to 4096)"},
        {"zero width",        "[Window00]\ngauge00=Corvane!Fuel, 1, 2, 0\n",
                              "panel.cfg:2: gauge00: width 0 is out of range (1 to 2048)"},
        {"huge height",       "[Window00]\ngauge00=Corvane!Fuel, 1, 2, 50, 99999999999999999999\n",
                              "panel.cfg:2: gauge00: height 99999999999999999999 is out of range (1 to 2048)"},
        {"module path",       "[Window00]\ngauge00=../x/Corvane!Fuel, 1, 2\n",
                              "panel.cfg:2: gauge00: module name \"../x/Corvane\" must be a plain file name"},
        {"not key=value",     "[Window00]\n\nhello\n",
                              "panel.cfg:3: expected key=value or [section], got \"hello\""},
        {"open section",      "[Window00\n",
                              "panel.cfg:1: expected [section], got \"[Window00\""},
        {"empty key",         "[Window00]\n= 3\n",
                              "panel.cfg:2: missing key before \"=\""},
        {"outside a window",  "gauge00=Corvane!Fuel, 1, 2\n",
                              "panel.cfg:1: gauge00 stands before any [WindowNN] section"},
        {"duplicate gauge",   "[Window00]\ngauge03=Corvane!Fuel, 1, 2\n// again\nGauge3=Zendor!Zendor, 1, 2\n",
                              "panel.cfg:4: duplicate Gauge3 in [Window00] (first on line 2)"},
        {"duplicate window",  "[Window01]\ngauge00=Corvane!Fuel, 1, 2\n[window01]\n",
                              "panel.cfg:3: duplicate [window01] (first on line 1)"},
        {"gauge number too big", "[Window00]\ngauge10000=Corvane!Fuel, 1, 2\n",
                              "panel.cfg:2: gauge10000: gauge number out of range (0 to 9999)"},
        {"window number too big", "[Window99999999999]\n",
                              "panel.cfg:1: [Window99999999999]: window number out of range (0 to 9999)"},
        {"control bytes",     "[Window00]\n\x01\x1b[2J\n",
                              "panel.cfg:2: expected key=value or [section], got \"\\x01\\x1b[2J\""},
        {"very long value",   "[Window00]\ngauge00=Corvane!Fuel, 1, 2, 999999999999999999999999999999999999999999999999999999999999999999999\n",
                              "panel.cfg:2: gauge00: width 9999999999999999999999999999999999999999999999999999999999999999... "
                              "is out of range (1 to 2048)"},
    };
    for (const Case& c : cases) {
        panel::PanelConfig config;
        std::string error;
        EXPECT_FALSE(panel::parse_panel_config(c.text, "panel.cfg", config, error)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// A file that can't be opened has no line to blame, so the message holds just the path and the
// system's reason. That reason is the usual Linux text for a missing file.
TEST(PanelConfig, ReportsAnUnreadableFile) {
    panel::PanelConfig config;
    std::string error;
    EXPECT_FALSE(panel::read_panel_config("/nonexistent/panel.cfg", config, error));
    EXPECT_EQ(error, "/nonexistent/panel.cfg: cannot open (No such file or directory)");
}

// ---------------------------------------------------------------------------
// Whole panels from the built modules.

// A panel drawn after one cycle, from panel.cfg text of one window.
struct DrawnPanel {
    // GAUGE_DIR is a macro defined outside this file; it names the directory searched for modules.
    // The panel stays a member so that tests can question it, or run more cycles, after the first
    // drawing.
    panel::Panel   panel{GAUGE_DIR};
    // Filled once, by the constructor. A test that runs further cycles has to call panel.render()
    // again to see their effect.
    render::Canvas picture;

    explicit DrawnPanel(const std::string& text) {
        panel::PanelConfig config;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value expression
        // that a constructor can't have. Execution therefore goes on after a failed parse, and the
        // next line has to deal with that.
        EXPECT_TRUE(panel::parse_panel_config(text, "panel.cfg", config, error)) << error;
        // front() on an empty list is undefined behaviour. Returning here leaves the picture
        // empty, and the test goes on to fail on its own checks.
        if (config.windows.empty()) return;
        // load gives no result to check: gauges that can't be loaded show up in panel.report(),
        // which the tests read afterwards. config ends with this constructor, so the panel has to
        // hold for itself whatever later cycles need.
        panel.load(config, config.windows.front());
        panel.start();
        panel.cycle();
        picture = panel.render();
    }
};

// Pixels where the panel differs from the gauge's own picture at (x, y),
// taking pure black in the gauge as the panel background showing through.
int differences(const render::Canvas& panel, const render::Canvas& gauge, int x, int y) {
    // Counts the pixels instead of stopping at the first, so a failure shows how far off the
    // picture is; 0 is a full match. Only the gauge's own rectangle is compared, so stray drawing
    // outside it goes unnoticed.
    int wrong = 0;
    for (int gy = 0; gy < gauge.height; ++gy)
        for (int gx = 0; gx < gauge.width; ++gx) {
            // Without this swap the black areas around a gauge's face would all count as wrong,
            // since the panel shows its background there.
            const render::Rgb want = gauge.at(gx, gy).is_black() ? panel::kPanelBackground : gauge.at(gx, gy);
            if (!(test::pixel(panel, x + gx, y + gy) == want)) ++wrong;
        }
    return wrong;
}

TEST(Panel, DrawsEachGaugeAtItsPlaceAndScalesOnRequest) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Zendor", "Mirrow"}));
    DrawnPanel p("[Window00]\n"
                 "gauge00=Corvane!Fuel, 10, 10\n"
                 "gauge01=Zendor!Zendor, 310, 10, 151\n"
                 "gauge02=Mirrow!Mirrow, 470, 10\n");
    // The message calls front() on the report, which is fine only because gtest evaluates it just
    // when the check fails, that is, when the report has an entry.
    ASSERT_TRUE(p.panel.report().empty()) << p.panel.report().front();
    const auto& gauges = p.panel.gauges();
    ASSERT_EQ(gauges.size(), 3u);

    struct Case {
        const char* label;
        int         width, height;
    };
    // Corvane's width is 9 + 276 = 285. Zendor's line gives only a width, so its height follows in
    // proportion: 151 of 302 is one half, hence 151 high. Mirrow's line gives no size at all, and
    // the gauge still comes out at 60 and not at its full 151.
    const Case sizes[] = {
        {"Corvane, its own size (face 276 at x 9)", 285, 276},
        {"Zendor, width 151 of 302",                151, 151},
        {"Mirrow, its default size 60 of 151",      60,  60},
    };
    for (size_t i = 0; i < gauges.size(); ++i) {
        EXPECT_EQ(gauges[i].width, sizes[i].width) << sizes[i].label;
        EXPECT_EQ(gauges[i].height, sizes[i].height) << sizes[i].label;
    }
    // The panel reaches to the farthest gauge plus the margin on the left and top.
    EXPECT_EQ(p.picture.width, 470 + 60 + 10);
    // Corvane, at 276, is the tallest of the three and sets the height: 10 + 276 + 10 = 296. The
    // width comes from Mirrow, the gauge farthest right: 470 + 60 + 10 = 540.
    EXPECT_EQ(p.picture.height, 10 + 276 + 10);

    // The panel draws the needles on its own picture: the gauges' pictures,
    // needles and all, are what it must show.
    services::Host& host = p.panel.host();
    EXPECT_EQ(differences(p.picture, host.full_picture(*gauges[0].gauge, true), 10, 10), 0)
        << "Corvane is not drawn unscaled at (10, 10)";

    // At half size every panel pixel covers a 2 x 2 block of Zendor's
    // picture; where the block is one colour the panel shows that colour.
    // Blocks the needles cover are left to the needles' own tests: they are
    // sampled at the panel's size, not scaled.
    const render::Canvas zendor = host.full_picture(*gauges[1].gauge, true);
    // The gauge's canvas without its needles. A block must match in both pictures to be judged,
    // which is how blocks under a needle drop out.
    const render::Canvas& face = gauges[1].gauge->canvas;
    int uniform = 0, wrong = 0;
    for (int y = 0; y < 151; ++y)
        for (int x = 0; x < 151; ++x) {
            // Panel pixel (x, y) covers the gauge pixels from (2x, 2y) to (2x + 1, 2y + 1). The
            // last one, x = 150, reads columns 300 and 301, the end of the 302 wide picture.
            const render::Rgb s = zendor.at(2 * x, 2 * y);
            bool one_colour = true;
            for (const auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
                one_colour &= zendor.at(2 * x + dx, 2 * y + dy) == s && face.at(2 * x + dx, 2 * y + dy) == s;
            if (!one_colour) continue;
            ++uniform;
            if (!(p.picture.at(310 + x, 10 + y) == (s.is_black() ? panel::kPanelBackground : s))) ++wrong;
        }
    // Of the 151 x 151 = 22801 blocks more than 10000 must be uniform. Otherwise a result of 0
    // wrong blocks could come from having compared next to nothing.
    EXPECT_GT(uniform, 10000) << "too few uniform blocks to judge the scaling";
    EXPECT_EQ(wrong, 0) << "of " << uniform << " uniform 2 x 2 blocks of Zendor";
}

TEST(Panel, DrawsAPlaceholderForAGaugeThatFailsAndTheRestStill) {
    ASSERT_TRUE(test::modules_built({"Corvane"}));
    DrawnPanel p("[Window00]\n"
                 "gauge00=Corvane!Fuel, 10, 10\n"
                 "gauge01=Nonesuch!Gauge, 300, 10, 80, 40\n"
                 "gauge02=corvane!Nope, 400, 10\n"
                 "gauge03=Corvane!Fuel, 500, 10, 20\n");
    const std::vector<std::string> expected = {
        "panel.cfg:3: unknown module \"Nonesuch\" (no Nonesuch.gau in " + std::string(GAUGE_DIR) + ")",
        "panel.cfg:4: unknown gauge \"Nope\" in module corvane (it has \"Fuel\")",
        "panel.cfg:5: Corvane!Fuel is already on this panel (line 2); its records are the module's own, so it is "
        "drawn once",
    };
    EXPECT_EQ(p.panel.report(), expected);
    const auto& gauges = p.panel.gauges();
    // Lines that failed keep their entry, so an index into gauges() still matches the order in the
    // file.
    ASSERT_EQ(gauges.size(), 4u);
    // A null gauge pointer marks an entry that couldn't be loaded. Code that walks the list must
    // test for it before following the pointer.
    EXPECT_EQ(gauges[1].gauge, nullptr);
    EXPECT_EQ(gauges[1].width, 80);
    EXPECT_EQ(gauges[1].height, 40);
    EXPECT_EQ(gauges[2].width, panel::kPlaceholderSize) << "a placeholder without a size";

    struct Case {
        const char* label;
        int         x, y;
        render::Rgb want;
    };
    // The placeholder at (300, 10) is 80 x 40, so its last pixel is (300 + 79, 10 + 49 - 10) =
    // (379, 49), and the outline lies inside the given size. Column 380 is the first one outside,
    // and the next placeholder starts only at 400.
    const Case pixels[] = {
        {"outline, top left",     300, 10, panel::kPlaceholderOutline},
        {"outline, bottom right", 379, 49, panel::kPlaceholderOutline},
        {"inside",                340, 45, panel::kPlaceholderFill},
        {"just outside",          380, 30, panel::kPanelBackground},
    };
    for (const Case& c : pixels) {
        // Read from the picture as drawn, so these checks cover what the panel shows and not just
        // the sizes in its list.
        const render::Rgb got = test::pixel(p.picture, c.x, c.y);
        EXPECT_EQ(got, c.want) << c.label << ": pixel (" << c.x << ", " << c.y << ") is " << int(got.r) << ","
                               << int(got.g) << "," << int(got.b);
    }
    ASSERT_NE(gauges[0].gauge, nullptr);
    EXPECT_EQ(differences(p.picture, p.panel.host().full_picture(*gauges[0].gauge, true), 10, 10), 0)
        << "Corvane beside the placeholders";
}

// A panel pixel names the gauge drawn on top there and the pixel of the
// gauge's own picture under it, through the gauge's scale.
TEST(Panel, FindsTheGaugeUnderAPanelPixel) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Tessaly"}));
    DrawnPanel p("[Window00]\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Tessaly!Pellwick omi lites, 200, 100, 218\n");
    ASSERT_TRUE(p.panel.report().empty()) << p.panel.report().front();
    struct Case {
        const char* label;
        int         x, y;
        int         gauge;  // -1: none
        PixPoint    in_gauge;
    };
    // Tessaly is drawn 218 wide at twice its size from (200, 100), so panel pixel (250, 150) gives
    // (50 / 2, 50 / 2) = (25, 25). Corvane, 285 x 276, covers that pixel too, but the later gauge
    // wins. For (417, 187) the division rounds down: 217 / 2 is 108 and 87 / 2 is 43. Corvane's
    // rows end at 275, so 276 is already a miss.
    const Case cases[] = {
        {"Corvane alone",                10,  10,  0,  {10, 10}},
        {"Tessaly over Corvane, at 2x",  250, 150, 1,  {25, 25}},
        {"Tessaly's last pixel",         417, 187, 1,  {108, 43}},
        {"right of Tessaly",             418, 150, -1, {}},
        {"below Corvane",                10,  276, -1, {}},
        {"left of the panel",            -1,  10,  -1, {}},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a gauge_at that found the gauge but didn't set the
        // point would be caught.
        PixPoint at{-7, -7};
        const panel::PanelGauge* g = p.panel.gauge_at(c.x, c.y, at);
        // The subtraction is valid only because gauge_at returns a pointer into the same list that
        // gauges() gives out; a pointer to a copy would make the index meaningless.
        const int index = g ? static_cast<int>(g - p.panel.gauges().data()) : -1;
        EXPECT_EQ(index, c.gauge) << c.label;
        // A wrong hit or miss was already reported by the index check, and without a gauge there
        // is no point to compare.
        if (g == nullptr || c.gauge < 0) continue;
        EXPECT_EQ(at.x, c.in_gauge.x) << c.label;
        EXPECT_EQ(at.y, c.in_gauge.y) << c.label;
    }
}

// Blue lamp glow (the outer marker of the coloured lamp set) on the panel.
int blue_pixels(const render::Canvas& c) {
    // A pixel counts only when blue is above 200 and both red and green are below 60: (0, 0, 255)
    // counts, white doesn't. The limits leave room for shades of the glow.
    int n = 0;
    for (const render::Rgb& p : c.pixels)
        if (p.b > 200 && p.r < 60 && p.g < 60) ++n;
    return n;
}

TEST(Panel, SharesNamedVariablesAcrossThePanel) {
    ASSERT_TRUE(test::modules_built({"Tessaly", "Corvane"}));
    DrawnPanel p("[Window00]\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Tessaly!Pellwick omi lites, 300, 0\n");
    ASSERT_TRUE(p.panel.report().empty()) << p.panel.report().front();
    services::Host& host = p.panel.host();
    // Set once, after the constructor's first cycle, and left on for all three cases, so the lamp
    // set chosen by the variable is the only thing that changes between them.
    host.set_token(354, 1.0);  // outer marker received

    struct Case {
        const char* label;
        int32_t     selector;
        bool        blue;
    };
    // The third row returns to 0 to show that the variable is read afresh in later cycles, and
    // that the first switch to the black set isn't final.
    const Case cases[] = {
        {"OMI_HILO 0: coloured set", 0, true},
        {"OMI_HILO 1: black set",    1, false},
        {"OMI_HILO 0 again",         0, true},
    };
    for (const Case& c : cases) {
        // The variable is written through the host, not through a gauge, and has to be set before
        // the cycle whose picture is judged.
        ASSERT_TRUE(host.write_named("OMI_HILO", c.selector)) << c.label << ": write_named(\"OMI_HILO\") failed";
        p.panel.cycle();
        const int blue = blue_pixels(p.panel.render());
        if (c.blue)
            EXPECT_GT(blue, 100) << c.label << ": blue_pixels is " << blue;
        else
            EXPECT_EQ(blue, 0) << c.label;
        // Read back after the cycle, so a gauge that overwrote the variable would be noticed. The
        // -99 stands for a missing variable and matches no row.
        EXPECT_EQ(host.read_named("OMI_HILO").value_or(-99), c.selector) << c.label;
    }
}

}  // namespace
}  // namespace gh
