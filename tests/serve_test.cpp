// The live bench below its page: the message parser, the JSON it writes,
// the frames of a live panel, the Host and Origin checks, moving gauges on a running
// panel, and the scenario lines that replay a recorded layout.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/base/files.h"
#include "host/panel/panel.h"
#include "host/panel/scenario.h"
#include "host/platform/sound_platform.h"
#include "host/serve/live_panel.h"
#include "host/serve/outbox.h"
#include "host/serve/protocol.h"
#include "host/serve/server.h"
#ifndef _WIN32
#include "tests/bench_client.h"
#endif
#include "tests/portable.h"
#include "tests/program.h"
#include "tests/support.h"

namespace gh::serve {
namespace {

// One Message is parsed into again and again without being cleared in between, so the checks on
// defaults also prove that parse_message resets what an earlier message left. replace, for
// instance, is true after the first stop message and must be false after the second.
TEST(ParseMessage, TakesEachKindWithItsFields) {
    Message m;
    ASSERT_EQ(parse_message(R"({"type":"set","token":138,"value":6000.5})", m), std::nullopt);
    EXPECT_EQ(m.kind, MessageKind::Set);
    EXPECT_EQ(m.token, 138u);
    EXPECT_EQ(m.value, 6000.5);
    // Field order and white space do not matter, and 4294967295 is the largest value a 32-bit
    // token can hold. JSON has no literal for infinity, so the sender writes it as the string
    // "-inf", which becomes a real negative infinity in value.
    ASSERT_EQ(parse_message(R"( { "value" : "-inf" , "type" : "set", "token": 4294967295 } )", m), std::nullopt);
    EXPECT_EQ(m.token, 4294967295u);
    EXPECT_TRUE(std::isinf(m.value) && m.value < 0);
    // The named value goes into integer, not value, and reaches down to INT32_MIN, the end of the
    // range where a careless negation would overflow.
    ASSERT_EQ(parse_message(R"({"type":"named","name":"OMI_HILO","value":-2147483648})", m), std::nullopt);
    EXPECT_EQ(m.text, "OMI_HILO");
    EXPECT_EQ(m.integer, INT32_MIN);
    // A width may come without a height. The missing height reads back as 0, which a message
    // cannot ask for itself, since the sizes it may give start at 1.
    ASSERT_EQ(parse_message(R"({"type":"layout","gauge":4,"x":0,"y":16384,"width":96})", m), std::nullopt);
    EXPECT_EQ(m.gauge, 4);
    EXPECT_EQ(m.y, 16384);
    EXPECT_EQ(m.height, 0);
    // The raw string hands the escapes to the JSON parser untouched. The pair d83d de00 is one
    // character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which is the four bytes f0 9f 98 80 in
    // UTF-8. Two separately encoded halves would be invalid UTF-8.
    ASSERT_EQ(parse_message(R"({"type":"mark","caption":"caf\u00e9 \ud83d\ude00"})", m), std::nullopt);
    EXPECT_EQ(m.text, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // 1.0e1 is a floating-point number to a JSON parser, so whether a number is whole has to be
    // decided by its value, 10, and not by the way it is written. The token 1.5 in the next test
    // is the case that must fail.
    ASSERT_EQ(parse_message(R"({"type":"rate","value":1.0e1})", m), std::nullopt);
    EXPECT_EQ(m.integer, 10) << "a whole number may be written with a fraction or an exponent";
    ASSERT_EQ(parse_message(R"({"type":"step"})", m), std::nullopt);
    EXPECT_EQ(m.kind, MessageKind::Step);
    ASSERT_EQ(parse_message(R"({"type":"stop","file":"a.scenario","replace":true})", m), std::nullopt);
    EXPECT_EQ(m.text, "a.scenario");
    EXPECT_TRUE(m.replace);
    // The previous message left replace true, so this also guards against a stale permission that
    // would let a later stop overwrite a file.
    ASSERT_EQ(parse_message(R"({"type":"stop","file":"a.scenario"})", m), std::nullopt);
    EXPECT_FALSE(m.replace) << "a file is replaced only when the page says so";
    ASSERT_EQ(parse_message(R"({"type":"click","x":3,"y":4})", m), std::nullopt);
    EXPECT_EQ(m.window, 0) << "without a window, the first";
    ASSERT_EQ(parse_message(R"({"type":"hover","x":3,"y":4,"window":2})", m), std::nullopt);
    EXPECT_EQ(m.window, 2);
}

TEST(ParseMessage, RefusesAnythingElseWithAClearReason) {
    struct Case {
        std::string text, error;
    };
    // These errors are compared in full, because the page shows them to a person. The last one
    // also fixes the order of the checks: 22 characters before the padding, 65536 spaces and 2
    // characters after it make 65560 bytes, and the length is reported although "pad" is an
    // unknown field as well.
    const Case cases[] = {
        {"[1]", "not a valid message: expected a JSON object"},
        {R"("set")", "not a valid message: expected a JSON object"},
        {R"({"type":"set","type":"set"})", "not a valid message: field \"type\" given twice"},
        {R"({"type":"set","token":{"a":1},"value":2})", "not a valid message: field \"token\": nested values are not accepted"},
        {R"({"type":"set","token":[1],"value":2})", "not a valid message: field \"token\": nested values are not accepted"},
        {R"({"type":"set","token":1,"value":1e999})", "not a valid message: field \"value\": number out of range"},
        {R"({"token":1})", "message has no \"type\" string"},
        {R"({"type":"explode"})", "unknown message type \"explode\" (one of set, named, click, hover, pause, resume, step, rate, fault, disarm, calls, layout, catalogue, add, remove, save, record, mark, stop)"},
        {R"({"type":"disarm","name":"lock"})", "disarm: unknown field \"name\""},
        {R"({"type":"pause","force":true})", "pause: unknown field \"force\""},
        {R"({"type":"set","token":138})", "set: missing field value"},
        {R"({"type":"set","token":0,"value":1})", "set: token must be a whole number from 1 to 4294967295"},
        {R"({"type":"set","token":1.5,"value":1})", "set: token must be a whole number from 1 to 4294967295"},
        {R"({"type":"set","token":4294967296,"value":1})", "set: token must be a whole number from 1 to 4294967295"},
        {R"({"type":"set","token":1,"value":"lots"})", "set: value must be a number, \"inf\", \"-inf\" or \"nan\""},
        {R"({"type":"named","name":"OMI_HILO","value":2147483648})", "named: value must be a whole number from -2147483648 to 2147483647"},
        {R"({"type":"named","name":"","value":1})", "named: name is empty"},
        {R"({"type":"named","name":"a\u0001","value":1})", "named: name holds a control character"},
        {R"({"type":"click","x":-1,"y":0})", "click: x must be a whole number from 0 to 16384"},
        {R"({"type":"click","x":1,"y":0,"window":-1})", "click: window must be a whole number from 0 to 9999"},
        {R"({"type":"rate","value":0})", "rate: value must be a whole number from 1 to 100"},
        {R"({"type":"layout","gauge":1,"x":1,"y":1,"width":0})", "layout: width must be a whole number from 1 to 16384"},
        {R"({"type":"layout","gauge":1,"x":1,"y":1,"height":9})", "layout: a height needs a width"},
        {R"({"type":"add","module":"Corvane","x":1,"y":1})", "add: missing field gauge"},
        {R"({"type":"add","module":"Corvane","gauge":3,"x":1,"y":1})", "add: gauge must be a string"},
        {R"({"type":"remove","gauge":"Fuel"})", "remove: gauge must be a whole number from 0 to 9999"},
        {R"({"type":"stop","file":7})", "stop: file must be a string"},
        {R"({"type":"stop","file":"a.scenario","replace":1})", "stop: replace must be true or false"},
        {R"({"type":"record","file":""})", "record: file is empty"},
        {"{\"type\":\"mark\",\"caption\":\"" + std::string(200, 'a') + "\"}", "mark: caption is longer than 128 bytes"},
        {"{\"type\":\"save\",\"pad\":\"" + std::string(kMaxMessageBytes, ' ') + "\"}", "message of 65560 bytes is longer than 65536"},
    };
    // Text that is not JSON gets the parser's own account, which names where
    // it went wrong, in one short line.
    const Case syntax[] = {
        {"", "not a valid message: parse error at line 1, column 1: "},
        {R"({"type":"set","token":1,"value":2} x)", "not a valid message: parse error at line 1, column 36: "},
        {R"({"type":"set","token":1,"value":2)", "not a valid message: parse error at line 1, column 34: "},
        {R"({"type":"set","token":01,"value":2})", "not a valid message: parse error at line 1, column 24: "},
        {R"({"type":"mark","caption":"\ud800"})", "not a valid message: parse error at line 1, column 33: "},
        {"{\"type\":\"mark\",\"caption\":\"a\x01\"}", "not a valid message: parse error at line 1, column 28: "},
        {"{\"type\":\"mark\",\"caption\":\"caf\xE9\"}", "not a valid message: parse error at line 1, column 31: "},
        {"{\"type\":\"pause\"}\n// a comment", "not a valid message: parse error at line 2, column 1: "},
        {"{\"type\":\"mark\",\"caption\":\"" + std::string(60000, 'a') + "\x01\"}",
         "not a valid message: parse error at line 1, column 60027: "},
    };
    // Each refused text starts with a marked Message. parse_message has to leave its output alone
    // on an error, so a caller that keeps the last good message does not end up with half of a bad
    // one.
    for (const Case& c : cases) {
        Message m;
        m.text = "unchanged";
        // An accepted message returns no error, which value_or turns into "(taken)". A case that
        // is wrongly let through then fails with a readable difference rather than with an
        // exception from an empty optional.
        EXPECT_EQ(parse_message(c.text, m).value_or("(taken)"), c.error) << c.text.substr(0, 80);
        EXPECT_EQ(m.text, "unchanged") << "a refused message changed the output: " << c.text.substr(0, 80);
    }
    // Only the beginning is compared here, up to the column, since the rest is the JSON parser's
    // wording. Columns count from 1 in bytes: in the longest case 26 bytes come before the
    // caption's text and 60000 letters follow, so the bad byte stands at column 60027.
    for (const Case& c : syntax) {
        Message m;
        m.text = "unchanged";
        const std::string error = parse_message(c.text, m).value_or("(taken)");
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text.substr(0, 80);
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The caption of 60000 letters ahead of the bad byte must not be echoed back. The limit of
        // 250 bytes keeps the reason to one short line whatever the size of the input.
        EXPECT_LT(error.size(), 250u) << error.substr(0, 300);
        EXPECT_EQ(m.text, "unchanged") << "a refused message changed the output: " << c.text.substr(0, 80);
    }
}

// Opens `config` on a live panel with the modules in `gauges` (the built ones), as the bench does.
bool open_live(LivePanel& panel, const std::string& config, std::string& error, const std::string& gauges = GAUGE_DIR) {
    // Fields not set here keep the defaults of BenchSetup. A test that needs another one, such as
    // a window number, fills in a BenchSetup of its own and calls open directly.
    BenchSetup setup;
    setup.config_path = config;
    setup.gauge_dir = gauges;
    return panel.open(setup, error);
}

// A page's canvas as the frames leave it: a frame of another size starts a
// blank canvas of that size, as the page's resize does.
struct PageCanvas {
    // rgba holds four bytes for a pixel, row after row from the top, so its size is 4 * width *
    // height whenever a frame has set the size. A new page is 0 x 0 and takes its size from the
    // first frame drawn on it.
    int                  width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Reads a little-endian number of up to four bytes by starting at the last byte and shifting the
// earlier ones in: the bytes 60 02 give 0x02, then 0x0260, which is 608. at() throws when a
// message is cut short, so a truncated frame fails the test instead of reading past the end.
uint32_t word(const std::vector<uint8_t>& m, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | m.at(at + i);
    return v;
}

// Draws one frame message, of the first window or (a window frame) of
// `window`, on `page` and returns its rectangles.
std::vector<render::Rect> draw_frame(PageCanvas& page, const std::vector<uint8_t>& m, size_t window = 0) {
    // The two kinds of message share one layout from the size onwards: width, height and the
    // number of rectangles, two bytes each. The window number puts that part two bytes later, so
    // every later header offset is counted from head.
    const bool first = window == 0;
    EXPECT_EQ(word(m, 0, 4), first ? kFrameMessage : kWindowFrameMessage);
    const size_t head = first ? 8 : 10;  // a window frame names its window before the size
    if (!first) EXPECT_EQ(word(m, 8, 2), window);
    const int width = static_cast<int>(word(m, head, 2)), height = static_cast<int>(word(m, head + 2, 2));
    // The new canvas is filled with zeros, which is black with alpha 0. Whatever a frame fails to
    // send after a resize therefore stays visibly wrong and makes shows() return false, instead of
    // being hidden by pixels from before.
    if (width != page.width || height != page.height) page = {width, height, std::vector<uint8_t>(4u * width * height)};
    std::vector<render::Rect> rects;
    size_t at = first ? kFrameHeaderBytes : kWindowFrameHeaderBytes;
    // Each rectangle is a header of x, y, width and height followed directly by its pixels, with
    // no padding at the end of a row. at has to move by exactly 4 * w * h, or the next header is
    // read out of the middle of the pixels.
    for (uint32_t n = word(m, head + 4, 2); n > 0; --n) {
        const int x = static_cast<int>(word(m, at, 2)), y = static_cast<int>(word(m, at + 2, 2));
        const int w = static_cast<int>(word(m, at + 4, 2)), h = static_cast<int>(word(m, at + 6, 2));
        at += kRectHeaderBytes;
        // Rectangles of one frame must be disjoint, since an overlap would send the same pixels
        // twice. Comparing with all the earlier ones is quadratic, which is fine for the short
        // lists of a panel.
        for (const render::Rect& before : rects)
            EXPECT_FALSE(render::overlaps(before, {x, y, x + w, y + h})) << "rectangles of one frame overlap";
        rects.push_back({x, y, x + w, y + h});
        EXPECT_LE(x + w, width);
        EXPECT_LE(y + h, height);
        // A row of the rectangle is contiguous in the message but lies inside a wider row of the
        // page. On a page 608 wide, a rectangle at (16, 16) begins at byte 4 * (16 * 608 + 16) =
        // 38976, and its next row begins 2432 bytes later.
        for (int row = 0; row < h; ++row, at += 4u * w)
            std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(at), 4 * w,
                        page.rgba.begin() + 4 * (static_cast<std::ptrdiff_t>(y + row) * width + x));
    }
    // The count in the header and the length of the message have to agree. Bytes left over would
    // mean that the sender wrote more rectangles, or larger ones, than it announced.
    EXPECT_EQ(at, m.size()) << "bytes past the last rectangle";
    return rects;
}

// The comparison is exact, with no tolerance. A picture without an alpha plane counts as fully
// opaque, so the page must then hold 255 for alpha and not the 0 that a blank canvas starts with.
bool shows(const PageCanvas& page, const render::Canvas& picture) {
    if (page.width != picture.width || page.height != picture.height) return false;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const render::Rgb& p = picture.pixels[i];
        const uint8_t alpha = picture.alpha.empty() ? 255 : picture.alpha[i];
        if (page.rgba[4 * i] != p.r || page.rgba[4 * i + 1] != p.g || page.rgba[4 * i + 2] != p.b ||
            page.rgba[4 * i + 3] != alpha)
            return false;
    }
    return true;
}

// The order of the rectangles counts too. The sizes are compared first because this form of
// std::equal takes its length from the first range and would run past the end of a shorter second
// one.
bool same_rects(const std::vector<render::Rect>& a, const std::vector<render::Rect>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const render::Rect& p, const render::Rect& q) {
               return p.x0 == q.x0 && p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1;
           });
}

std::string example_panel() { return std::string(SOURCE_DIR) + "/examples/panel/panel.cfg"; }

// The example panel's text without its background: a window that follows
// its gauges, and a panel.cfg that needs no bitmap beside it.
std::string plain_example() {
    // rfind with position 0 matches only at the start of a line, so "file=" elsewhere in a line is
    // kept. What is dropped is the background's line; the window's other lines and its gauges stay
    // as they are.
    std::ifstream in(example_panel());
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("file=", 0) != 0) out += line + "\n";
    return out;
}

// Sends a message the way a page does, through the parser, so the tests cover the JSON as well as
// the action. A message that does not parse is reported here with its text, apart from errors the
// panel itself answers with.
Reply apply(LivePanel& panel, const std::string& json) {
    Message m;
    EXPECT_EQ(parse_message(json, m), std::nullopt) << json;
    return panel.apply(m);
}

// The frames a page draws carry exactly what the panel drew again, none
// overlapping another, with each pixel's alpha, and a page that joined at
// any point and drew every frame since shows the panel's picture, through
// moves that keep and that change the panel's size; over a background the
// size stays, and a gauge moved past its edge is clipped. A page that joins
// late gets the picture in bands, one after each cycle's frame, and shows it
// too once the last has come.
TEST(LiveFrames, CarryThePanelsDirtyListAndRebuildItsPicture) {
    const std::string example = std::string(SOURCE_DIR) + "/examples/panel/panel.cfg";
    // The example panel without its background: a window that follows its gauges.
    const std::string plain = ::testing::TempDir() + "serve_plain_" + std::to_string(test::process_id()) + ".cfg";
    {
        // The block closes both streams before the loop opens the new file. Without it the last
        // lines could still be in the output buffer when the panel reads its configuration.
        std::ifstream in(example);
        std::ofstream out(plain);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("file=", 0) != 0) out << line << "\n";
    }
    // The same script of changes runs over both kinds of window. They part at cycle 30, where the
    // background holds the size and the plain window grows.
    for (const std::string& config : {example, plain}) {
        const bool fixed = config == example;
        SCOPED_TRACE(fixed ? "over the example's background" : "without a background");
        LivePanel panel;
        std::string error;
        ASSERT_TRUE(open_live(panel, config, error)) << error;
        EXPECT_EQ(panel.panel().has_background(0), fixed);
        EXPECT_NE(panel.hello().find(fixed ? "\"fixed\":true" : "\"fixed\":false"), std::string::npos);
        PageCanvas page;
        // frame(true) carries the whole picture, whatever has changed, which a page needs before
        // any partial frame makes sense. The later frame(false) calls carry just the changes of
        // one cycle.
        draw_frame(page, panel.frame(true));  // the page connects
        EXPECT_TRUE(shows(page, panel.panel().picture()));
        const PixPoint size = panel.panel().size();
        bool some_empty = false;
        PageCanvas late;
        // next_row is -1 until the late page joins, then the first row it has not been sent yet.
        // pieces counts its bands, to prove at the end that the joining really overlapped the two
        // moves.
        int next_row = -1, pieces = 0;
        // The late page's next band, as the server sends it after what it had queued.
        const auto next_piece = [&] {
            if (next_row < 0 || next_row >= panel.panel().picture().height) return;
            // picture_rows takes a budget in bytes and moves next_row on itself, so the old value
            // is kept to check where the band began. The budget is 16 rows at the starting width.
            // Once the plain panel has grown to 560 + 96 + 16 = 672 pixels, the same bytes hold
            // fewer whole rows, hence the division by the current width.
            const int from = next_row;
            const std::vector<render::Rect> band = draw_frame(late, panel.picture_rows(0, from, 16 * 4 * size.x, next_row));
            ASSERT_EQ(band.size(), 1u);
            EXPECT_TRUE(band[0] == (render::Rect{0, from, late.width, next_row}));
            EXPECT_EQ(next_row - from, std::min(16 * size.x / late.width, late.height - from)) << "rows that fit the bytes";
            ++pieces;
        };
        for (int n = 0; n < 70; ++n) {
            // The canvas gets its size ahead of the first frame, as a page does from hello. A
            // partial frame then lands on a canvas of the right size, and the rows without a band
            // yet stay blank.
            if (n == 12) {
                late = {size.x, size.y, std::vector<uint8_t>(4u * size.x * size.y)};  // its hello's size
                next_row = 0;
            }
            // The two set messages give the needles something to follow during the cycles after
            // them. They send no frame that has to be drawn here: the change shows up in the
            // frames of later cycles.
            if (n == 5) apply(panel, R"({"type":"set","token":138,"value":9000})");
            if (n == 10) apply(panel, R"({"type":"set","token":624,"value":80})");
            if (n == 20) {
                // A move is answered with its own frame at once, outside the cycle. Both pages
                // have to draw it, because the frame of the next cycle lists only what changed
                // after it.
                const Reply moved = apply(panel, R"({"type":"layout","gauge":4,"x":440,"y":480,"width":96})");
                ASSERT_EQ(moved.frames.size(), 1u);
                EXPECT_TRUE(same_rects(draw_frame(page, moved.frames[0]), panel.panel().dirty()));
                draw_frame(late, moved.frames[0]);
                EXPECT_EQ(page.width, size.x) << "a move inside the panel keeps its size";
            }
            if (n == 30) {
                // The right edge now lies at 560 + 96 = 656, beyond the first size of the panel.
                // Without a background the window grows, and the frame must rebuild the page from
                // blank; with one, the part past the edge is clipped and the canvas stays.
                const Reply grown = apply(panel, R"({"type":"layout","gauge":4,"x":560,"y":480,"width":96})");
                ASSERT_EQ(grown.frames.size(), 1u);
                draw_frame(page, grown.frames[0]);
                draw_frame(late, grown.frames[0]);
                if (fixed)
                    EXPECT_EQ(page.width, size.x) << "a window over a background keeps its size";
                else
                    EXPECT_GT(page.width, size.x) << "the page's canvas follows the panel's new size";
            }
            EXPECT_TRUE(panel.cycle().empty()) << "no gauge stopped";
            // frame(false) is read after cycle() and compared with the same cycle's dirty list.
            // Another cycle in between would replace that list, and its changes would be lost to
            // the pages.
            const std::vector<uint8_t> frame = panel.frame(false);
            const std::vector<render::Rect> rects = draw_frame(page, frame);
            EXPECT_TRUE(same_rects(rects, panel.panel().dirty())) << "cycle " << n;
            some_empty |= rects.empty();
            ASSERT_TRUE(shows(page, panel.panel().picture())) << "cycle " << n;
            // The frame goes first and the band second. The band is cut from the picture as it is
            // after this cycle, so it can cover what the frame drew, while a frame from an earlier
            // cycle drawn over a newer band would put old pixels back. Bands that have arrived are
            // kept up to date by the frames that follow.
            if (n >= 12) {
                draw_frame(late, frame);
                next_piece();
            }
        }
        // The late page joins at cycle 12, so 19 bands are out by the end of cycle 30. More than
        // 20 shows that bands were still coming after the second move.
        EXPECT_GT(pieces, 20) << "the bands ran on past both moves";
        EXPECT_EQ(next_row, panel.panel().picture().height) << "every band came";
        EXPECT_TRUE(shows(late, panel.panel().picture())) << "the late page, built from bands, shows the picture";
        // picture() was compared in each cycle. The page is now held against render() as well, so
        // an error that the page and picture() share would still be noticed.
        EXPECT_TRUE(shows(page, panel.panel().render()));
        // A cycle without changes still makes a frame, with a count of 0. That keeps the rule of
        // one frame for a cycle, which the tests that index frames by window rely on.
        EXPECT_TRUE(some_empty) << "a cycle that changes nothing sends no rectangles";
        EXPECT_TRUE(panel.finish().empty());
    }
    std::remove(plain.c_str());
}

// Every window that has gauges runs on the bench, each frame naming its
// window; a page that draws them rebuilds every window's picture, and a
// click, a move and a save reach the window and the line they name.
TEST(LiveWindows, EachWindowHasItsFramesAndTakesItsOwnInput) {
    ASSERT_TRUE(test::modules_built({"Corvane", "Tessaly", "Mirrow"}));
    const std::string dir = ::testing::TempDir() + "serve_windows_" + std::to_string(test::process_id());
    std::filesystem::create_directories(dir);
    const std::string cfg = dir + "/panel.cfg";
    // The empty section in the middle makes a window's index on the bench differ from its number
    // in panel.cfg: index 1 is [Window02]. Messages use the index, and the lines below would not
    // notice a mix-up if the two were equal.
    const std::string text = "[Window00]\ngauge00=Corvane!Fuel, 0, 0\n[Window01]\n[Window02]\n"
                             "gauge00=Tessaly!Pellwick omi lites, 10, 10, 218\ngauge01=Mirrow!Mirrow, 240, 10\n";
    std::ofstream(cfg) << text;
    BenchSetup setup;
    setup.config_path = cfg;
    setup.gauge_dir = GAUGE_DIR;
    LivePanel panel;
    std::string error;
    ASSERT_TRUE(panel.open(setup, error)) << error;
    ASSERT_EQ(panel.panel().window_count(), 2u) << "[Window01] has no gauges";
    const std::string hello = panel.hello();
    EXPECT_NE(hello.find("\"windows\":[{\"index\":0,\"number\":0,\"name\":\"[Window00]\""), std::string::npos) << hello;
    EXPECT_NE(hello.find("{\"index\":1,\"number\":2,\"name\":\"[Window02]\",\"width\":310,\"height\":108,"),
              std::string::npos) << hello;
    // Gauges are numbered through all the windows, not from 0 in each. Mirrow is the second gauge
    // of its window but gauge 2 of the panel, and that is the number a layout message has to give.
    EXPECT_NE(hello.find("{\"index\":2,\"window\":1,\"name\":\"Mirrow!Mirrow\""), std::string::npos) << hello;

    PageCanvas pages[2];
    // There is one frame for each window, in the order of their indexes. draw_frame is told the
    // index so that it can check the number in the second window's header.
    std::vector<std::vector<uint8_t>> frames = panel.frames(true);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t w = 0; w < 2; ++w) draw_frame(pages[w], frames[w], w);
    for (int n = 0; n < 12; ++n) {
        if (n == 2) {
            // The gauge's corner is at (10, 10), so the click is 16 and 23 pixels into it. The
            // reply gives the point in the gauge's own pixels, half of that here: 8, and 11 after
            // rounding down.
            const Reply hit = apply(panel, R"({"type":"click","x":26,"y":33,"window":1})");  // Tessaly's inner test box
            ASSERT_EQ(hit.to_sender.size(), 1u);
            EXPECT_NE(hit.to_sender[0].find("\"gauge\":1,\"x\":8,\"y\":11,\"hit\":true"), std::string::npos)
                << hit.to_sender[0];
        }
        if (n == 6) {
            // The message names no window: the gauge's number is enough to find it. One frame
            // comes back, for the window that holds the gauge, and the other window's page needs
            // nothing.
            const Reply moved = apply(panel, R"({"type":"layout","gauge":2,"x":250,"y":12,"width":60})");
            ASSERT_EQ(moved.frames.size(), 1u);
            draw_frame(pages[1], moved.frames[0], 1);
        }
        panel.cycle();
        frames = panel.frames(false);
        for (size_t w = 0; w < 2; ++w) draw_frame(pages[w], frames[w], w);
        // Both windows are compared after each cycle, so a change that is drawn into the wrong
        // window shows up in the cycle that made it.
        for (size_t w = 0; w < 2; ++w) ASSERT_TRUE(shows(pages[w], panel.panel().picture(w))) << "cycle " << n << ", window " << w;
    }
    // A page that joins now gets each window's picture in bands, the
    // second's as window frames.
    for (size_t w = 0; w < 2; ++w) {
        PageCanvas late;
        const render::Canvas& picture = panel.panel().picture(w);
        // picture_rows sets next to the first row it did not send, and the loop carries on from
        // there until it reaches the height. The budget of ten rows keeps the bands small; the
        // last one holds what is left. The first band gives the empty page its size.
        for (int row = 0, next = 0; row < picture.height; row = next)
            draw_frame(late, panel.picture_rows(w, row, 4u * 10 * picture.width, next), w);
        EXPECT_TRUE(shows(late, picture)) << "window " << w << ", from bands";
    }
    // 2 is the number of the last section but not an index on the bench, which has 0 and 1. It
    // must be refused and not be taken for [Window02].
    const Reply missing = apply(panel, R"({"type":"hover","x":1,"y":1,"window":2})");
    ASSERT_EQ(missing.to_sender.size(), 1u);
    EXPECT_NE(missing.to_sender[0].find("hover: no window 2 on the bench (it shows 2)"), std::string::npos);
    // Recording is refused outright with two windows, because a scenario could describe only one
    // of them and the replay would lack the rest.
    const Reply record = apply(panel, R"({"type":"record"})");
    ASSERT_EQ(record.to_sender.size(), 1u);
    EXPECT_NE(record.to_sender[0].find("record: a scenario holds one window"), std::string::npos);

    const Reply saved = apply(panel, R"({"type":"save"})");
    ASSERT_EQ(saved.to_all.size(), 2u) << (saved.to_sender.empty() ? "" : saved.to_sender[0]);
    std::ifstream in(cfg);
    const std::string now(std::istreambuf_iterator<char>(in), {});
    // The whole file is compared, so a save may touch nothing but the moved gauge's line. The 15
    // characters replaced are the length of "Mirrow, 240, 10"; the new text also has the width,
    // which the move gave and the old line lacked.
    EXPECT_EQ(now, std::string(text).replace(text.find("Mirrow, 240, 10"), 15, "Mirrow, 250, 12, 60"));
    EXPECT_TRUE(panel.finish().empty());

    // --window N still runs that window alone.
    LivePanel one;
    // Here the value is the number from panel.cfg, not the index. The window chosen is then the
    // first on the bench, so window_number(0) is 2 while messages would address it as window 0.
    setup.window = 2;
    ASSERT_TRUE(one.open(setup, error)) << error;
    EXPECT_EQ(one.panel().window_count(), 1u);
    EXPECT_EQ(one.panel().window_number(0), 2);
    EXPECT_TRUE(one.finish().empty());
    base::remove_tree(dir);
}

// Makes a message whose size is all that matters. It is shared and constant, so that one copy can
// stand in the queues of several pages at once.
std::shared_ptr<const OutMessage> out_of(size_t bytes) {
    return std::make_shared<const OutMessage>(OutMessage{false, std::vector<uint8_t>(bytes)});
}

// A message for every page is kept once, until the last page has written it.
TEST(Outbox, KeepsEachMessageOnceUntilTheLastPageHasIt) {
    // The box takes 1000 bytes and 8 pages, more than this test uses, so nothing is dropped and
    // the byte count shows the sharing alone. join and post return the pages they had to drop,
    // which is why each result must be empty.
    Outbox box(1000, 8);
    for (Outbox::PageId page : {1, 2, 3}) EXPECT_TRUE(box.join(page).empty());
    const auto frame = out_of(300);
    EXPECT_TRUE(box.post_all(frame).empty()) << "three pages share 300 bytes, not 900";
    // Page 2 now has two messages waiting while pages 1 and 3 have one. The total is 300 + 100 =
    // 400, since the shared frame is counted once.
    EXPECT_TRUE(box.post(2, out_of(100)).empty());
    EXPECT_EQ(box.bytes(), 400u);
    EXPECT_EQ(box.front(1), frame);
    // pop takes a page's oldest message off its own queue. The frame's bytes stay counted until
    // the last queue that holds it lets go, here when page 3 leaves, which brings the total down
    // to the 100 bytes meant for page 2.
    box.pop(1);
    box.pop(2);
    EXPECT_EQ(box.bytes(), 400u) << "page 3 still needs the frame";
    box.leave(3);
    EXPECT_EQ(box.bytes(), 100u);
    box.pop(2);
    EXPECT_EQ(box.bytes(), 0u);
    EXPECT_EQ(box.front(2), nullptr);
    // Posting to a page that is not in the box is no error. A page can close between the moment a
    // reply is made and the moment it is posted, and bytes stored for it would never be taken out
    // again.
    EXPECT_TRUE(box.post(9, out_of(5)).empty()) << "a page that is gone gets nothing";
    EXPECT_EQ(box.bytes(), 0u);
}

// At either cap the page furthest behind goes: the one whose oldest message
// was posted first, or, with none behind, the one that joined first.
TEST(Outbox, DropsThePageFurthestBehindAtEitherCap) {
    Outbox box(100, 3);
    for (Outbox::PageId page : {1, 2, 3}) box.join(page);
    std::vector<Outbox::PageId> dropped;
    // Pages 1 and 3 read each message and page 2 reads none, so the bytes it holds grow 40, 80,
    // 120. The third message passes the cap of 100 and page 2 has to go, although the pages after
    // it in the list have the same message waiting at that moment.
    for (int n = 0; n < 3 && dropped.empty(); ++n) {
        dropped = box.post_all(out_of(40));
        box.pop(1);  // page 1 reads; 2 and 3 do not
        box.pop(3);
    }
    EXPECT_EQ(dropped, std::vector<Outbox::PageId>{2});
    EXPECT_EQ(box.bytes(), 0u) << "what only page 2 needed is let go";
    // Dropping page 2 left room for one more of the three pages, so this join costs nobody a
    // place.
    EXPECT_TRUE(box.join(4).empty());
    box.post(3, out_of(10));  // page 3 falls behind
    // Page 3 is the only one with a message waiting, so it gives way to page 5 although page 1
    // joined before it. Being behind weighs more than age.
    EXPECT_EQ(box.join(5), std::vector<Outbox::PageId>{3});
    // All the queues are empty now, and the order of joining decides. Page 1 is the oldest of
    // those left, which makes 4, 5 and 6 the final three.
    EXPECT_EQ(box.join(6), std::vector<Outbox::PageId>{1}) << "none behind: the first to join";
    EXPECT_TRUE(box.has(4) && box.has(5) && box.has(6));
}

// Pages that never read fill the outbox; one that reads, joining at any
// time, is never the one dropped, and the bytes kept stay within the cap.
TEST(Outbox, APageThatReadsAlwaysGetsIn) {
    // The largest message is a third of the cap. One message alone therefore fits, and a page that
    // empties its queue after each turn should not be blamed when the box is full.
    constexpr size_t kCap = 10'000;
    Outbox box(kCap, 16);
    // The fixed seed gives the same sequence of random bits in each run, so a failure can be
    // repeated and traced to its message number.
    std::mt19937 rng(7);
    Outbox::PageId next = 1;
    const Outbox::PageId reader = 1000;
    size_t dropped_slow = 0;
    for (int n = 0; n < 2000; ++n) {
        // A new page that will not read joins every tenth turn, 200 in all, with numbers that stay
        // below the reader's 1000. The reader comes at turn 500, when the box already holds slow
        // pages, so its joining has to push one of them out if there is no place.
        if (n % 10 == 0) dropped_slow += box.join(next++).size();
        if (n == 500) box.join(reader);
        const size_t size = std::uniform_int_distribution<size_t>(1, kCap / 3)(rng);
        // Two of three messages go to all the pages and the third to the reader alone. Private
        // messages must not make the reader look behind either. Before turn 500 they go to a page
        // that has not joined and are dropped without effect.
        const std::vector<Outbox::PageId> dropped = n % 3 ? box.post_all(out_of(size)) : box.post(reader, out_of(size));
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), reader), 0) << "message " << n;
        dropped_slow += dropped.size();
        EXPECT_LE(box.bytes(), kCap) << "message " << n;
        while (box.front(reader)) box.pop(reader);
    }
    EXPECT_TRUE(box.has(reader));
    // The box holds 16 pages and one place is the reader's, so at most 15 of the 200 slow pages
    // can be left. The limit of 150 leaves some room, as the count leaves out a page dropped for
    // the reader's own joining.
    EXPECT_GT(dropped_slow, 150u) << "the slow pages are the ones that go";
}

// What the bench writes is JSON the page can read whatever the panel holds:
// bytes of a name that are not UTF-8 go out as U+FFFD, numbers that are not
// finite as the strings the page reads back, and finite ones round-trip.
TEST(LiveMessages, AreValidJsonThatGivesBackEveryValue) {
    // The folder has a module file for Corvane and none for the second name. That gauge becomes a
    // placeholder, and its odd byte has to pass through hello and the list of problems, the two
    // places where names from panel.cfg leave the bench.
    const std::string dir = ::testing::TempDir() + "serve_json_" + std::to_string(test::process_id());
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(test::module_path("Corvane"), dir + "/Corvane.gau",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Caf\xE9!Gauge, 300, 0\n";
    LivePanel panel;
    std::string error;
    ASSERT_TRUE(open_live(panel, dir + "/panel.cfg", error, dir)) << error;

    const nlohmann::json hello = nlohmann::json::parse(panel.hello());  // throws on text that is not UTF-8
    EXPECT_EQ(hello.at("type"), "hello");
    ASSERT_EQ(hello.at("gauges").size(), 2u);
    // The byte E9 is no valid UTF-8 before the "!", so it is replaced by ef bf bd, the encoding of
    // U+FFFD. The rest of the name is unharmed.
    EXPECT_EQ(hello.at("gauges")[1].at("name"), "Caf\xEF\xBF\xBD!Gauge");
    EXPECT_EQ(hello.at("gauges")[1].at("placeholder"), true);
    ASSERT_EQ(hello.at("problems").size(), 1u);
    // A problem's text escapes the byte before it is sent.
    EXPECT_NE(hello.at("problems")[0].get<std::string>().find("module \"Caf\\xe9\""), std::string::npos)
        << hello.at("problems")[0];

    struct Case {
        const char*    sent;      // the value field of a set message
        nlohmann::json expected;  // tokens["138"] of the values message
    };
    // The finite values lie at the ends of what a double can hold, from the smallest, 5e-324, to
    // the largest, so output with too few digits fails the exact comparison. The last three are
    // compared as strings, which also avoids that nan is not equal to itself.
    const Case cases[] = {
        {"0.1", 0.1},
        {"-123456.789e10", -123456.789e10},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        {"4294967295", 4294967295.0},
        {"\"inf\"", "inf"},
        {"\"-inf\"", "-inf"},
        {"\"nan\"", "nan"},
    };
    for (const Case& c : cases) {
        // The call is qualified to turn off lookup by argument type. A std::string argument brings
        // in namespace std, whose own apply template accepts anything and could be chosen instead
        // of the helper above.
        const Reply r = serve::apply(panel, std::string(R"({"type":"set","token":138,"value":)") + c.sent + "}");
        ASSERT_EQ(r.to_all.size(), 1u) << c.sent;
        const nlohmann::json values = nlohmann::json::parse(r.to_all[0]);
        EXPECT_EQ(values.at("type"), "values");
        // The keys of a JSON object are strings, so the token is looked up as "138" and not as a
        // number.
        EXPECT_EQ(values.at("tokens").at("138"), c.expected) << c.sent << " came back in " << r.to_all[0];
    }
    // The missing module is the one problem left. The values that are not finite, though unusual,
    // must not have been counted as another.
    const std::vector<std::string> problems = panel.finish();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("unknown module"), std::string::npos) << problems[0];
    base::remove_tree(dir);
}

// The sidebar names every module that reads a token, whether through a needle
// or icon or through a variable it refreshes: two copies of Corvane (a
// needle on 138) and of Mirrow (RefreshVar of 67), each a module of its own.
TEST(LiveTokens, NameEveryModuleAndGaugeThatReadsThem) {
    const std::string dir = ::testing::TempDir() + "serve_readers_" + std::to_string(test::process_id());
    std::filesystem::create_directories(dir);
    for (const char* module : {"Corvane", "Mirrow"})
        for (const std::string& copy : {std::string(module), std::string(module) + "2"})
            std::filesystem::copy_file(test::module_path(module), dir + "/" + copy + ".gau",
                                       std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=Corvane!Fuel, 0, 0\ngauge01=Corvane2!Fuel, 300, 0\n"
                                         "gauge02=Mirrow!Mirrow, 0, 300\ngauge03=Mirrow2!Mirrow, 300, 300\n";
    LivePanel panel;
    std::string error;
    ASSERT_TRUE(open_live(panel, dir + "/panel.cfg", error, dir)) << error;
    // The gauges run for three cycles before hello is asked for, so what they read while running
    // is known by then as well as what their tables name.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(panel.cycle().empty());

    // Indexing the map with a token that hello did not list gives a null value. The comparison
    // then fails with both lists printed, where at() would only throw.
    std::map<uint32_t, nlohmann::json> modules;
    const nlohmann::json hello = nlohmann::json::parse(panel.hello());
    for (const auto& t : hello.at("tokens")) modules[t.at("token").get<uint32_t>()] = t.at("modules");
    EXPECT_EQ(modules[138], nlohmann::json({"Corvane", "Corvane2"}));
    EXPECT_EQ(modules[67], nlohmann::json({"Mirrow", "Mirrow2"}));
    panel.finish();
    base::remove_tree(dir);
}

// A copy of the module `name` in `dir` with an int3 where the routine that
// `routine` finds in the installed gauge starts.
::testing::AssertionResult plant_trap(const std::string& name, const std::string& dir,
                                      const std::function<const void*(test::LoadedGauge&)>& routine) {
    // The gauge is loaded and installed in this process just to learn where the routine starts.
    // The address minus the module's base is an offset that holds for any load address, so it can
    // be looked up in the file.
    test::LoadedGauge loaded(name);
    if (loaded.gauge == nullptr) return ::testing::AssertionFailure() << loaded.error;
    loaded.host.install(*loaded.gauge);
    const pe::Module& module = *loaded.module;
    const uint32_t at = test::addr(routine(loaded)) - module.base();
    // The address has been turned into an offset, so the gauge can be shut down before the file is
    // read. The routine must not be followed after this point.
    loaded.host.kill(*loaded.gauge);
    std::ifstream in(test::module_path(name), std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    bool planted = false;
    // An offset in memory is not an offset in the file, since sections are aligned differently in
    // the two. With a section loaded at 0x1000 and stored at 0x400, the routine at 0x1234 is byte
    // 0x634 of the file. The bound is raw_size because memory beyond it has no bytes in the file.
    for (const pe::Section& sec : module.info().sections)
        if (at >= sec.virtual_address && at - sec.virtual_address < sec.raw_size) {
            // CC is the one-byte int3 instruction, so a single changed byte makes the processor
            // trap as soon as the routine is entered, with no need to fit the length of the
            // instruction it covers.
            bytes.at(sec.raw_offset + (at - sec.virtual_address)) = '\xCC';
            planted = true;
        }
    if (!planted) return ::testing::AssertionFailure() << "no file bytes for the routine at " << at;
    // Only the copy in dir carries the trap. It keeps the module's own file name, so panel.cfg can
    // name it as usual and other tests go on using the built one.
    std::ofstream(dir + "/" + name + ".gau", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return ::testing::AssertionSuccess();
}

// A gauge whose code faults is stopped at once, in a cycle or in a click:
// every page learns that it is a placeholder and why, the next frame draws
// the placeholder, a page that connects later lists it as one, and the
// problem is reported once when the bench stops.
TEST(LiveFrames, AGaugeTheGuardStopsBecomesAPlaceholderOnThePages) {
    struct Case {
        const char* label;
        const char* module;
        const char* line;  // its panel.cfg line, at 0, 0
        std::function<const void*(test::LoadedGauge&)> routine;
        bool        by_click;  // the fault comes with a click at (13, 13), not a cycle
        const char* problem;
    };
    // The two cases reach the guard by different ways: one through the cycle that the bench runs
    // itself, one through a page's message. The mouse routine is taken from the second mouse
    // rectangle, the one that a click at (13, 13) is meant to hit.
    const Case cases[] = {
        {"the update routine", "Corvane", "Corvane!Fuel, 0, 0",
         [](test::LoadedGauge& g) { return reinterpret_cast<const void*>(g.gauge->header->update); }, false,
         "Corvane!Fuel: update routine: module code at"},
        {"a mouse function", "Tessaly", "Tessaly!Pellwick omi lites, 0, 0",
         [](test::LoadedGauge& g) { return reinterpret_cast<const void*>(g.gauge->mouse_rects[1].mouse_function); }, true,
         "Tessaly!Pellwick omi lites: mouse function routine: module code at"},
    };
    for (const Case& c : cases) {
        const std::string dir = ::testing::TempDir() + "serve_stopped_" + std::to_string(test::process_id());
        // Both cases use the same folder name. It has to be emptied first, because the plain
        // copy_file below fails when its target exists.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(plant_trap(c.module, dir, c.routine)) << c.label;
        std::filesystem::copy_file(test::module_path("Mirrow"), dir + "/Mirrow.gau");
        std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=" << c.line << "\ngauge01=Mirrow!Mirrow, 320, 0, 96\n";

        BenchSetup setup;
        setup.config_path = dir + "/panel.cfg";
        setup.gauge_dir = dir;
        LivePanel panel;
        std::string error;
        ASSERT_TRUE(panel.open(setup, error)) << c.label << ": " << error;
        PageCanvas page;
        draw_frame(page, panel.frame(true));
        std::vector<std::string> told;
        // The messages for the pages come back in different ways: a click has them in its reply, a
        // cycle returns them directly. told gathers them so that the checks after this are the
        // same for both.
        if (c.by_click) {
            // The trap is in the mouse routine, so a cycle must still run clean here. It shows
            // that the module works until the click and that the click is what stops it.
            EXPECT_TRUE(panel.cycle().empty()) << c.label;
            draw_frame(page, panel.frame(false));
            const Reply clicked = apply(panel, R"({"type":"click","x":13,"y":13})");
            ASSERT_EQ(clicked.to_sender.size(), 1u) << c.label;
            // The click did land on a mouse rectangle, but its routine did not finish, so the
            // sender is not told of a hit.
            EXPECT_NE(clicked.to_sender[0].find("\"hit\":false"), std::string::npos) << clicked.to_sender[0];
            ASSERT_EQ(clicked.frames.size(), 1u) << c.label << ": the placeholder is drawn at once, paused or not";
            draw_frame(page, clicked.frames[0]);
            told = clicked.to_all;
        } else {
            told = panel.cycle();
            // The stopped gauge has to be in this cycle's own frame. A page that learned of the
            // placeholder while showing the old picture would be out of step until something else
            // redrew that area.
            draw_frame(page, panel.frame(false));
        }
        // The order matters: the layout message first turns the gauge into a placeholder on the
        // page, then the error says why.
        ASSERT_EQ(told.size(), 2u) << c.label;
        EXPECT_EQ(told[0].rfind("{\"type\":\"layout\",", 0), 0u) << told[0];
        EXPECT_NE(told[0].find("\"x\":0,\"y\":0,\"width\":"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("\"placeholder\":true"), std::string::npos) << told[0];
        EXPECT_EQ(told[1].rfind("{\"type\":\"error\",", 0), 0u) << told[1];
        EXPECT_NE(told[1].find(c.problem), std::string::npos) << told[1];
        EXPECT_TRUE(shows(page, panel.panel().picture())) << c.label;
        EXPECT_TRUE(shows(page, panel.panel().render())) << c.label;
        const nlohmann::json hello = nlohmann::json::parse(panel.hello());
        EXPECT_EQ(hello.at("gauges")[0].at("placeholder"), true) << c.label << ": a new page lists it as a placeholder";
        // A gauge that has been stopped is not called again, so the next cycle has nothing to
        // report. Telling the pages in each cycle would flood them.
        EXPECT_TRUE(panel.cycle().empty()) << c.label << ": the pages are told once";
        const std::vector<std::string> problems = panel.finish();
        ASSERT_EQ(problems.size(), 1u) << c.label;
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        base::remove_tree(dir);
    }
}

// The bench writes only inside the panel's folder, and replaces nothing
// there unless the page asks: a recording's name or panel.cfg.bak that is a
// symlink, to a file outside or to nothing, sends no write through it. The
// panel.cfg itself may be a symlink, and is saved where it points.
TEST(LiveFiles, StayInThePanelsFolderAndReplaceNothingUnasked) {
#ifdef _WIN32
    GTEST_SKIP() << "its cases are symlinks, which Wine cannot make";
#endif
    namespace fs = std::filesystem;
    // The panel's folder sits one level down in root, so that there is a place outside it that the
    // test owns. Any write that escapes lands in root or elsewhere, where the checks at the end
    // can see it.
    const fs::path root = fs::path(::testing::TempDir()) / ("serve_files_" + std::to_string(test::process_id()));
    fs::remove_all(root);
    const fs::path dir = root / "panel", real = root / "elsewhere";
    fs::create_directories(dir);
    fs::create_directories(real);
    const std::string original = plain_example();
    // Written in binary so that the backup can later be compared byte for byte with the same text.
    std::ofstream(real / "real.cfg", std::ios::binary) << original;
    fs::create_symlink(real / "real.cfg", dir / "panel.cfg");
    std::ofstream(root / "outside.txt") << "outside";
    fs::create_symlink(root / "outside.txt", dir / "take1.scenario");
    // This link points to nothing. A test for existence that follows links would call the name
    // free, and opening it for writing would then create nowhere.txt outside the folder. The name
    // itself has to be looked at, not its target.
    fs::create_symlink(root / "nowhere.txt", dir / "take2.scenario");
    fs::create_symlink(root / "outside.txt", dir / "panel.cfg.bak");

    LivePanel panel;
    std::string error;
    ASSERT_TRUE(open_live(panel, (dir / "panel.cfg").string(), error)) << error;
    // A leading dot is refused, which keeps out "../" as well as hidden files. The check comes
    // when the recording starts, before any work is put into it.
    EXPECT_EQ(apply(panel, R"({"type":"record","file":"../take.scenario"})").to_sender.at(0),
              R"({"type":"error","message":"record: the file name must not start with . or -"})");
    // A name that is taken does not stop the recording from starting. The question whether to
    // replace it is put at the stop, when there is something to write.
    ASSERT_TRUE(apply(panel, R"({"type":"record","file":"take1.scenario"})").to_sender.empty());
    panel.cycle();
    // Stopping twice without permission must leave the recording open both times, or the work
    // would be lost to a mere question. It can be stopped a third time below because of that.
    for (const char* name : {"take1.scenario", "take2.scenario"}) {
        const Reply r = serve::apply(panel, std::string(R"({"type":"stop","file":")") + name + "\"}");
        ASSERT_EQ(r.to_sender.size(), 1u) << name;
        EXPECT_EQ(r.to_sender[0], std::string(R"({"type":"exists","file":")") + name + R"(","message":")" +
                                      (dir / name).string() + R"( exists already; replace it?"})");
        EXPECT_TRUE(r.to_all.empty()) << name << ": the recording is still open";
    }
    // Asked to replace, the entry itself is replaced, not what it points to.
    const Reply replaced = apply(panel, R"({"type":"stop","file":"take1.scenario","replace":true})");
    ASSERT_EQ(replaced.to_all.size(), 2u);
    EXPECT_EQ(replaced.to_all[0].rfind(R"({"type":"recorded","file":"take1.scenario")", 0), 0u) << replaced.to_all[0];
    // The entry is an ordinary file afterwards, so the link was replaced rather than written
    // through. The unchanged text of outside.txt at the end is the other half of this check.
    EXPECT_FALSE(fs::is_symlink(dir / "take1.scenario"));
    EXPECT_EQ(test::slurp((dir / "take1.scenario").string()).rfind("# Recorded by gaugehost serve", 0), 0u);

    // Two saves: the .bak, its own file now, holds panel.cfg as it was before the first.
    for (int x : {440, 450}) {
        serve::apply(panel, R"({"type":"layout","gauge":4,"x":)" + std::to_string(x) + R"(,"y":312,"width":96})");
        const Reply saved = apply(panel, R"({"type":"save"})");
        ASSERT_EQ(saved.to_all.size(), 2u) << (saved.to_sender.empty() ? "" : saved.to_sender[0]);
    }
    EXPECT_FALSE(fs::is_symlink(dir / "panel.cfg.bak"));
    EXPECT_EQ(test::slurp((dir / "panel.cfg.bak").string()), original);
    // Saving has to write to the link's target. Replacing the entry, as is right for a recording,
    // would here cut the link and leave real.cfg out of date.
    EXPECT_TRUE(fs::is_symlink(dir / "panel.cfg")) << "panel.cfg stays a link";
    // The spaces before the numbers are those of the original line. A save rewrites the numbers
    // alone and keeps the alignment a person gave the file.
    EXPECT_NE(test::slurp((real / "real.cfg").string()).find("gauge04=Mirrow!Mirrow,              450, 312, 96"),
              std::string::npos)
        << test::slurp((real / "real.cfg").string());

    EXPECT_EQ(test::slurp((root / "outside.txt").string()), "outside") << "a file outside the panel's folder was written";
    EXPECT_FALSE(fs::exists(root / "nowhere.txt")) << "a dangling link made a file outside the panel's folder";
    EXPECT_TRUE(panel.finish().empty());
    base::remove_tree(root.string());
}

// The panel's picture stays within 16 M pixels: a move past that, or a
// panel.cfg window that draws more, is refused with the sizes.
TEST(LiveLayout, RefusesAPictureOfMoreThan16MPixels) {
    const std::string plain = ::testing::TempDir() + "serve_plain_big_" + std::to_string(test::process_id()) + ".cfg";
    std::ofstream(plain) << plain_example();
    BenchSetup setup;
    setup.config_path = plain;
    setup.gauge_dir = GAUGE_DIR;
    LivePanel panel;
    std::string error;
    ASSERT_TRUE(panel.open(setup, error)) << error;
    // The size before the refused move is kept to show that nothing changed. The check has to come
    // before the gauge is placed, since undoing a move would be one more chance to go wrong.
    const PixPoint size = panel.panel().size();
    // The gauge's far corner plus the margins of 16 and 64 gives 6160 x 6208. That is 38241280
    // pixels, and divided by 1048576 it is 36.4, shown as 36 M, so M stands for 1024 * 1024 here.
    const Reply refused = apply(panel, R"({"type":"layout","gauge":4,"x":4096,"y":4096,"width":2048})");
    ASSERT_EQ(refused.to_sender.size(), 1u);
    EXPECT_EQ(refused.to_sender[0], R"({"type":"error","message":"layout: the panel's picture would be 6160 x 6208 pixels, 36 M; at most 16 M"})");
    EXPECT_TRUE(refused.frames.empty());
    EXPECT_EQ(panel.panel().size().x, size.x);
    EXPECT_EQ(panel.panel().gauges()[4].placement.x, 432) << "the gauge stays where it was";
    // A move far out that still fits: 3800 + 60 + 16 = 3876 and 3800 + 60 + 64 = 3924 make
    // 15209424 pixels, below the limit of 16777216. It shows that the limit is on the area and not
    // on the position.
    const Reply grown = apply(panel, R"({"type":"layout","gauge":4,"x":3800,"y":3800,"width":60})");
    ASSERT_EQ(grown.frames.size(), 1u) << (grown.to_sender.empty() ? "" : grown.to_sender[0]);
    EXPECT_EQ(panel.panel().size().x, 3876);
    EXPECT_EQ(panel.panel().size().y, 3924) << "the example's top margin is 48 pixels more than its left";
    // A panel that changes its size is sent as one rectangle covering everything, four bytes a
    // pixel, about 61 million bytes. The size alone proves that it was not cut into parts.
    EXPECT_EQ(grown.frames[0].size(), kFrameHeaderBytes + kRectHeaderBytes + 4u * 3876 * 3924) << "the whole picture";
    EXPECT_TRUE(panel.finish().empty());
    std::remove(plain.c_str());

    const std::string big = ::testing::TempDir() + "serve_big_" + std::to_string(test::process_id()) + ".cfg";
    // The same limit at loading, where no page is there to be told. The error starts with the file
    // and the section, so the person who edits panel.cfg finds the window; its number 3 is not an
    // index.
    std::ofstream(big) << "[Window03]\ngauge00=Corvane!Fuel, 4096, 4096, 2048\n";
    setup.config_path = big;
    LivePanel too_big;
    EXPECT_FALSE(too_big.open(setup, error));
    EXPECT_EQ(error, big + ": [Window03]: the panel's picture would be 6275 x 6208 pixels, 37 M; at most 16 M");
    std::remove(big.c_str());
}

// A copy of the example panel in a folder of its own, opened on a live
// panel; the folder goes with the test.
struct LiveExample {
    // dir comes before panel because members are built in the order they are declared. The
    // constructor's body then fills the folder, and open() is a step of its own so that a test can
    // check its error. The folder is removed even when an ASSERT leaves the test early.
    std::string dir;
    LivePanel   panel;

    explicit LiveExample(const std::string& leaf) : dir(::testing::TempDir() + leaf + std::to_string(test::process_id())) {
        std::filesystem::create_directories(dir);
        // The background has to come along, as panel.cfg names it and it is looked for beside that
        // file. Copies let a test save freely without touching the example itself.
        for (const char* file : {"panel.cfg", "panel.bmp"})
            std::filesystem::copy_file(std::string(SOURCE_DIR) + "/examples/panel/" + file, dir + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    ~LiveExample() { base::remove_tree(dir); }
    bool open(std::string& error) { return open_live(panel, dir + "/panel.cfg", error); }
};

// The editor's changes on a running panel: a move without a width keeps the
// gauge's size, gauges of the folder are added and taken off, and a save
// writes and deletes their lines.
TEST(LiveLayout, MovesKeepTheSizeAndGaugesOfTheFolderComeAndGo) {
    LiveExample example("serve_edit_");
    std::string error;
    ASSERT_TRUE(example.open(error)) << error;
    const std::string& dir = example.dir;
    LivePanel& panel = example.panel;
    // The catalogue goes to the page that asked and to no other, hence to_sender. at(0) throws if
    // the bench answered nothing.
    const auto catalogue = nlohmann::json::parse(apply(panel, R"({"type":"catalogue"})").to_sender.at(0));
    std::vector<std::string> found;
    // A module and the list of its gauges are joined into one string, so that the comparison
    // covers the names, the gauges and the order of the modules in one step.
    for (const auto& m : catalogue.at("modules")) found.push_back(m.at("module").get<std::string>() + ":" + m.at("gauges").dump());
    EXPECT_EQ(found, (std::vector<std::string>{R"(Corvane:["Fuel"])", R"(Halvex:["Halvex"])", R"(Mirrow:["Mirrow"])",
                                               R"(Tessaly:["Pellwick omi lites"])", R"(Zendor:["Zendor"])"}));

    // This is a copy, while moved below is a reference into the panel's own list. With a reference
    // here, both sides of the comparison would be the same gauge after the move and the test would
    // pass whatever happened.
    const panel::PanelGauge corvane = panel.panel().gauges()[0];
    apply(panel, R"({"type":"layout","gauge":0,"x":30,"y":200})");
    const panel::PanelGauge& moved = panel.panel().gauges()[0];
    EXPECT_EQ(std::make_pair(moved.placement.x, moved.placement.y), std::make_pair(30, 200));
    EXPECT_EQ(std::make_pair(moved.width, moved.height), std::make_pair(corvane.width, corvane.height)) << "a move keeps the size";
    // The size the gauge has on screen and the size its line asks for are separate. Writing the
    // current width into the line would fix a size that the file had left to the gauge.
    EXPECT_FALSE(moved.placement.width) << "and its line gives none, as before";

    // The refusals follow what panel.cfg can express. Module names are compared without regard to
    // case, so "corvane" is already there, and a comma in a name would be read as the next field
    // of the line. With five gauges, numbered 0 to 4, number 5 is the first that does not exist.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"type":"add","module":"Nothing","gauge":"G","x":1,"y":1})", "add: no module \"Nothing\" in "},
        {R"({"type":"add","module":"Corvane","gauge":"Oil","x":1,"y":1})", "add: module Corvane has no gauge \"Oil\""},
        {R"({"type":"add","module":"corvane","gauge":"Fuel","x":1,"y":1})", "add: Corvane!Fuel is on the panel already"},
        {R"({"type":"add","module":"Corvane, 1","gauge":"Fuel","x":1,"y":1})", "add: \"Corvane, 1\" cannot stand in a gauge line"},
        {R"({"type":"add","module":"Mirrow","gauge":"Mirrow","x":1,"y":1,"window":1})", "add: no window 1 on the bench"},
        {R"({"type":"remove","gauge":5})", "remove: no gauge 5 on the panel"},
    };
    for (const auto& [message, why] : refused) {
        const Reply r = apply(panel, message);
        ASSERT_EQ(r.to_sender.size(), 1u) << message;
        const std::string told = nlohmann::json::parse(r.to_sender[0]).at("message");
        // Just the beginning is compared, because some of the messages go on with the path of the
        // folder or other details.
        EXPECT_EQ(told.substr(0, std::string(why).size()), why) << told;
    }
    // None of the refused messages may have had an effect halfway, such as a gauge added and then
    // found wrong.
    ASSERT_EQ(panel.panel().gauges().size(), 5u);

    // Mirrow taken off and put back elsewhere: its old line goes, a new one
    // takes its number, in its place.
    apply(panel, R"({"type":"remove","gauge":4})");
    const Reply added = apply(panel, R"({"type":"add","module":"Mirrow","gauge":"Mirrow","x":500,"y":40,"width":80})");
    ASSERT_EQ(added.frames.size(), 1u) << (added.to_sender.empty() ? "" : added.to_sender[0]);
    ASSERT_EQ(panel.panel().gauges().size(), 5u);
    // A placeholder has no gauge behind it. The pointer shows that the module was loaded and
    // started on the running panel, not just given a place.
    EXPECT_NE(panel.panel().gauges()[4].gauge, nullptr) << "the added gauge runs";
    const Reply saved = apply(panel, R"({"type":"save"})");
    ASSERT_EQ(saved.to_all.size(), 2u) << (saved.to_sender.empty() ? "" : saved.to_sender[0]);
    const std::string text = test::slurp(dir + "/panel.cfg");
    // The old line is recognised by its spacing, which the new one does not have. Finding neither
    // it nor a second gauge04 line matters, because two lines with one number would be ambiguous
    // when the file is read again.
    EXPECT_EQ(text.find("Mirrow!Mirrow,              432"), std::string::npos) << text;
    EXPECT_NE(text.find("gauge03=Halvex!Halvex,              258, 512\ngauge04=Mirrow!Mirrow, 500, 40, 80\n\n[VIEWS]"),
              std::string::npos) << text;
    EXPECT_NE(text.find("gauge00=Corvane!Fuel,                30, 200\n"), std::string::npos) << text;
    // The save has to give the added gauge the line it was written on. Without that the next save
    // would take it for new and write another line instead of changing this one.
    EXPECT_EQ(panel.panel().gauges()[4].placement.line, 22) << "the added gauge knows its line";
    // Saved again after a move, the new line is the one rewritten.
    apply(panel, R"({"type":"layout","gauge":4,"x":510,"y":40})");
    ASSERT_EQ(apply(panel, R"({"type":"save"})").to_all.size(), 2u);
    EXPECT_NE(test::slurp(dir + "/panel.cfg").find("gauge04=Mirrow!Mirrow, 510, 40, 80\n\n[VIEWS]"), std::string::npos);
    EXPECT_TRUE(panel.finish().empty());
}

// A stop signal keeps what is open: the recording under the name the page
// chose when it started, or, that taken or none chosen, under a name of its
// own; the layout not saved, beside panel.cfg and never over it.
TEST(LiveStop, KeepsTheOpenRecordingAndTheUnsavedLayout) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("serve_stop_" + std::to_string(test::process_id()));
    // A case is a short history of the panel: what was recorded, moved and saved before the stop.
    // kept_as also says how many things must be kept, since an empty string means that no
    // recording may appear.
    struct Case {
        const char* label;
        const char* record;     // the record message; none: no recording
        bool        taken;      // take.scenario exists already
        bool        moved;      // a gauge moved and not saved
        bool        saved;      // then saved
        const char* kept_as;    // the recording's name: "take" or "stamp"; "" for none
    };
    const Case cases[] = {
        {"the chosen name",              R"({"type":"record","file":"take.scenario"})", false, false, false, "take"},
        {"the chosen name taken",        R"({"type":"record","file":"take.scenario"})", true,  false, false, "stamp"},
        {"no name chosen",               R"({"type":"record"})",                        false, false, false, "stamp"},
        {"a layout not saved",           nullptr,                                       false, true,  false, ""},
        {"a layout saved",               nullptr,                                       false, true,  true,  ""},
        {"nothing open",                 nullptr,                                       false, false, false, ""},
    };
    for (const Case& c : cases) {
        // The cases share one folder, and each has to start with it empty. A scenario left from
        // the case before would be found by the search below and taken for this case's recording.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string config = (dir / "panel.cfg").string();
        std::ofstream(config) << plain_example();
        // The text "mine" marks a file that belongs to the user. The search for the recording
        // skips it by its content, and it has to be unchanged at the end.
        if (c.taken) std::ofstream(dir / "take.scenario") << "mine";
        LivePanel panel;
        std::string error;
        ASSERT_TRUE(open_live(panel, config, error)) << error;
        if (c.moved) apply(panel, R"({"type":"layout","gauge":4,"x":450,"y":312,"width":96})");
        if (c.saved) apply(panel, R"({"type":"save"})");
        // Read after the save, if there was one, so that the comparison later is about keep_work
        // alone. Stopping must not change panel.cfg even when there is something to keep.
        const std::string cfg_before = test::slurp(config);
        if (c.record) apply(panel, c.record);
        panel.cycle();
        // The mark gives the recording a snapshot to hold. In the cases without a recording it is
        // sent all the same and its answer is not looked at.
        apply(panel, R"({"type":"mark"})");
        const LivePanel::KeptWork kept = panel.keep_work();
        const nlohmann::json told = nlohmann::json::parse(kept.message);
        EXPECT_EQ(told.at("type"), "stopping") << c.label;

        std::string recording;
        // The name is found by listing the folder, not taken from the message, so a wrong name in
        // the message is caught by the comparison further down.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".scenario" && test::slurp(e.path().string()) != "mine") recording = e.path().filename().string();
        if (std::string(c.kept_as) == "take") EXPECT_EQ(recording, "take.scenario") << c.label;
        if (std::string(c.kept_as) == "stamp") {
            // The name has to have 8 digits, a dash and 6 digits. The pattern is checked instead
            // of the exact name, which differs from run to run.
            EXPECT_TRUE(std::regex_match(recording, std::regex(R"(recording-\d{8}-\d{6}\.scenario)"))) << c.label << ": " << recording;
            if (c.taken) EXPECT_EQ(test::slurp((dir / "take.scenario").string()), "mine") << c.label;
        }
        if (*c.kept_as) {
            const std::string text = test::slurp((dir / recording).string());
            // The mark after the first cycle is written as "0 snapshot", since cycles count from
            // 0. Finding it as a line shows that a stop by signal writes a complete file, as a
            // page's own stop does.
            EXPECT_NE(text.find("\n0 snapshot\n"), std::string::npos) << c.label << ": the recording as stop writes it\n" << text;
            EXPECT_EQ(told.at("recording"), (dir / recording).string()) << c.label;
            EXPECT_NE(kept.said.at(0).find("the recording is kept in " + (dir / recording).string()), std::string::npos)
                << c.label;
        } else {
            EXPECT_EQ(recording, "") << c.label;
            EXPECT_TRUE(told.at("recording").is_null()) << c.label;
        }
        // A move that has been saved leaves nothing to keep. The extra file must appear in just
        // this one situation, or each stop would litter the folder.
        const bool unsaved = c.moved && !c.saved;
        EXPECT_EQ(fs::exists(dir / "panel.cfg.unsaved"), unsaved) << c.label;
        EXPECT_EQ(test::slurp(config), cfg_before) << c.label << ": panel.cfg is as it was";
        if (unsaved) {
            EXPECT_NE(test::slurp((dir / "panel.cfg.unsaved").string()).find("gauge04=Mirrow!Mirrow,              450, 312, 96"),
                      std::string::npos) << c.label;
            EXPECT_EQ(told.at("layout"), (dir / "panel.cfg.unsaved").string()) << c.label;
        }
        // One line is said for each thing kept: the recording, the layout, both or none. These
        // lines are for the terminal, while message is what the pages get.
        EXPECT_EQ(kept.said.size(), (*c.kept_as ? 1u : 0u) + (unsaved ? 1u : 0u)) << c.label;
        EXPECT_TRUE(panel.finish().empty()) << c.label;
    }
    base::remove_tree(dir.string());
}

// Armed faults are listed to every page and can be disarmed, except while a
// recording runs, which could not replay that; a recording's sheet comes out
// near 4:3.
TEST(LiveFaults, AreListedDisarmedAndKeptByARecording) {
    LiveExample example("serve_faults_");
    std::string error;
    ASSERT_TRUE(example.open(error)) << error;
    const std::string& dir = example.dir;
    LivePanel& panel = example.panel;
    // The two helpers look at the faults from both ends: the list a newly connected page is shown,
    // and the flags on the sound device that make the calls fail. The test would miss a list that
    // is right over a device that is not.
    const auto armed = [&] { return nlohmann::json::parse(panel.hello()).at("armed"); };
    const auto faults = [&] { return panel.panel().host().session().sound().faults(); };
    EXPECT_EQ(armed(), nlohmann::json::array());

    Reply r = apply(panel, R"({"type":"fault","name":"lock"})");
    apply(panel, R"({"type":"fault","name":"restore"})");
    // Arming a fault a second time must not list it twice. The answer goes to all the pages and
    // holds the full list, so a page does not have to have seen the earlier messages.
    r = apply(panel, R"({"type":"fault","name":"lock"})");
    ASSERT_EQ(r.to_all.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(r.to_all[0]).at("armed"), nlohmann::json({"lock", "restore"})) << r.to_all[0];
    EXPECT_EQ(armed(), nlohmann::json({"lock", "restore"}));
    EXPECT_TRUE(faults().lock && faults().restore);

    // The answer names what was armed until now, so that the pages can say what was lifted; hello
    // is empty after that.
    r = apply(panel, R"({"type":"disarm"})");
    ASSERT_EQ(r.to_all.size(), 1u);
    EXPECT_EQ(r.to_all[0], R"({"type":"disarmed","faults":["lock","restore"]})");
    EXPECT_EQ(armed(), nlohmann::json::array());
    EXPECT_FALSE(faults().lock || faults().restore) << "the device still fails the calls";

    // A recording keeps what is armed to its end; four marks of the example
    // panel (608 x 600 over its background) go three to a row: a sheet of
    // 1848 x 1280 is nearer 4:3 than one of 1240 x 1280.
    apply(panel, R"({"type":"fault","name":"refill"})");
    // The fault is armed before the recording starts and has to stay armed. The recording then
    // opens with a line for it at cycle 0, so that a replay begins in the same state.
    apply(panel, R"({"type":"record"})");
    EXPECT_EQ(armed(), nlohmann::json({"refill"}));
    r = apply(panel, R"({"type":"disarm"})");
    ASSERT_EQ(r.to_sender.size(), 1u);
    EXPECT_NE(r.to_sender[0].find("disarm: stop the recording first"), std::string::npos) << r.to_sender[0];
    EXPECT_TRUE(faults().refill);
    EXPECT_TRUE(panel.cycle().empty());
    // Four snapshots, where the number of columns is a real choice: 1848 / 1280 is 1.44 and 1240 /
    // 1280 is 0.97, while 4:3 is 1.33. The first is off by 0.11 and the second by 0.36, so three
    // columns win.
    for (int i = 0; i < 4; ++i) apply(panel, R"({"type":"mark"})");
    apply(panel, R"({"type":"stop","file":"four.scenario"})");
    std::ifstream in(dir + "/four.scenario");
    const std::string recorded{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(recorded.find("\ncolumns 3\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("\n0 fault refill\n"), std::string::npos) << recorded;
    EXPECT_TRUE(panel.finish().empty());
}

TEST(HostCheck, AcceptsOnlyTheBenchsOwnNames) {
    ServerOptions local;
    struct Case {
        bool        bind_given;
        const char* host;
        bool        host_ok;
        const char* origin;
        bool        origin_ok;
    };
    // A Host has to name the address and the port together. One without a port means port 80 to a
    // browser and is therefore another place. Names are compared without regard to case, an Origin
    // must be http, and "null", which browsers send for pages without an origin, is refused.
    const Case cases[] = {
        {false, "127.0.0.1:8098", true, "http://127.0.0.1:8098", true},
        {false, "LOCALHOST:8098", true, "http://localhost:8098", true},
        {false, "127.0.0.1", false, "http://127.0.0.1", false},
        {false, "127.0.0.1:8099", false, "http://127.0.0.1:8099", false},
        {false, "bench.example:8098", false, "http://bench.example:8098", false},  // allowed only with --bind
        {false, "evil.example:8098", false, "https://127.0.0.1:8098", false},
        {false, "", false, "null", false},
        {true, "bench.example:8098", true, "http://bench.example:8098", true},
        {true, "evil.example:8098", false, "http://evil.example:8098", false},
        {true, "10.0.0.5:8098", true, "http://10.0.0.5:8098", true},
    };
    for (const Case& c : cases) {
        // The options are built anew for each case, with the allowed host set in all of them. That
        // the same name is refused without bind_given shows that the list has no effect by itself.
        ServerOptions o;
        if (c.bind_given) o.bind = "10.0.0.5";
        o.bind_given = c.bind_given;
        o.allow_hosts = {"bench.example"};
        EXPECT_EQ(host_allowed(o, 8098, c.host), c.host_ok) << c.host;
        EXPECT_EQ(origin_allowed(o, 8098, c.origin), c.origin_ok) << c.origin;
    }
    // An IPv6 address is named in brackets, in the one form browsers write it.
    const Case v6[] = {
        {true, "[::1]:8098", true, "http://[::1]:8098", true},
        {true, "::1:8098", false, "http://::1:8098", false},
        {true, "[0:0::1]:8098", false, "http://[0:0::1]:8098", false},
    };
    // Both texts are the same address, and the long one is a form that a person may give to
    // --bind. The check must use the short form in either case, since that is what a browser puts
    // into its headers.
    for (const std::string bind : {"::1", "0:0::1"})
        for (const Case& c : v6) {
            ServerOptions o;
            o.bind = bind;
            o.bind_given = true;
            EXPECT_EQ(host_allowed(o, 8098, c.host), c.host_ok) << bind << ": " << c.host;
            EXPECT_EQ(origin_allowed(o, 8098, c.origin), c.origin_ok) << bind << ": " << c.origin;
        }
}

// The secret rides in the address's token parameter, percent-encoded or
// not, or in this port's cookie; nothing else lets a request in.
TEST(SecretCheck, TakesTheTokenOrThisPortsCookieAndNothingElse) {
    // The characters chosen are those that mean something in a query or a cookie: "&" and ";"
    // separate, "=" assigns, "%" escapes and "+" may be read as a space. The long tail lets a
    // comparison that stops early be noticed.
    const std::string secret = "s3cret with space+&;=%/0123456789abcdef";  // what a token file may hold
    const std::string encoded = "s3cret%20with%20space%2B%26%3B%3D%25%2F0123456789abcdef";
    struct Case {
        const char*              label;
        std::string              target;
        std::vector<std::string> cookies;
        bool                     in;
    };
    // The unencoded token fails because its "&" ends the parameter, leaving just the part before
    // it. The name has to match as a whole, so "xtoken" does not count, and a wrong token does not
    // spoil a right cookie: either of the two is enough.
    const Case cases[] = {
        {"none",                          "/",                                   {},                                 false},
        {"an empty token",                "/?token=",                            {},                                 false},
        {"a wrong token",                 "/?token=s3cret",                      {},                                 false},
        {"the token unencoded",           "/index.html?token=" + secret,         {},                                 false},
        {"the token",                     "/?token=" + encoded,                  {},                                 true},
        {"among other parameters",        "/?a=1&token=" + encoded + "&b",       {},                                 true},
        {"a parameter named otherwise",   "/?xtoken=" + encoded,                 {},                                 false},
        {"the cookie",                    "/bench.js",                           {"gaugehost-8098=" + encoded},      true},
        {"the cookie among others",       "/ws",                                 {"a=b", "x=1; gaugehost-8098=" + encoded + "; y=2"}, true},
        {"a wrong cookie",                "/ws",                                 {"gaugehost-8098=" + encoded + "x"}, false},
        {"another port's cookie",         "/ws",                                 {"gaugehost-8099=" + encoded},      false},
        {"a wrong token, a right cookie", "/?token=nope",                        {"gaugehost-8098=" + encoded},      true},
    };
    for (const Case& c : cases) {
        // The views point into the strings of the case, which live longer than the call. Each
        // entry stands for one Cookie header, and a header can hold several cookies separated by
        // semicolons.
        std::vector<std::string_view> cookies(c.cookies.begin(), c.cookies.end());
        EXPECT_EQ(carries_secret(c.target, cookies, secret, 8098), c.in) << c.label;
    }
    // An empty parameter equals an empty secret when the two are simply compared. This case makes
    // sure that a bench without a secret is closed and not open to everyone.
    EXPECT_FALSE(carries_secret("/?token=", {}, "", 8098)) << "an empty secret lets nothing in";
    ServerOptions o;
    o.secret = secret;
    // The printed address must encode the secret in a form that carries_secret reads back, so the
    // same encoded text is used in both tests.
    EXPECT_EQ(bench_url(o, 8098), "http://127.0.0.1:8098/?token=" + encoded);
    o.bind = "::1";
    EXPECT_EQ(bench_url(o, 8098), "http://[::1]:8098/?token=" + encoded);
}

// The picture of one cycle of a panel loaded from `text`.
render::Canvas one_cycle(const std::string& text) {
    // This uses the Panel under the live bench directly. The order is fixed: load places the
    // gauges, start gets them running, and one cycle gives them something to show before the
    // picture is taken.
    panel::PanelConfig config;
    std::string error;
    EXPECT_TRUE(panel::parse_panel_config(text, "p.cfg", config, error)) << error;
    panel::Panel panel(GAUGE_DIR);
    panel.load(config, config.windows.front());
    panel.start();
    panel.cycle();
    return panel.render();
}

TEST(PanelMove, PlacesAGaugeAsPanelCfgWouldAndRefusesOutOfRange) {
    // The picture is taken out of the inner block, so that the first panel is gone before
    // one_cycle loads the same modules for the comparison.
    render::Canvas moved;
    {
        panel::PanelConfig config;
        std::string error;
        ASSERT_TRUE(panel::parse_panel_config("[Window00]\ngauge00=Corvane!Fuel, 16, 16\ngauge01=Mirrow!Mirrow, 300, 40, 96\n"
                                       "gauge02=Nowhere!Gauge, 420, 40\n",
                                       "p.cfg", config, error))
            << error;
        panel::Panel panel(GAUGE_DIR);
        panel.load(config, config.windows.front());
        panel.start();
        panel.cycle();
        // move returns an empty string when it worked and the reason when it did not. Without a
        // height the gauge keeps its proportions: Mirrow is square, so a width of 48 gives a
        // height of 48.
        EXPECT_EQ(panel.move(1, 320, 60, 48, std::nullopt), "");
        EXPECT_EQ(panel.gauges()[1].width, 48);
        EXPECT_EQ(panel.gauges()[1].height, 48);
        // A placeholder has no picture of its own whose proportions could be kept. It takes 40 x
        // 20 just as its line in panel.cfg would give it.
        EXPECT_EQ(panel.move(2, 500, 50, 40, 20), "");  // a placeholder takes the size as given
        EXPECT_EQ(panel.gauges()[2].height, 20);
        // Three ways out of range: a negative position, a size one above the limit, and a gauge
        // number that does not exist. The width of 48 in the first and last is valid, so the
        // reason has to be the other value.
        EXPECT_NE(panel.move(1, -1, 0, 48, std::nullopt), "");
        EXPECT_NE(panel.move(1, 0, 0, panel::kMaxGaugeSize + 1, std::nullopt), "");
        EXPECT_NE(panel.move(9, 0, 0, 48, std::nullopt), "");
        EXPECT_EQ(panel.gauges()[1].placement.x, 320) << "a refused move left the gauge where it was";
        moved = panel.render();
    }
    // The same placements loaded from panel.cfg draw the same picture.
    const render::Canvas loaded = one_cycle("[Window00]\ngauge00=Corvane!Fuel, 16, 16\ngauge01=Mirrow!Mirrow, 320, 60, 48\n"
                                    "gauge02=Nowhere!Gauge, 500, 50, 40, 20\n");
    EXPECT_EQ(moved.width, loaded.width);
    EXPECT_TRUE(moved.pixels == loaded.pixels);
}

TEST(ScenarioPlace, PutsEachGaugeWhereItsLineSays) {
    std::string error;
    panel::Scenario s;
    ASSERT_TRUE(panel::parse_scenario("place Corvane!Fuel, 16, 16\nplace Mirrow!Mirrow, 300, 40, 96\n0 snapshot\n", "s.scenario",
                               s, error))
        << error;
    // placed tells a scenario that gives positions from one that merely lists gauges. The two
    // forms may not be mixed, which the cases below check in both orders.
    EXPECT_TRUE(s.placed);
    ASSERT_EQ(s.gauges.size(), 2u);
    EXPECT_EQ(s.gauges[1].x, 300);
    EXPECT_EQ(s.gauges[1].width, 96);
    // The snapshot at cycle 0 is taken after one cycle, as in one_cycle. The scenario's picture
    // and the panel's can therefore be compared pixel by pixel.
    const panel::ScenarioRun run = panel::run_scenario(s, GAUGE_DIR, panel::sound_platform_hooks());
    ASSERT_EQ(run.frames.size(), 1u);

    EXPECT_TRUE(one_cycle("[Window00]\ngauge00=Corvane!Fuel, 16, 16\ngauge01=Mirrow!Mirrow, 300, 40, 96\n").pixels ==
                run.frames[0].picture.pixels);

    struct Case {
        const char* text;
        const char* error;
    };
    // Each error names the line that clashes and the earlier line it clashes with. Which line
    // comes first decides the numbers but not whether it is refused.
    const Case bad[] = {
        {"place Corvane!Fuel, 16\n", "s.scenario:1: place: expected Module!Gauge, x, y[, width[, height]]"},
        {"gauge Corvane!Fuel\nplace Mirrow!Mirrow, 1, 1\n", "s.scenario:2: gauge and place lines exclude each other (line 1)"},
        {"place Mirrow!Mirrow, 1, 1\ngauge Corvane!Fuel\n", "s.scenario:2: gauge and place lines exclude each other (line 1)"},
        {"panel p.cfg\nplace Mirrow!Mirrow, 1, 1\n", "s.scenario:2: panel and place lines exclude each other (panel on line 1)"},
        {"place Mirrow!Mirrow, 1, 1\npanel p.cfg\n", "s.scenario:2: panel and place lines exclude each other (place on line 1)"},
    };
    for (const Case& c : bad) {
        panel::Scenario out;
        EXPECT_FALSE(panel::parse_scenario(c.text, "s.scenario", out, error));
        EXPECT_EQ(error, c.error);
    }
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// `gaugehost serve` as a program: the Linux build's, run through sh, stopped
// by signals and reached over sockets. wine_serve and wine_cli run
// gaugehost.exe serve.

using test::ServeRun;

// gaugehost serve ARGS; with `stop_after_start`, it is sent SIGTERM once it
// prints its address.
ServeRun serve(const std::string& args, bool stop_after_start = false) {
    // exec replaces the shell by timeout, so the process number from fork is timeout's. It passes
    // a SIGTERM on to the bench and ends with the bench's own exit code, or with 124 if the bench
    // hangs for 30 seconds. args goes through the shell, so callers quote their paths.
    const std::string base = ::testing::TempDir() + "serve_cli_" + std::to_string(test::process_id());
    const std::string command = std::string("exec timeout 30 '") + GAUGEHOST + "' serve " + args + " >'" + base +
                                ".out' 2>'" + base + ".err'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // This is reached when the shell could not be started. _exit leaves at once, without
        // running the test program's own exit handlers a second time in the child.
        _exit(127);
    }
    if (stop_after_start) {
        // The address is printed once the bench listens, so a signal sent after it tests a running
        // bench and not its start. The wait ends after 500 times 10 ms, five seconds, and the
        // signal is sent then in any case.
        for (int i = 0; i < 500 && test::slurp(base + ".out").find("http://") == std::string::npos; ++i) usleep(10'000);
        kill(pid, SIGTERM);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ServeRun r;
    // A process ended by a signal has no exit code, so it gets 128 plus the signal's number, as a
    // shell would give it: 143 for SIGTERM. A clean stop with 0 cannot be confused with that.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = test::slurp(base + ".out");
    r.err = test::slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

TEST(ServeCommand, StartsOnAFreePortAndStopsCleanlyOnSigterm) {
    const std::string panel = std::string(SOURCE_DIR) + "/examples/panel/panel.cfg";
    // Port 0 asks the system for a free port, so tests can run side by side. The address printed
    // has to hold the port that was picked, as 0 would be of no use in a browser.
    const ServeRun r = serve("'" + panel + "' --gauges '" + GAUGE_DIR + "' --port 0", true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("gaugehost serve: open http://127.0.0.1:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("http://127.0.0.1:0/"), std::string::npos) << "port 0 must print the port picked";
    EXPECT_EQ(r.err, "");

    // The warning depends on --bind being given, not on the address. It comes even for the
    // loopback address and does not change the exit code.
    const ServeRun warned = serve("'" + panel + "' --gauges '" + GAUGE_DIR + "' --port 0 --bind 127.0.0.1", true);
    EXPECT_EQ(warned.exit_code, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: --bind 127.0.0.1 lets other machines"), std::string::npos) << warned.err;
}

TEST(ServeCommand, BadInputGetsOneLineAndExit2) {
    const std::string panel = std::string(SOURCE_DIR) + "/examples/panel/panel.cfg";
    const std::string bad_cfg = ::testing::TempDir() + std::to_string(getpid()) + "_serve_bad.cfg";
    std::ofstream(bad_cfg) << "[Window00]\ngauge00=Corvane\n";
    const std::string no_background = ::testing::TempDir() + std::to_string(getpid()) + "_serve_no_background.cfg";
    std::ofstream(no_background) << "[Window00]\nfile=nothere.bmp\ngauge00=Corvane!Fuel, 0, 0\n";
    // A port this test holds, so that the bench cannot listen on it.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof address;
    getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string busy = std::to_string(ntohs(address.sin_port));
    const std::string short_token = ::testing::TempDir() + "serve_short_token_" + std::to_string(test::process_id()), bad_token = ::testing::TempDir() + "serve_bad_token_" + std::to_string(test::process_id());
    // The first line is one character short of 32 and the second is long enough. The error has to
    // count 31, which proves that the later line is neither read nor added.
    std::ofstream(short_token) << std::string(31, 'a') << "\n" << std::string(40, 'b') << "\n";
    // The length is right here and the tab at the end is what fails. It has to be refused rather
    // than trimmed, or the secret in use would differ from the one in the file.
    std::ofstream(bad_token) << std::string(40, 'a') << "\t\n";
    const std::string big_cfg = ::testing::TempDir() + std::to_string(test::process_id()) + "_serve_huge.cfg";
    std::ofstream(big_cfg) << "[Window00]\ngauge00=Corvane!Fuel, 4096, 4096, 2048\n";

    struct Case {
        std::string args, error;
    };
    const Case cases[] = {
        {"'" + panel + "' --allow-host bench.example", "--allow-host needs --bind"},
        {"'" + panel + "' --bind not-an-address --port 0", "--bind not-an-address: not an IP address"},
        {"'" + panel + "' --port " + busy, "cannot listen on 127.0.0.1:" + busy},
        {"'" + bad_cfg + "'", "serve_bad.cfg:2: gauge00: expected Module!Gauge, x, y[, width[, height]]"},
        {"'" + panel + "' --window 7", "no [Window07] section"},
        {"'" + no_background + "'", "serve_no_background.cfg:2: [Window00] file=nothere.bmp: no such file in "},
        {"'" + panel + "' --rate 0", "--rate"},
        {"'" + panel + "' --token-file '" + short_token + "'", "the first line must be 32 to 256 printable ASCII characters (it has 31)"},
        {"'" + panel + "' --token-file '" + bad_token + "'", "the first line must be 32 to 256 printable ASCII characters (it holds another byte)"},
        {"'" + panel + "' --token-file /nonexistent/token", "--token-file /nonexistent/token: cannot open"},
        {"'" + big_cfg + "'", "serve_huge.cfg: [Window00]: the panel's picture would be 6275 x 6208 pixels, 37 M; at most 16 M"},
    };
    for (const Case& c : cases) {
        const ServeRun r = serve(c.args + " --gauges '" + GAUGE_DIR + "'");
        // Exit code 2 stands for bad input, apart from the 0 of a clean stop. These runs end by
        // themselves, so no signal is sent; a bench that started in spite of the error would show
        // up as 124.
        EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\n" << r.err;
        // One newline means one line: the reason alone, without a usage text or a second message
        // that follows from the first.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    close(held);
    std::remove(bad_cfg.c_str());
    std::remove(short_token.c_str());
    std::remove(bad_token.c_str());
    std::remove(big_cfg.c_str());
    std::remove(no_background.c_str());
}

// Without the secret nothing is answered, neither a file of the page nor the
// socket, whatever Host and Origin say; with it, by the printed address or
// the cookie that address sets, all is.
TEST(ServeSecret, EveryRequestAndTheSocketNeedIt) {
    const std::string token_file = ::testing::TempDir() + "serve_token_" + std::to_string(test::process_id());
    const std::string secret = "a secret of 32+ printable bytes %&;=?";
    // The line ends in CR LF, and the CR must not become part of the secret. The text has 37
    // characters, enough for the minimum of 32, with several that have to be encoded in the
    // address.
    std::ofstream(token_file) << secret << "\r\nsecond line, not read\n";
    test::RunningBench bench({example_panel(), "--gauges", GAUGE_DIR, "--token-file", token_file});
    ASSERT_TRUE(bench.started()) << bench.err();
    EXPECT_EQ(bench.url.substr(bench.url.find('?')), "?token=a%20secret%20of%2032%2B%20printable%20bytes%20%25%26%3B%3D%3F");

    struct Case {
        const char* label;
        std::string target, headers;
        const char* status;
    };
    const Case cases[] = {
        {"no secret",                  "/",                          "",                                   "HTTP/1.1 403 Forbidden"},
        {"no secret for a file",       "/bench.js",                  "",                                   "HTTP/1.1 403 Forbidden"},
        {"a wrong token",              "/?token=a%20secret",         "",                                   "HTTP/1.1 403 Forbidden"},
        {"a wrong cookie",             "/bench.js",                  "Cookie: gaugehost-" + std::to_string(bench.port) + "=x\r\n", "HTTP/1.1 403 Forbidden"},
        {"the printed address",        bench.url.substr(bench.url.find('/', 7)), "",                      "HTTP/1.1 200 OK"},
        {"the cookie",                 "/bench.js",                  bench.cookie(),                        "HTTP/1.1 200 OK"},
        {"the cookie, unknown file",   "/etc/passwd",                bench.cookie(),                        "HTTP/1.1 404 Not Found"},
    };
    for (const Case& c : cases) {
        const std::string answer = bench.get(c.target, c.headers);
        EXPECT_EQ(test::status_of(answer), c.status) << c.label << "\n" << answer.substr(0, 300);
        // The answer is searched for the plain secret, error pages included, since a page that
        // repeats the request would leak a token typed nearly right.
        EXPECT_EQ(answer.find(secret), std::string::npos) << c.label << ": the secret in an answer";
    }
    // The printed address sets the cookie, out of the page's scripts' reach
    // and sent by the browser only with the bench's own pages.
    const std::string page = bench.get(bench.url.substr(bench.url.find('/', 7)));
    // The search starts at the line break so that it finds a header and not the same words in the
    // page. Two characters are then skipped, and the header runs up to the next line break.
    const size_t set = page.find("\r\nSet-Cookie: ");
    ASSERT_NE(set, std::string::npos) << page.substr(0, 400);
    const std::string cookie = page.substr(set + 2, page.find("\r\n", set + 2) - set - 2);
    EXPECT_EQ(cookie, "Set-Cookie: gaugehost-" + std::to_string(bench.port) + "=" + bench.token +
                          "; Path=/; HttpOnly; SameSite=Strict");
    // A request that is let in by the cookie does not get it again. Just the address with the
    // token, which a person opens once, hands it out.
    EXPECT_EQ(bench.get("/bench.js", bench.cookie()).find("Set-Cookie"), std::string::npos)
        << "the cookie is set by the address that carries the token";

    test::PageSocket without, with_cookie, with_token;
    EXPECT_EQ(without.open(bench, ""), "HTTP/1.1 403 Forbidden");
    // A browser cannot add headers of its own when it opens a socket, but it does send the cookie,
    // so that is the way in. Status 101 is the change to the socket, and the hello after it shows
    // that the panel answers on it.
    EXPECT_EQ(with_cookie.open(bench, bench.cookie()), "HTTP/1.1 101 Switching Protocols");
    EXPECT_NE(with_cookie.read_until("hello"), "");
    const ServeRun r = bench.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::remove(token_file.c_str());

    // Without a token file each start makes a new secret of 256 bits.
    std::string tokens[2];
    // 256 bits are 32 bytes, written as 64 hexadecimal digits, which need no encoding in the
    // address. The two runs must differ, or the secret would be a constant.
    for (std::string& t : tokens) {
        test::RunningBench random({example_panel(), "--gauges", GAUGE_DIR});
        ASSERT_TRUE(random.started()) << random.err();
        t = random.token;
        EXPECT_EQ(random.stop().exit_code, 0);
    }
    EXPECT_EQ(tokens[0].size(), 64u) << tokens[0];
    EXPECT_EQ(tokens[0].find_first_not_of("0123456789abcdef"), std::string::npos) << tokens[0];
    EXPECT_NE(tokens[0], tokens[1]);
}

// The frames a page has been sent hold, as bands across the whole width,
// every row of a picture `width` x `height`.
bool bands_cover(const std::vector<test::ReadingPage::Frame>& frames, int width, int height) {
    // A row is ticked off when a single rectangle of the full width covers it. Frames of another
    // size are passed over, since they belong to a picture from before a move, and so are those
    // without bit 0 in flags. Bands may overlap or come in any order.
    std::vector<bool> rows(static_cast<size_t>(height));
    for (const auto& f : frames)
        if (f.width == width && f.height == height && (f.flags & 1) && f.rects.size() == 4 && f.rects[0] == 0 &&
            f.rects[2] == width)
            for (int y = f.rects[1]; y < f.rects[1] + f.rects[3]; ++y) rows[static_cast<size_t>(y)] = true;
    return std::all_of(rows.begin(), rows.end(), [](bool r) { return r; });
}

// Pages that never read cost the bench bounded memory: the whole pictures
// of a panel of 15 M pixels that they hold back are kept once, pages past
// the count and then those furthest behind are dropped, while a page that
// reads, there all along or connecting last, gets every picture.
TEST(ServeMemory, PagesThatNeverReadAreDroppedAndAReadingPageAlwaysGetsIn) {
    // A copy: on the way out the bench keeps the moved layout beside it.
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("serve_memory_" + std::to_string(test::process_id()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "panel.cfg") << plain_example();
    test::RunningBench bench({(dir / "panel.cfg").string(), "--gauges", GAUGE_DIR});
    ASSERT_TRUE(bench.started()) << bench.err();
    test::ReadingPage reader;
    ASSERT_EQ(reader.open(bench), "HTTP/1.1 101 Switching Protocols");
    // Waits for a frame of the whole picture, size x size + 48 (the
    // example's top margin is 48 pixels more than its left), after those
    // seen so far.
    size_t seen = 0;
    // seen is shared by all the waits, so frames already looked at are not gone through again. It
    // stays on the frame that matched, which is harmless because the next wait asks for another
    // size. The full width and height are required, so a partial frame of the right size does not
    // count.
    const auto whole = [&seen](int size) {
        return [&seen, size](const auto&, const std::vector<test::ReadingPage::Frame>& frames) {
            for (; seen < frames.size(); ++seen) {
                const auto& f = frames[seen];
                if (f.width == size && f.rects.size() == 4 && f.rects[2] == size && f.rects[3] == size + 48) return true;
            }
            return false;
        };
    };
    reader.send_text(R"({"type":"layout","gauge":4,"x":3800,"y":3800,"width":60})");
    ASSERT_TRUE(reader.wait(whole(3876))) << bench.err();

    std::vector<std::unique_ptr<test::PageSocket>> silent;
    // With the reader these make 35 pages, more than the 32 allowed, so some have to go while they
    // are still joining. Each is let in all the same: the place is made by dropping another.
    for (int i = 0; i < 34; ++i) {
        silent.push_back(std::make_unique<test::PageSocket>());
        EXPECT_EQ(silent.back()->open(bench, bench.cookie()), "HTTP/1.1 101 Switching Protocols") << "page " << i;
        silent.back()->read_little();
    }
    // Each move changes the panel's size, so every page is sent the whole picture.
    for (int i = 0; i < 6; ++i) {
        const int x = i % 2 ? 3800 : 3790;
        reader.send_text(R"({"type":"layout","gauge":4,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(x) +
                         R"(,"width":60})");
        ASSERT_TRUE(reader.wait(whole(x + 76))) << "move " << i << "\n" << bench.err();
    }
    const std::string err = bench.err();
    EXPECT_NE(err.find("gaugehost serve: dropped the page furthest behind, to make room: at most 32 pages"),
              std::string::npos) << err;
    EXPECT_NE(err.find("gaugehost serve: dropped a page that fell behind"), std::string::npos) << err;

    test::ReadingPage last;
    ASSERT_EQ(last.open(bench), "HTTP/1.1 101 Switching Protocols");
    // The last move left the gauge at 3800, so the picture is 3876 x 3924. This page joined after
    // it and gets the picture in bands rather than in one frame, which is why the rows are added
    // up.
    EXPECT_TRUE(last.wait([](const auto&, const auto& frames) { return bands_cover(frames, 3876, 3924); }))
        << "a page that connects last gets the whole picture\n" << bench.err();
    EXPECT_FALSE(reader.closed()) << "the page that reads was dropped";
    // The output is not required to be empty here: the dropped pages have been reported, and the
    // moved layout was not saved.
    const ServeRun r = bench.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::filesystem::remove_all(dir);
}

// SIGTERM with a recording open and a layout not saved: both are kept and
// said, on stderr and to the pages, and the bench exits 0. A second SIGTERM
// while the pages are being told cuts nothing short.
TEST(ServeStop, ASigtermKeepsTheWorkOpenAndSaysWhere) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("serve_sigterm_" + std::to_string(test::process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string config = (dir / "panel.cfg").string();
    std::ofstream(config) << plain_example();
    test::RunningBench bench({config, "--gauges", GAUGE_DIR});
    ASSERT_TRUE(bench.started()) << bench.err();
    test::ReadingPage page;
    ASSERT_EQ(page.open(bench), "HTTP/1.1 101 Switching Protocols");
    test::PageSocket silent;  // never reads, so telling the pages takes a while
    ASSERT_EQ(silent.open(bench, bench.cookie()), "HTTP/1.1 101 Switching Protocols");
    // Makes a test for a message that starts with the given type. Matching at position 0 depends
    // on the bench writing type first, and keeps a name or caption with the same words from
    // counting.
    const auto has = [](const std::string& type) {
        return [type](const std::vector<std::string>& texts, const auto&) {
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find("{\"type\":\"" + type + "\"") == 0; });
        };
    };
    page.send_text(R"({"type":"layout","gauge":4,"x":450,"y":312,"width":96})");
    // The answer shows that the move is done before the recording begins. The move then belongs to
    // the unsaved layout and not to the recording's steps.
    ASSERT_TRUE(page.wait(has("layout")));
    page.send_text(R"({"type":"record","file":"take1.scenario"})");
    // Messages of one page are taken in order, so when the values come back the recording has
    // started and holds the change. A signal sent earlier could arrive before there was anything
    // to keep.
    page.send_text(R"({"type":"set","token":138,"value":7000})");
    ASSERT_TRUE(page.wait(has("values")));

    const std::string cfg_before = test::slurp(config);
    const std::string kept = "gaugehost serve: stopped while recording; the recording is kept in " + (dir / "take1.scenario").string();
    const std::string layout = "gaugehost serve: stopped with the layout not saved; it is kept in " +
                               (dir / "panel.cfg.unsaved").string() + ", panel.cfg is left as it is";
    kill(bench.pid(), SIGTERM);
    // The first line on stderr shows that the work is being kept, and the second signal is sent
    // then, while the silent page still holds up the ending. If it were sent at once, the two
    // could arrive as one.
    for (int i = 0; i < 500 && bench.err().find(kept) == std::string::npos; ++i) usleep(10'000);
    const ServeRun r = bench.stop(SIGTERM);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The output is compared in full. A second signal that started the keeping again would repeat
    // the lines, and one that cut it short would lose the second.
    EXPECT_EQ(r.err, kept + "\n" + layout + "\n");
    // The page read on while the bench was ending, so the message is looked for after the exit. It
    // proves that the pages were told before their sockets closed.
    EXPECT_TRUE(page.wait(has("stopping")));
    EXPECT_NE(test::slurp((dir / "take1.scenario").string()).find(" set 138 7000\n"), std::string::npos);
    EXPECT_NE(test::slurp((dir / "panel.cfg.unsaved").string()).find("gauge04=Mirrow!Mirrow,              450, 312, 96"),
              std::string::npos);
    EXPECT_EQ(test::slurp(config), cfg_before);
    fs::remove_all(dir);
}

// What a browser sends on --bind ::1 is answered; two Host headers, or
// headers past their limit, get the status that says so.
TEST(ServeRequests, IPv6HostsTwoHostsAndOversizeHeaders) {
    // A socket is bound to the IPv6 loopback on a free port, just to see whether that is possible.
    // Many containers have no IPv6, and there the test is skipped instead of failing for a reason
    // that has nothing to do with the bench.
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool has_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (probe >= 0) close(probe);
    if (!has_v6) GTEST_SKIP() << "this machine has no IPv6 loopback";

    test::RunningBench bench({example_panel(), "--gauges", GAUGE_DIR, "--bind", "::1"});
    ASSERT_TRUE(bench.started()) << bench.err();
    EXPECT_EQ(bench.host, "[::1]");
    // The raw requests carry the token in their target, so that the status depends on the Host and
    // the headers alone and not on a missing secret.
    const std::string port = std::to_string(bench.port), token = "/?token=" + bench.token;
    struct Case {
        const char* label;
        std::string request;
        const char* status;
    };
    // localhost is accepted beside [::1], while ::1 without brackets is not, since the port could
    // not be told from the address. Two Host headers are refused even when they agree, because
    // they leave open which one counts. 17 KiB of padding goes over the limit of 16 KiB by itself.
    const Case cases[] = {
        {"Host [::1]",     "GET " + token + " HTTP/1.1\r\nHost: [::1]:" + port + "\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"Host localhost", "GET " + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"Host ::1",       "GET " + token + " HTTP/1.1\r\nHost: ::1:" + port + "\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"two Hosts",      "GET " + token + " HTTP/1.1\r\nHost: [::1]:" + port + "\r\nHost: [::1]:" + port + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"headers past 16 KiB", "GET " + token + " HTTP/1.1\r\nHost: [::1]:" + port + "\r\nX-Pad: " + std::string(17 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) EXPECT_EQ(test::status_of(test::http_exchange("::1", bench.port, c.request)), c.status) << c.label;
    // The bench has just refused three requests. A page that connects now and gets its hello shows
    // that those refusals did not disturb it.
    test::PageSocket page;
    EXPECT_EQ(page.open(bench, bench.cookie()), "HTTP/1.1 101 Switching Protocols");
    EXPECT_NE(page.read_until("hello"), "");
    const ServeRun r = bench.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

#endif  // !_WIN32

}  // namespace
}  // namespace gh::serve
