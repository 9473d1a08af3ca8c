// The base layer: the text helpers every layer shows and compares names
// with (excerpts of untrusted text, ASCII-only case folding, the secret's
// comparison, hex as messages print it), names looked up in a folder as the
// simulator's file system matches them, the writes inside an open folder
// that no symlink redirects, and the system's random bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

TEST(BaseText, ASecretMatchesOnlyItselfWhateverTheLengths) {
    struct Case {
        const char* given;
        bool        same;
    };
    const std::string secret = "0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef",  true},
        {"0123456789abcdef0123456789abcdeF",  false},  // the last byte differs
        {"x123456789abcdef0123456789abcdef",  false},  // the first
        {"0123456789abcdef0123456789abcde",   false},  // a prefix
        {"0123456789abcdef0123456789abcdef0", false},  // one byte more
        {"",                                  false},
    };
    for (const Case& c : cases) EXPECT_EQ(base::same_secret(c.given, secret), c.same) << c.given;
    EXPECT_TRUE(base::same_secret(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(base::same_secret(std::string("a\0b", 3), std::string("a\0c", 3)));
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
        {0,                     0, "0x0"},
        {0xab,                 -3, "0xab"},
        {0xab,                 40, "0x00000000000000ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::hex(c.value, c.min_digits), c.want) << c.value << ", " << c.min_digits;
        std::string appended = "f(";
        base::append_hex(appended, c.value, c.min_digits);
        EXPECT_EQ(appended, std::string("f(") + c.want);
    }
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder's writes stay in the folder: an entry that is a symlink, to a
// file outside or to nothing, is never written through; Keep leaves any
// entry as it is, and Replace replaces the entry itself.
TEST(BaseFolder, WritesByNameNeverThroughALinkAndKeepWhatIsThere) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("base-folder-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path dir = root / "panel", outside = root / "outside.txt";
    enum Entry { Nothing, RegularFile, LinkOutside, DanglingLink, AFolder };
    struct Case {
        const char*          label;
        Entry                entry;
        base::Folder::Existing existing;
        bool                 written;      // the new bytes are the entry's now
        const char*          error;        // the start of the message when not
    };
    using E = base::Folder::Existing;
    const Case cases[] = {
        {"a new name",                    Nothing,      E::Keep,    true,  ""},
        {"a file kept",                   RegularFile,  E::Keep,    false, "exists already"},
        {"a link to a file outside kept", LinkOutside,  E::Keep,    false, "exists already"},
        {"a dangling link kept",          DanglingLink, E::Keep,    false, "exists already"},
        {"a file replaced",               RegularFile,  E::Replace, true,  ""},
        {"a link replaced, not followed", LinkOutside,  E::Replace, true,  ""},
        {"a dangling link replaced",      DanglingLink, E::Replace, true,  ""},
        {"a folder is no file",           AFolder,      E::Replace, false, "cannot write "},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::create_directories(dir);
        std::ofstream(outside) << "outside";
        const fs::path name = dir / "take1.scenario";
        if (c.entry == RegularFile) std::ofstream(name) << "before";
        if (c.entry == LinkOutside) fs::create_symlink(outside, name);
        if (c.entry == DanglingLink) fs::create_symlink(root / "nowhere.txt", name);
        if (c.entry == AFolder) fs::create_directories(name / "inside");
        base::Folder folder;
        std::string error;
        ASSERT_TRUE(folder.open(dir.string(), error)) << error;
        bool taken = false;
        const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
        EXPECT_EQ(folder.write("take1.scenario", bytes, c.existing, error, &taken), c.written) << c.label << ": " << error;
        if (c.written) {
            EXPECT_FALSE(fs::is_symlink(name)) << c.label;
            EXPECT_EQ(contents(name.string()), "new") << c.label;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
            EXPECT_EQ(taken, std::string(c.error) == "exists already") << c.label;
            EXPECT_EQ(fs::is_symlink(name), c.entry == LinkOutside || c.entry == DanglingLink) << c.label;
        }
        EXPECT_EQ(contents(outside.string()), "outside") << c.label << ": the file outside was written";
        EXPECT_FALSE(fs::exists(root / "nowhere.txt")) << c.label << ": a dangling link made a file";
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
        EXPECT_EQ(entries, 1u) << c.label << ": a temporary file was left behind";
    }

    // A name taken, by a file or by a link, gets the next number; names
    // that would leave the folder are refused.
    fs::remove_all(root);
    fs::create_directories(dir);
    std::ofstream(dir / "recording.scenario") << "first";
    fs::create_symlink(root / "nowhere", dir / "recording-2.scenario");
    base::Folder folder;
    std::string error;
    ASSERT_TRUE(folder.open(dir.string(), error)) << error;
    EXPECT_EQ(folder.write_new("recording", ".scenario", {'a'}, error), "recording-3.scenario") << error;
    EXPECT_EQ(folder.write_new("recording", ".scenario", {'b'}, error), "recording-4.scenario") << error;
    EXPECT_EQ(contents((dir / "recording.scenario").string()), "first");
    EXPECT_EQ(contents((dir / "recording-4.scenario").string()), "b");
    for (const char* bad : {"../escape.scenario", "sub/x.scenario", "..", ""})
        EXPECT_FALSE(folder.write(bad, {'x'}, base::Folder::Existing::Replace, error)) << bad;
    EXPECT_FALSE(fs::exists(root / "escape.scenario"));

    // The folder stays the one opened, wherever its path leads afterwards.
    fs::rename(dir, root / "moved");
    fs::create_directories(dir);
    EXPECT_TRUE(folder.write("after.txt", {'z'}, base::Folder::Existing::Keep, error)) << error;
    EXPECT_TRUE(fs::exists(root / "moved" / "after.txt"));
    EXPECT_FALSE(fs::exists(dir / "after.txt"));
    fs::remove_all(root);
}

TEST(BaseRandom, FillsEveryByteAfresh) {
    uint8_t a[32], b[32];
    std::fill(std::begin(a), std::end(a), 0);
    std::fill(std::begin(b), std::end(b), 0);
    std::string error;
    ASSERT_TRUE(base::random_bytes(a, sizeof a, error)) << error;
    ASSERT_TRUE(base::random_bytes(b, sizeof b, error)) << error;
    EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b))) << "two draws gave the same 256 bits";
    EXPECT_FALSE(std::all_of(std::begin(a), std::end(a), [](uint8_t v) { return v == 0; }));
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
