// The text helpers every layer shows and compares names with: excerpts of
// untrusted text, ASCII-only case folding, and hex as messages print it.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace gh
