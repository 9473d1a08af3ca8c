// The example panel's background (panel.bmp), in the form of the gauge
// folders' geometry.h: what its art recipe draws and its test checks.
#pragma once

#include "gauges/geometry.h"

namespace example_panel {

// The bitmap's size, which panel.cfg's size_mm= keeps at one panel unit a pixel.
inline constexpr geometry::Size kSize{608, 600};
// Above this row lie the windshield (pure black, where the outside view
// shows through) and the glareshield; from it down, the instrument panel the
// five gauges sit on, 16 pixels in from its edges.
inline constexpr int kPanelTop = 176;
// The windshield's lowest row anywhere: the glareshield's top edge dips to it
// at the window's sides.
inline constexpr int kWindshieldBottom = 140;

}  // namespace example_panel
