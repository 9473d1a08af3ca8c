// libFuzzer target for the panel.cfg parser. Whatever the text, the parser
// either fills the configuration within its bounds or gives one short line
// that names the file and holds no byte that would reach a terminal raw.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "host/panel/panel_config.h"

namespace {

bool printable_line(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    gh::panel::PanelConfig config;
    std::string error;
    if (!gh::panel::parse_panel_config(text, "panel.cfg", config, error)) {
        if (error.rfind("panel.cfg:", 0) != 0 || !printable_line(error) || error.size() > 512) __builtin_trap();
        return 0;
    }
    std::set<int> windows;
    for (const gh::panel::PanelWindow& w : config.windows) {
        if (!windows.insert(w.number).second || w.number < 0 || w.number > 9999) __builtin_trap();
        if (w.gauges.size() > gh::panel::kMaxWindowGauges) __builtin_trap();
        std::set<int> numbers;
        for (const gh::panel::GaugePlacement& g : w.gauges) {
            if (!numbers.insert(g.number).second || g.module.empty() || g.gauge.empty()) __builtin_trap();
            if (g.x < 0 || g.x > gh::panel::kMaxPanelCoordinate || g.y < 0 || g.y > gh::panel::kMaxPanelCoordinate) __builtin_trap();
            if ((g.width && (*g.width < 1 || *g.width > gh::panel::kMaxGaugeSize)) ||
                (g.height && (*g.height < 1 || *g.height > gh::panel::kMaxGaugeSize)))
                __builtin_trap();
        }
    }
    return 0;
}
