// The simulator's panel configuration (panel.cfg): [WindowNN] sections whose
// gaugeNN=Module!Gauge, x, y[, width[, height]] lines place gauges on a
// panel window, over the background bitmap its file= line names, scaled to
// the width its size_mm= line gives. Other sections and keys are kept out of
// the way, not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gh::panel {

// Bounds on a placement, so that a panel canvas stays a sane size.
inline constexpr int kMaxPanelCoordinate = 4096;
inline constexpr int kMaxGaugeSize = 2048;
// Gauges one window may hold: a real panel window has a few dozen.
inline constexpr size_t kMaxWindowGauges = 256;

// One gaugeNN line.
struct GaugePlacement {
    int                number = 0;  // NN of gaugeNN
    std::string        module;      // file name without ".gau"
    std::string        gauge;       // gauge name inside the module
    int                x = 0, y = 0;
    std::optional<int> width, height;
    int                line = 0;    // where the line stands, for messages
};

// One [WindowNN] section.
struct PanelWindow {
    int                         number = 0;
    int                         line = 0;
    std::vector<GaugePlacement> gauges;  // in file order
    // file=: the background bitmap's name in the panel's folder, as written;
    // empty when the window names none. The first such line counts, as
    // Windows reads a profile; it is checked when the bitmap is read.
    std::string                 background;
    int                         background_line = 0;
    // size_mm=: the window's width in panel units, as written; it counts
    // only for a window with a background.
    std::string                 size_mm;
    int                         size_mm_line = 0;
};

struct PanelConfig {
    std::string              file;     // the name messages carry
    std::vector<PanelWindow> windows;  // in file order
};

// Parses panel.cfg text. On a bad line returns false with
// "<file>:<line>: <what is wrong>" in `error`.
bool parse_panel_config(std::string_view text, std::string_view file, PanelConfig& out, std::string& error);

// Reads and parses a file; the message names the path as given.
bool read_panel_config(const std::string& path, PanelConfig& out, std::string& error);

// Reads the value of a gauge line, "Module!Gauge, x, y[, width[, height]]",
// or "Module!Gauge[, width[, height]]" when `with_position` is false. Returns
// what is wrong, or nothing when `out` is filled.
std::optional<std::string> parse_gauge_value(std::string_view value, bool with_position, GaugePlacement& out);

// A panel.cfg or scenario is a few kilobytes; this bounds what a mistaken
// path can make the host read and parse.
inline constexpr uint64_t kMaxTextFileSize = 4u << 20;

// The whole of a text file the user named: a regular file (a symlink is
// followed) of at most kMaxTextFileSize bytes. Otherwise false with a
// one-line "PATH: what is wrong", such as "PATH: cannot open (...)" or
// "PATH: is a folder".
bool read_text_file(const std::string& path, std::string& text, std::string& error);

// "[Window04]": how messages name a window section.
std::string window_name(int number);

// The window numbered `number`, or null.
const PanelWindow* find_window(const PanelConfig& config, int number);

}  // namespace gh::panel
