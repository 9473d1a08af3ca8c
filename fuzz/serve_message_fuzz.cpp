// libFuzzer target for the live bench's message parser: any bytes a page
// could send. Each input is copied into a heap block of exactly its size, so
// AddressSanitizer sees any read past it. A message the parser takes must
// have its fields in range and its text valid UTF-8, and every error must be
// one short line; the error message the server writes back, from that error
// or from any text, must stay valid UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/serve/json.h"
#include "host/serve/protocol.h"

namespace {

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    std::memcpy(copy, input, size);
    const std::string_view text(copy, size);
    gh::serve::Message m;
    if (const auto error = gh::serve::parse_message(text, m)) {
        if (error->empty() || error->find('\n') != std::string::npos || error->size() > 400) std::abort();
        if (!valid_utf8(gh::serve::error_message(*error))) std::abort();
    } else {
        using gh::serve::MessageKind;
        if (m.kind == MessageKind::Set && m.token == 0) std::abort();
        if ((m.kind == MessageKind::Click || m.kind == MessageKind::Hover) &&
            (m.x < 0 || m.y < 0 || m.x > gh::serve::kMaxPanelPixel || m.y > gh::serve::kMaxPanelPixel))
            std::abort();
        if (m.kind == MessageKind::Rate && (m.integer < 1 || m.integer > gh::serve::kMaxRate)) std::abort();
        // A layout's width is -1 (the line gives none), 0 (a move, the size kept) or
        // a size; a height comes only with a size.
        if (m.kind == MessageKind::Layout && (m.width < -1 || m.width > gh::serve::kMaxPanelPixel || m.height < 0 ||
                                              (m.width < 1 && m.height != 0)))
            std::abort();
        if (m.text.size() > gh::serve::kMaxTextBytes || !valid_utf8(m.text)) std::abort();
    }
    if (!valid_utf8(gh::serve::error_message(text))) std::abort();
    std::free(copy);
    return 0;
}
