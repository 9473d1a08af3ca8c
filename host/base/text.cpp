#include "host/base/text.h"

#include <algorithm>
#include <cstdio>

namespace gh::base {
namespace {

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string excerpt(std::string_view text) {
    constexpr size_t kLongest = 64;  // bytes shown, each escape counted as shown
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        size_t used = 1;
        std::string piece(1, text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        } else if (byte >= 0x80) {
            // Whole UTF-8 characters only: a lead byte with its continuation bytes.
            while (at + used < text.size() && (static_cast<unsigned char>(text[at + used]) & 0xC0) == 0x80) ++used;
            piece = text.substr(at, used);
        }
        if (out.size() + piece.size() > kLongest) break;
        out += piece;
        at += used;
    }
    if (at < text.size()) out += "...";
    return out;
}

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

std::string hex(uint64_t value, int min_digits) {
    char text[24];  // "0x", at most 16 digits
    std::snprintf(text, sizeof text, "0x%0*llx", std::clamp(min_digits, 0, 16), static_cast<unsigned long long>(value));
    return text;
}

}  // namespace gh::base
