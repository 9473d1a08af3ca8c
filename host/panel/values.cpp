// The number rules every command and scenario file reads values by: tokens,
// token values, named variables' values and cycle numbers, each read whole
// or refused.
#include "host/panel/values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace gh::panel {
namespace {

bool all_of(std::string_view text, std::string_view allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Digits with an optional sign, in `base` 10 or 16, read whole.
bool read_integer(std::string_view text, int base, long long& out) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!all_of(digits, base == 16 ? "0123456789abcdefABCDEF" : "0123456789")) return false;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(copy.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

bool has_hex_prefix(std::string_view text) { return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// An unsigned number in decimal or 0x hex, at most `high`.
bool read_unsigned(std::string_view text, uint64_t high, uint64_t& out) {
    const bool hex = has_hex_prefix(text);
    const std::string_view digits = hex ? text.substr(2) : text;
    long long v = 0;
    if (digits.empty() || digits.front() == '-' || digits.front() == '+' || !read_integer(digits, hex ? 16 : 10, v) ||
        v < 0 || static_cast<unsigned long long>(v) > high)
        return false;
    out = static_cast<uint64_t>(v);
    return true;
}

}  // namespace

bool parse_token_number(std::string_view text, uint32_t& out) {
    uint64_t v = 0;
    if (!read_unsigned(text, 0xFFFFFFFFu, v) || v == 0) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse_token_value(std::string_view text, double& out) {
    if (text == "inf") return out = INFINITY, true;
    if (text == "-inf") return out = -INFINITY, true;
    if (text == "nan") return out = NAN, true;
    // Decimal only: strtod would also read hex, "infinity" and "nan(...)".
    if (!all_of(text, "0123456789+-.eE") || text.find_first_of("0123456789") == std::string_view::npos) return false;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(copy.c_str(), &end);
    // ERANGE also marks an underflow to 0 or a subnormal, which is still the number meant.
    if (*end != '\0' || (errno == ERANGE && std::isinf(v))) return false;
    out = v;
    return true;
}

bool parse_named_value(std::string_view text, int32_t& out) {
    if (has_hex_prefix(text)) {
        uint64_t bits = 0;
        if (!read_unsigned(text, 0xFFFFFFFFu, bits)) return false;
        out = static_cast<int32_t>(static_cast<uint32_t>(bits));
        return true;
    }
    long long v = 0;
    if (!read_integer(text, 10, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parse_whole_number(std::string_view text, int64_t low, int64_t high, int64_t& out) {
    long long v = 0;
    if (!read_integer(text, 10, v) || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace gh::panel
