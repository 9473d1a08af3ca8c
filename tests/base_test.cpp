// The text helpers every layer shows and compares names with: excerpts of
// untrusted text, ASCII-only case folding, and hex as messages print it; and
// names looked up in a folder as the simulator's file system matches them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "host/base/files.h"
#include "host/base/text.h"

namespace gh {
namespace {

TEST(BaseText, ExcerptsEscapeControlBytesAndCutAtWholeCharacters) {
    struct Case {
        const char* label;
        std::string text, want;
    };
    const std::string a63(63, 'a'), a61(61, 'a'), a64(64, 'a');
    const Case cases[] = {
        {"plain",                       "Corvane!Fuel",       "Corvane!Fuel"},
        {"escape sequence",             "\x1b[2J\x7f",        "\\x1b[2J\\x7f"},
        {"64 bytes, whole",             a64,                  a64},
        {"65 bytes, cut",               a64 + "b",            a64 + "..."},
        {"two-byte character at 64",    a63 + "\xc3\xa9",     a63 + "..."},
        {"escape counted as shown",     a61 + "\x01",         a61 + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(base::excerpt(c.text), c.want) << c.label;
}

TEST(BaseText, CaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool        same;
    };
    const Case cases[] = {
        {"KERNEL32.DLL", "kernel32.dll", true},
        {"Halvex",       "Halvex.gau",   false},  // a prefix is not the same name
        {"",             "",             true},
        {"[",            "{",            false},  // 0x5b and 0x7b differ in the case bit only
        {"@",            "`",            false},
        {"\xc9",         "\xe9",         false},  // Latin-1 É and é: not folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::same_text_ignoring_case(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(base::lower(c.a) == base::lower(c.b), c.same) << "lower(\"" << c.a << "\") vs \"" << c.b << '"';
    }
    EXPECT_EQ(base::lower("Corvane.GAU\xc9"), "corvane.gau\xc9");
    EXPECT_TRUE(base::ends_with_ignoring_case("DSOUND.DLL", ".dll"));
    EXPECT_FALSE(base::ends_with_ignoring_case("dll", ".dll"));
}

TEST(BaseText, HexHasItsLeastDigitsAndAll64Bits) {
    struct Case {
        uint64_t    value;
        int         min_digits;
        const char* want;
    };
    const Case cases[] = {
        {0,                     1, "0x0"},
        {0x1f,                  1, "0x1f"},
        {0x1f,                  8, "0x0000001f"},
        {0xdeadbeef,            8, "0xdeadbeef"},
        {0x123456789,           8, "0x123456789"},
        {0xffffffffffffffffull, 1, "0xffffffffffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::hex(c.value, c.min_digits), c.want) << c.value << ", " << c.min_digits;
}

// A file or folder is found whatever the case of its name; a regular file
// wins over a folder of the same name, and a folder lookup takes only folders.
TEST(BaseFiles, FindsNamesInAFolderWithoutRegardToCase) {
    const std::string dir = base::make_scratch_folder("gaugehost-base");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(base::make_folders(dir + "/GAUGES"));
    ASSERT_TRUE(base::make_folders(dir + "/only.bmp"));
    ASSERT_TRUE(base::make_folders(dir + "/sub/Panel.bmp"));
    std::ofstream(dir + "/Panel.BMP") << "x";
    std::ofstream(dir + "/gauges.txt") << "x";

    struct Case {
        const char* label;
        bool        folder;
        const char* name;
        std::string want;
    };
    const Case cases[] = {
        {"file in another case",            false, "panel.bmp",  dir + "/Panel.BMP"},
        {"file in its own case",            false, "Panel.BMP",  dir + "/Panel.BMP"},
        {"only a folder has the name",      false, "ONLY.bmp",   dir + "/only.bmp"},
        {"no such file",                    false, "panel.png",  ""},
        {"folder in another case",          true,  "Gauges",     dir + "/GAUGES"},
        {"a file is no folder",             true,  "panel.bmp",  ""},
        {"a name is no path",               false, "sub/panel.bmp", ""},
    };
    for (const Case& c : cases) {
        const std::string got = c.folder ? base::find_folder(dir, c.name) : base::find_file(dir, c.name);
        EXPECT_EQ(got, c.want) << c.label;
    }
    EXPECT_TRUE(base::is_folder(dir + "/GAUGES"));
    EXPECT_FALSE(base::is_folder(dir + "/Panel.BMP"));
    EXPECT_EQ(base::find_file(dir + "/missing", "x"), "") << "a folder that is not there holds nothing";
    base::remove_tree(dir);
}

TEST(BaseFiles, KnowsTheProgramsOwnFile) {
    const std::string self = base::program_path();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_EQ(base::file_name(self), "gaugehost_tests");
    EXPECT_EQ(access(self.c_str(), X_OK), 0) << self;
}

}  // namespace
}  // namespace gh
