// Saving a panel's layout back into panel.cfg: lines rewritten in their own
// style with every other byte kept, the backup, the atomic write, and the
// refusal after an outside edit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/panel/layout_save.h"

namespace gh {
namespace {

GaugePlacement at(int number, int line, int x, int y, std::optional<int> width = {}, std::optional<int> height = {}) {
    GaugePlacement p;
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
        GaugePlacement loaded, now;
        std::string    expected;  // line 2 afterwards
    };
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
        const std::string head = "[Window00]\r\n", tail = "// end\r\n[VIEWS]\r\nx=1\r\n";
        const std::string text = head + c.line + (c.line.back() == '\n' ? tail : "");
        const GaugePlacement loaded[] = {c.loaded};
        const GaugePlacement now[] = {c.now};
        EXPECT_EQ(rewrite_layout(text, loaded, now), head + c.expected + (c.line.back() == '\n' ? tail : "")) << c.name;
    }
    // A byte-order mark before a moved first line stays before it.
    const GaugePlacement loaded[] = {at(0, 1, 10, 20)}, now[] = {at(0, 1, 11, 20)};
    EXPECT_EQ(rewrite_layout("\xEF\xBB\xBFgauge00=A!B, 10, 20\n", loaded, now), "\xEF\xBB\xBFgauge00=A!B, 11, 20\n");
}

class SaveLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("layout-save-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "panel.cfg").string();
        write(path_, kText);
        chmod(path_.c_str(), 0640);
        std::string error;
        ASSERT_TRUE(load_layout_file(path_, -1, file_, config_, error)) << error;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<GaugePlacement> moved(int x) {
        std::vector<GaugePlacement> now = file_.placements;
        now[1].x = x;
        return now;
    }

    static constexpr const char* kText =
        "// a panel\r\n[Window00]\r\nsize_mm=640\r\ngauge00=Corvane!Fuel,   16,  16\r\ngauge01=Halvex!Halvex, 258, 336\r\n"
        "unknown_key = kept\r\n[Window01]\r\ngauge00=Mirrow!Mirrow, 1, 1\r\n";
    std::filesystem::path dir_;
    std::string           path_;
    LayoutFile            file_;
    PanelConfig           config_;
};

TEST_F(SaveLayoutTest, FirstSaveKeepsABackupAndEverySaveIsAtomic) {
    std::string message;
    ASSERT_TRUE(save_layout(file_, moved(300), message)) << message;
    EXPECT_EQ(read(path_), std::string(kText).replace(std::string(kText).find("258"), 3, "300"));
    EXPECT_EQ(read(path_ + ".bak"), kText);
    EXPECT_NE(message.find("1 line changed"), std::string::npos) << message;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A second save rewrites the file again but keeps the first backup.
    ASSERT_TRUE(save_layout(file_, moved(301), message)) << message;
    EXPECT_NE(read(path_).find("gauge01=Halvex!Halvex, 301, 336\r\n"), std::string::npos);
    EXPECT_EQ(read(path_ + ".bak"), kText);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

// Each window numbers its gauges from 0: a save rewrites the line of the
// gauge that moved, not that of another window's gauge of the same number.
TEST_F(SaveLayoutTest, RewritesTheLinesOfEveryWindowThoughTheirNumbersRepeat) {
    ASSERT_EQ(file_.windows, (std::vector<int>{0, 1}));
    ASSERT_EQ(file_.placements.size(), 3u);
    std::vector<GaugePlacement> now = file_.placements;
    now[2].x = 40;  // Mirrow, gauge00 of [Window01]
    std::string message;
    ASSERT_TRUE(save_layout(file_, now, message)) << message;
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
        EXPECT_FALSE(save_layout(file_, moved(300), message));
        EXPECT_NE(message.find("changed on disk"), std::string::npos) << message;
        EXPECT_EQ(read(path_), edited);
        EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
    }
}

TEST_F(SaveLayoutTest, AnUnwritableFolderFailsWithTheReasonAndLeavesTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    chmod(dir_.c_str(), 0500);
    std::string message;
    EXPECT_FALSE(save_layout(file_, moved(300), message));
    chmod(dir_.c_str(), 0700);
    EXPECT_NE(message.find("cannot"), std::string::npos) << message;
    EXPECT_EQ(read(path_), kText);
}

}  // namespace
}  // namespace gh
