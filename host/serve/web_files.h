// The page's static files, built into the program from host/serve/web/.
#pragma once

#include <cstddef>
#include <string_view>

namespace gh::serve {

struct WebFile {
    std::string_view path;  // "/index.html"
    std::string_view type;  // its Content-Type
    std::string_view body;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace gh::serve
