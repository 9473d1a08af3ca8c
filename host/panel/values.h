// The words that give a value, read the same way by every gaugehost command
// and by scenario files: variable tokens and their values, named variables'
// values, and cycle numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace gh::panel {

// What each rule asks, for messages: "value \"fast\" " + kValueRule.
inline constexpr const char* kTokenRule = "is not a number from 1 to 4294967295 (decimal or 0x hex)";
inline constexpr const char* kValueRule = "is not a number (decimal within a double's range, inf, -inf or nan)";
inline constexpr const char* kNamedRule = "is not a 32-bit integer (decimal, or 0x hex up to 0xFFFFFFFF)";

// A variable's token: 1 to 4294967295, decimal or 0x hex.
bool parse_token_number(std::string_view text, uint32_t& out);

// A variable's value: a decimal number as strtod reads it ("-8.5", "1e-3"),
// or inf, -inf or nan spelled out, so that a run can feed a callback what a
// simulator might. A number too large for a double, such as 1e400, is refused.
bool parse_token_value(std::string_view text, double& out);

// A named variable's value, a 32-bit integer: decimal from -2147483648 to
// 2147483647, or 0x hex up to 0xFFFFFFFF, its 32 bits.
bool parse_named_value(std::string_view text, int32_t& out);

// A decimal whole number from `low` to `high`: a cycle (counting from 0),
// a pixel, a count.
bool parse_whole_number(std::string_view text, int64_t low, int64_t high, int64_t& out);

}  // namespace gh::panel
