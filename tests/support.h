// Helpers shared by the tests: where the built modules are, and a host with
// one module loaded and its gauge opened.
#pragma once

#include <string>
#include <string_view>

#include "host/services/host.h"

namespace gh::test {

// GAUGE_DIR/<name>.gau, e.g. module_path("Corvane").
inline std::string module_path(std::string_view name) {
    return std::string(GAUGE_DIR) + "/" + std::string(name) + ".gau";
}

// A host with one module loaded and one gauge opened (not yet installed).
// Check `gauge` before use: ASSERT_NE(g.gauge, nullptr) << g.error.
struct LoadedGauge {
    Host        host;
    pe::Module* module = nullptr;
    Gauge*      gauge = nullptr;
    std::string error;

    explicit LoadedGauge(std::string_view module_name, std::string_view gauge_name = {}) {
        module = host.load(module_path(module_name), error);
        if (module) gauge = host.open_gauge(*module, gauge_name, error);
    }

    // Install, then initialize: the state every panel cycle starts from.
    void start() {
        host.install(*gauge);
        host.initialize(*gauge);
    }
};

// A record's 32-bit address, as service call arguments carry it.
inline uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What the host keeps for the element drawn from bitmap `resource_id` (an
// icon's image 0), or null.
inline const ElementState* element(const Gauge& g, uint32_t resource_id) {
    for (const auto& e : g.elements)
        if (e.element->resource_id == resource_id) return &e;
    return nullptr;
}

// The canvas pixel, or black outside it.
inline Rgb pixel(const Canvas& canvas, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return {};
    return canvas.at(x, y);
}

}  // namespace gh::test
