// The value rules every command and scenario file shares: tokens, token
// values, named values and whole numbers, each read whole or refused.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "host/panel/values.h"

namespace gh {
namespace {

// A text counts only when the whole of it is one number, so a space on either side, a trailing
// comma part or a bare exponent refuses it. Infinity is accepted only as lower-case inf or -inf.
// The two ends of the range differ: 1e-400 is too small for a double and reads as 0, while 1e400
// is too large and is refused rather than turned into infinity.
TEST(Values, TokenValuesAreDecimalOrSpelledOut) {
    struct Case {
        const char*           text;
        std::optional<double> want;  // none: refused
    };
    const Case cases[] = {
        {"6000", 6000},      {"-8.5", -8.5},        {"+2", 2},          {".5", 0.5},
        {"1e-3", 1e-3},      {"1e-400", 0},         {"inf", INFINITY},  {"-inf", -INFINITY},
        {"1e400", {}},       {"-1e400", {}},        {"infinity", {}},   {"INF", {}},
        {"nan(1)", {}},      {"0x10", {}},          {"0x1p3", {}},      {"", {}},
        {" 5", {}},          {"5 ", {}},            {"1e", {}},         {"-", {}},
        {"1,5", {}},         {"fast", {}},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parser that returns true without storing a result fails the
        // value check.
        double got = -1;
        EXPECT_EQ(panel::parse_token_value(c.text, got), c.want.has_value()) << "\"" << c.text << "\"";
        if (c.want) EXPECT_EQ(got, *c.want) << "\"" << c.text << "\"";
    }
    // NaN compares unequal even to itself, so it cannot be a row in the table and needs isnan.
    double got = 0;
    EXPECT_TRUE(panel::parse_token_value("nan", got));
    EXPECT_TRUE(std::isnan(got)) << "nan read as " << got;
}

TEST(Values, TokensNamedValuesAndWholeNumbers) {
    struct Case {
        const char*            text;
        // int64_t holds both 4294967295 and INT32_MIN, so one column type serves the unsigned and
        // the signed parser.
        std::optional<int64_t> token, named, cycle;  // none: refused; cycle from 0 to 1000
    };
    // Hex gives a named value its 32-bit pattern, so 0xFFFFFFFF is -1 there, while decimal
    // 4294967295 is beyond the signed range and refused. A token is unsigned and not zero, and the
    // whole-number column refuses hex altogether.
    const Case cases[] = {
        {"138",         138,        138,        138},
        {"0x8A",        138,        138,        {}},
        {"010",         10,         10,         10},   // never octal
        {"0",           {},         0,          0},
        {"4294967295",  4294967295, {},         {}},
        {"0xFFFFFFFF",  4294967295, -1,         {}},
        {"0x80000000",  2147483648, INT32_MIN,  {}},
        {"4294967296",  {},         {},         {}},
        {"0x100000000", {},         {},         {}},
        {"2147483647",  2147483647, INT32_MAX,  {}},
        {"-2147483648", {},         INT32_MIN,  {}},
        {"-2147483649", {},         {},         {}},
        {"-1",          {},         -1,         {}},
        {"+7",          {},         7,          7},
        {"-0x1",        {},         {},         {}},
        {"0x",          {},         {},         {}},
        {"1.5",         {},         {},         {}},
        {"1e3",         {},         {},         {}},
        {"1001",        1001,       1001,       {}},
        {"",            {},         {},         {}},
        {" 1",          {},         {},         {}},
    };
    for (const Case& c : cases) {
        // Zero is refused as a token, so no row expects it and a token left unwritten shows up.
        uint32_t token = 0;
        EXPECT_EQ(panel::parse_token_number(c.text, token), c.token.has_value()) << "token \"" << c.text << "\"";
        if (c.token) EXPECT_EQ(token, *c.token) << "token \"" << c.text << "\"";
        int32_t named = 0;
        EXPECT_EQ(panel::parse_named_value(c.text, named), c.named.has_value()) << "named \"" << c.text << "\"";
        if (c.named) EXPECT_EQ(named, *c.named) << "named \"" << c.text << "\"";
        int64_t cycle = 0;
        // Both limits are passed in by the caller: 0 is accepted, while -1 and 1001 fall one
        // outside the range.
        EXPECT_EQ(panel::parse_whole_number(c.text, 0, 1000, cycle), c.cycle.has_value()) << "cycle \"" << c.text << "\"";
        if (c.cycle) EXPECT_EQ(cycle, *c.cycle) << "cycle \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace gh
