// A panel window's background: the bitmap its file= line names in the
// panel's folder, found as the simulator's file system finds it (without
// regard to case), read as an 8-bit or 24-bit uncompressed BMP and scaled to
// the window's width in panel units (size_mm=, else the bitmap's own width),
// its height following the bitmap's proportions. Its pure black pixels are
// where the simulator's outside view shows through: see-through, alpha 0.
#pragma once

#include <cstdint>
#include <string>

#include "host/panel/panel_config.h"
#include "host/render/canvas.h"

namespace gh::panel {

// A background bitmap larger than this is no panel's: the bound keeps a
// mistaken file= from making the host read and decode a huge file.
inline constexpr uint64_t kMaxBackgroundBytes = 64u << 20;
// Bound on either side of a window drawn over a background, in panel units.
inline constexpr int kMaxWindowSide = 4096;

// The background of `window` of `config`, scaled and with alpha, in `out`;
// an empty canvas (width 0) when the window names none. False when it
// cannot be used (no such file, not a BMP of those kinds, a bad size_mm=),
// with one line naming the file, the window and what is wrong:
// "panel.cfg:8: [Window00] file=panel.bmp: bitmap is compressed (...)".
// The folder is that of config.file.
bool read_background(const PanelConfig& config, const PanelWindow& window, render::Canvas& out, std::string& error);

}  // namespace gh::panel
