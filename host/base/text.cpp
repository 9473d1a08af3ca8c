// The text helpers: untrusted text cut and escaped for one-line messages,
// the locale-free ASCII case folding names are compared with, and hex.
#include "host/base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace gh::base {
namespace {

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0
// when it starts with anything else: a C0 or C1 control, DEL, a byte that
// begins no character, a sequence cut short, overlong or past U+10FFFF, a
// surrogate, or a character that moves or splits the line around it (the
// line and paragraph separators, the bidirectional controls).
size_t printable_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length;
    uint32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(i) & 0x3F);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (c <= 0x9F) return 0;  // C1
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return 0;
    return length;
}

// `text` escaped, cut at a whole character to at most `longest` bytes as shown.
std::string escaped(std::string_view text, size_t longest) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t used = printable_length(text.substr(at));
        std::string piece;
        if (used == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(text[at]));
            piece = code;
            used = 1;
        } else {
            piece = text.substr(at, used);
        }
        if (out.size() + piece.size() > longest) break;
        out += piece;
        at += used;
    }
    if (at < text.size()) out += "...";
    return out;
}

}  // namespace

std::string excerpt(std::string_view text) { return escaped(text, 64); }

std::string printable(std::string_view text) { return escaped(text, SIZE_MAX); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_byte(c);
    return out;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && same_text_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

bool same_secret(std::string_view given, std::string_view secret) {
    // Every byte of both is looked at, whatever differs; volatile keeps the
    // compiler from ending the loop at the first difference.
    volatile unsigned char differ = given.size() == secret.size() ? 0 : 1;
    const size_t longest = std::max(given.size(), secret.size());
    for (size_t i = 0; i < longest; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        differ = static_cast<unsigned char>(differ | (a ^ b));
    }
    return differ == 0;
}

void append_hex(std::string& to, uint64_t value, int min_digits) {
    // By hand, not with snprintf: the service call log writes every argument
    // of every call this way, hundreds a cycle on a big panel.
    char text[18];  // "0x", at most 16 digits
    char* const end = text + sizeof text;
    char* at = end;
    const int least = std::clamp(min_digits, 1, 16);
    int digits = 0;
    do {
        *--at = "0123456789abcdef"[value & 0xf];
        value >>= 4;
        ++digits;
    } while (value != 0);
    for (; digits < least; ++digits) *--at = '0';
    *--at = 'x';
    *--at = '0';
    to.append(at, end);
}

std::string hex(uint64_t value, int min_digits) {
    std::string text;
    append_hex(text, value, min_digits);
    return text;
}

}  // namespace gh::base
