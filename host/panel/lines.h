// Reading the line-based text files of a panel (panel.cfg, scenarios): one
// line at a time, and the white space around what a line says.
#pragma once

#include <cctype>
#include <string_view>

namespace gh::panel {

// The next line of `text` with its line end, if it has one; `text` loses it.
inline std::string_view take_line(std::string_view& text) {
    const size_t newline = text.find('\n');
    const size_t take = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(0, take);
    text.remove_prefix(take);
    return line;
}

// A UTF-8 byte-order mark, which some editors put at the start of a text
// file: skipped there, never part of the first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline std::string_view without_byte_order_mark(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(kByteOrderMark.size()) : text;
}

// `s` without white space (line ends included) at either end.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace gh::panel
