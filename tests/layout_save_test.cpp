// Saving a panel's layout back into panel.cfg: lines rewritten in their own
// style with every other byte kept, the backup, the atomic write, and the
// refusal after an outside edit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/panel/layout_save.h"
#include "portable.h"

namespace gh {
namespace {

// Checks layout saving on two levels. The RewriteLayout tests hand text and placements straight to
// rewrite_layout and compare the whole result, while the SaveLayoutTest fixture writes a real
// panel.cfg, loads it and saves changed placements through save_layout. Placements are tied to the
// text by their line, counted from 1, so the line numbers given to this helper must fit the text
// beside them. The LayoutFile filled by loading carries over from save to save: each successful
// save must bring it up to date, or the next would work from old lines and old content.
panel::GaugePlacement at(int number, int line, int x, int y, std::optional<int> width = {}, std::optional<int> height = {}) {
    panel::GaugePlacement p;
    p.number = number;
    p.line = line;
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    return p;
}

TEST(RewriteLayout, ChangesOnlyTheMovedLinesInTheirOwnStyle) {
    struct Case {
        const char*    name;
        std::string    line;      // line 2 of the file, as loaded
        panel::GaugePlacement loaded, now;
        std::string    expected;  // line 2 afterwards
    };
    // In the aligned case 1000 takes one of the spaces before 316, and 5 gets one space more than
    // 16 had, so the columns still end where they did. A number after a single space is not
    // padded: 316 becomes 5 and the line gets shorter.
    const Case cases[] = {
        {"aligned columns keep their right edge", "gauge01=Zendor!Zendor,              316,  16, 276\r\n",
         at(1, 2, 316, 16, 276), at(1, 2, 1000, 5, 276), "gauge01=Zendor!Zendor,             1000,   5, 276\r\n"},
        {"single spaces stay single", "gauge01=Zendor!Zendor, 316, 16\n", at(1, 2, 316, 16), at(1, 2, 5, 1234),
         "gauge01=Zendor!Zendor, 5, 1234\n"},
        {"a comment after the value stays", "gauge01=A!B, 10, 20   ; left side\n", at(1, 2, 10, 20), at(1, 2, 11, 20),
         "gauge01=A!B, 11, 20   ; left side\n"},
        {"a new width copies the spacing", "gauge01=A!B,10,20\r\n", at(1, 2, 10, 20), at(1, 2, 10, 20, 90),
         "gauge01=A!B,10,20,90\r\n"},
        {"a width and height added", "gauge01=A!B, 10, 20\n", at(1, 2, 10, 20), at(1, 2, 10, 20, 90, 45),
         "gauge01=A!B, 10, 20, 90, 45\n"},
        {"a last line without newline", "gauge01=A!B, 10, 20", at(1, 2, 10, 20), at(1, 2, 7, 20), "gauge01=A!B, 7, 20"},
        {"an unchanged placement leaves the line alone", "GAUGE01 = A!B ,10 , 20\n", at(1, 2, 10, 20), at(1, 2, 10, 20),
         "GAUGE01 = A!B ,10 , 20\n"},
    };
    for (const Case& c : cases) {
        // The one-line head makes the case's line number 2, as its placements say. The tail is
        // left out when the line has no newline, since it would otherwise be joined to that line
        // and the line would not be the last.
        const std::string head = "[Window00]\r\n", tail = "// end\r\n[VIEWS]\r\nx=1\r\n";
        const std::string text = head + c.line + (c.line.back() == '\n' ? tail : "");
        const panel::GaugePlacement loaded[] = {c.loaded};
        const panel::GaugePlacement now[] = {c.now};
        EXPECT_EQ(panel::rewrite_layout(text, loaded, now), head + c.expected + (c.line.back() == '\n' ? tail : "")) << c.name;
    }
    // A byte-order mark before a moved first line stays before it.
    const panel::GaugePlacement loaded[] = {at(0, 1, 10, 20)}, now[] = {at(0, 1, 11, 20)};
    // The hex escape ends at the g, which is no hex digit. A text starting with a digit or a
    // letter from a to f would be drawn into it.
    EXPECT_EQ(panel::rewrite_layout("\xEF\xBB\xBFgauge00=A!B, 10, 20\n", loaded, now), "\xEF\xBB\xBFgauge00=A!B, 11, 20\n");
}

// Gauges taken off lose their lines; gauges added get lines after their
// window's last gauge line, numbered on from the highest left there.
TEST(RewriteLayout, DeletesRemovedLinesAndAddsNewOnesAfterTheWindowsLastGauge) {
    // A removed gauge is one that is in loaded but absent from now, so the two lists may differ in
    // length. New gauges come separately, each with the window it goes into.
    struct Case {
        const char*                        name;
        std::string                        text;
        std::vector<panel::GaugePlacement> loaded, now;
        std::vector<panel::AddedGauge>     added;
        std::string                        expected;
    };
    // Number and line are 0 because a new gauge has neither yet; rewrite_layout picks the number
    // seen in the expected text. The gauge name is always G, so module E appears as E!G.
    const auto added = [](int window, const char* module, int x, int y, std::optional<int> width = {},
                          std::optional<int> height = {}) {
        panel::AddedGauge a{.window = window, .placement = at(0, 0, x, y, width, height)};
        a.placement.module = module;
        a.placement.gauge = "G";
        return a;
    };
    // Numbers traced: with gauge07 the highest, the new lines are gauge08 and gauge09. With
    // gauge05 taken off the highest left is gauge00, so the new line is gauge01, and a window
    // without gauges starts at gauge00. Where the last line has no newline, one is put in before
    // the new line.
    const Case cases[] = {
        {"one removed, the rest byte for byte", "[Window00]\r\ngauge00=A!B, 1, 2\r\n; note\r\ngauge01=C!D, 3, 4\r\n",
         {at(0, 2, 1, 2), at(1, 4, 3, 4)}, {at(1, 4, 3, 4)}, {}, "[Window00]\r\n; note\r\ngauge01=C!D, 3, 4\r\n"},
        {"added after the last gauge line, in CRLF, before other keys",
         "[Window00]\r\ngauge00=A!B, 1, 2\r\ngauge07=C!D, 3, 4\r\nvisible=1\r\n[VIEWS]\r\n",
         {at(0, 2, 1, 2), at(7, 3, 3, 4)}, {at(0, 2, 1, 2), at(7, 3, 3, 4)}, {added(0, "E", 5, 6, 90), added(0, "F", 7, 8, 90, 45)},
         "[Window00]\r\ngauge00=A!B, 1, 2\r\ngauge07=C!D, 3, 4\r\ngauge08=E!G, 5, 6, 90\r\ngauge09=F!G, 7, 8, 90, 45\r\n"
         "visible=1\r\n[VIEWS]\r\n"},
        {"the highest removed: numbered on from the highest left, in its place",
         "[Window00]\ngauge00=A!B, 1, 2\ngauge05=C!D, 3, 4\n", {at(0, 2, 1, 2), at(5, 3, 3, 4)}, {at(0, 2, 1, 2)},
         {added(0, "E", 5, 6)}, "[Window00]\ngauge00=A!B, 1, 2\ngauge01=E!G, 5, 6\n"},
        {"into the right window, after a last line without newline",
         "[Window00]\ngauge00=A!B, 1, 2\n[Window01]\ngauge00=C!D, 3, 4", {at(0, 2, 1, 2), at(0, 4, 3, 4)},
         {at(0, 2, 1, 2), at(0, 4, 3, 4)}, {added(1, "E", 5, 6)},
         "[Window00]\ngauge00=A!B, 1, 2\n[Window01]\ngauge00=C!D, 3, 4\ngauge01=E!G, 5, 6\n"},
        {"a window without gauges: after its section line", "[Window00]\nfile=panel.bmp\n", {}, {}, {added(0, "E", 5, 6)},
         "[Window00]\ngauge00=E!G, 5, 6\nfile=panel.bmp\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(panel::rewrite_layout(c.text, c.loaded, c.now, c.added), c.expected) << c.name;
}

class SaveLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folder. Leftovers of an earlier process with the same id are cleared before use.
        dir_ = std::filesystem::temp_directory_path() /
               ("layout-save-" + std::to_string(test::process_id()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "panel.cfg").string();
        write(path_, kText);
#ifndef _WIN32
        // These rights differ from the 0644 a new file commonly gets, so a save that lost them
        // would show.
        chmod(path_.c_str(), 0640);
#endif
        std::string error;
        // Loading with -1 gives the gauges of both windows, in file order.
        ASSERT_TRUE(panel::load_layout_file(path_, -1, file_, config_, error)) << error;
    }
    // The file lets its folder go first: Windows removes no folder held open.
    void TearDown() override {
        file_ = {};
        std::filesystem::remove_all(dir_);
    }

    // Binary mode keeps line ends as given; text mode on Windows would turn each \n into \r\n and
    // spoil the byte comparisons. The stream is a temporary, so the file is closed before the
    // function returns.
    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened reads as empty text, which matches none of the expected
    // contents.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Changes a copy, so file_ still describes the file on disk when the save compares the two.
    // Index 1 is Halvex, whose x is 258.
    std::vector<panel::GaugePlacement> moved(int x) {
        std::vector<panel::GaugePlacement> now = file_.placements;
        now[1].x = x;
        return now;
    }

    static constexpr const char* kText =
        "// a panel\r\n[Window00]\r\nsize_mm=640\r\ngauge00=Corvane!Fuel,   16,  16\r\ngauge01=Halvex!Halvex, 258, 336\r\n"
        "unknown_key = kept\r\n[Window01]\r\ngauge00=Mirrow!Mirrow, 1, 1\r\n";
    std::filesystem::path dir_;
    std::string           path_;
    panel::LayoutFile     file_;
    panel::PanelConfig    config_;
};

TEST_F(SaveLayoutTest, FirstSaveKeepsABackupAndEverySaveIsAtomic) {
    std::string message;
    ASSERT_TRUE(panel::save_layout(file_, moved(300), message)) << message;
    // Compares the whole file, so a change to any byte outside the three digits fails too.
    EXPECT_EQ(read(path_), std::string(kText).replace(std::string(kText).find("258"), 3, "300"));
    EXPECT_EQ(read(path_ + ".bak"), kText);
    // The message is filled on success as well, with a count of what was done; on refusal it holds
    // the reason.
    EXPECT_NE(message.find("1 line changed"), std::string::npos) << message;
#ifndef _WIN32
    // The file keeps its rights (Windows has no such bits).
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif

    // A second save rewrites the file again but keeps the first backup.
    ASSERT_TRUE(panel::save_layout(file_, moved(301), message)) << message;
    EXPECT_NE(read(path_).find("gauge01=Halvex!Halvex, 301, 336\r\n"), std::string::npos);
    EXPECT_EQ(read(path_ + ".bak"), kText);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    // Just panel.cfg and its backup may remain.
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

// Each window numbers its gauges from 0: a save rewrites the line of the
// gauge that moved, not that of another window's gauge of the same number.
TEST_F(SaveLayoutTest, RewritesTheLinesOfEveryWindowThoughTheirNumbersRepeat) {
    ASSERT_EQ(file_.windows, (std::vector<int>{0, 1}));
    ASSERT_EQ(file_.placements.size(), 3u);
    std::vector<panel::GaugePlacement> now = file_.placements;
    now[2].x = 40;  // Mirrow, gauge00 of [Window01]
    std::string message;
    ASSERT_TRUE(panel::save_layout(file_, now, message)) << message;
    // The first Mirrow is followed by an exclamation mark, so the search finds the gauge name and
    // its x. The nine characters replaced end at that x, leaving the y of 1 as it was.
    EXPECT_EQ(read(path_), std::string(kText).replace(std::string(kText).find("Mirrow, 1"), 9, "Mirrow, 40"));
    EXPECT_NE(message.find("1 line changed"), std::string::npos) << message;
}

TEST_F(SaveLayoutTest, RefusesAFileChangedOnDiskAndKeepsThatEdit) {
    // A line added, and one byte changed in a file of the same length.
    const std::string edits[] = {std::string(kText) + "; someone else's line\r\n",
                                 std::string(kText).replace(std::string(kText).find("kept"), 4, "KEPT")};
    for (const std::string& edited : edits) {
        write(path_, edited);
        std::string message;
        // A refused save must leave file_ as loaded, so the second edit is again judged against
        // the original text.
        EXPECT_FALSE(panel::save_layout(file_, moved(300), message));
        EXPECT_NE(message.find("changed on disk"), std::string::npos) << message;
        EXPECT_EQ(read(path_), edited);
        // The refusal has to come before the backup is made.
        EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
    }
}

TEST_F(SaveLayoutTest, AnUnwritableFolderFailsWithTheReasonAndLeavesTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder without write rights is POSIX's: Windows' read-only mark on a folder does not stop writes into it";
#else
    // Root is not held back by folder rights, so the save would succeed and the test would fail
    // for no reason.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    // Files in the folder can be read but none created. The panel file itself is still writable by
    // its owner, so the failure comes from the folder alone.
    chmod(dir_.c_str(), 0500);
    std::string message;
    EXPECT_FALSE(panel::save_layout(file_, moved(300), message));
    // Rights are given back before the checks, so that TearDown can delete the folder whatever
    // they find.
    chmod(dir_.c_str(), 0700);
    EXPECT_NE(message.find("cannot"), std::string::npos) << message;
    EXPECT_EQ(read(path_), kText);
#endif
}

// A save with gauges added and taken off: the lines change as rewrite_layout
// says, the new placements know their lines, and a later save finds them.
TEST_F(SaveLayoutTest, AddsAndRemovesLinesAndKnowsWhereTheNewLinesStand) {
    std::vector<panel::GaugePlacement> now = {file_.placements[1], file_.placements[2]};  // Corvane taken off
    panel::AddedGauge zendor{.window = 0, .placement = at(0, 0, 5, 6, 100)}, tessaly{.window = 1, .placement = at(0, 0, 7, 8)};
    zendor.placement.module = "Zendor", zendor.placement.gauge = "Zendor";
    tessaly.placement.module = "Tessaly", tessaly.placement.gauge = "T";
    const panel::AddedGauge added[] = {zendor, tessaly};
    std::vector<panel::GaugePlacement> placed;
    std::string message;
    ASSERT_TRUE(panel::save_layout(file_, now, message, added, &placed)) << message;
    const std::string expected =
        "// a panel\r\n[Window00]\r\nsize_mm=640\r\ngauge01=Halvex!Halvex, 258, 336\r\ngauge02=Zendor!Zendor, 5, 6, 100\r\n"
        "unknown_key = kept\r\n[Window01]\r\ngauge00=Mirrow!Mirrow, 1, 1\r\ngauge01=Tessaly!T, 7, 8\r\n";
    EXPECT_EQ(read(path_), expected);
    EXPECT_NE(message.find("0 lines changed, 2 added, 1 removed"), std::string::npos) << message;
    ASSERT_EQ(placed.size(), 4u);
    const std::pair<int, int> lines[] = {{1, 4}, {0, 8}, {2, 5}, {1, 9}};  // number, line
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(std::make_pair(placed[i].number, placed[i].line), lines[i]) << placed[i].module;
    ASSERT_EQ(file_.placements.size(), 4u);

    // The added Zendor moved and Halvex taken off: found by their new lines.
    placed[2].x = 50;
    const std::vector<panel::GaugePlacement> later = {placed[1], placed[2], placed[3]};
    ASSERT_TRUE(panel::save_layout(file_, later, message)) << message;
    // Zendor stays gauge02 although it is now alone in its window; lines that remain are not
    // renumbered.
    EXPECT_EQ(read(path_),
              "// a panel\r\n[Window00]\r\nsize_mm=640\r\ngauge02=Zendor!Zendor, 50, 6, 100\r\nunknown_key = kept\r\n"
              "[Window01]\r\ngauge00=Mirrow!Mirrow, 1, 1\r\ngauge01=Tessaly!T, 7, 8\r\n");
    // Still the text from before the first save, not the one between the two.
    EXPECT_EQ(read(path_ + ".bak"), kText);
}

TEST_F(SaveLayoutTest, RefusesALayoutThatWouldNotReadBack) {
    write(path_, "[Window00]\ngauge9999=A!B, 1, 2\n");
    std::string error, message;
    // Loaded again because SetUp read a different text, and a save from that state would be
    // refused as an outside edit.
    ASSERT_TRUE(panel::load_layout_file(path_, -1, file_, config_, error)) << error;
    panel::AddedGauge more{.window = 0, .placement = at(0, 0, 5, 6)};
    more.placement.module = "C", more.placement.gauge = "D";
    const panel::AddedGauge added[] = {more};
    // The existing placements are passed unchanged, so only the added gauge can cause the refusal.
    // Numbering on from 9999 gives it 10000, the name the message must mention.
    EXPECT_FALSE(panel::save_layout(file_, file_.placements, message, added));
    EXPECT_NE(message.find("gauge10000"), std::string::npos) << message;
    // The refusal comes before anything is written to the file.
    EXPECT_EQ(read(path_), "[Window00]\ngauge9999=A!B, 1, 2\n");
}

}  // namespace
}  // namespace gh
