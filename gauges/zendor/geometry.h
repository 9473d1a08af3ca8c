// Zendor's geometry: the dial (4096), and needles G (8192) and D (12288),
// which point right and both turn about the dial's centre.
#pragma once

#include "gauges/geometry.h"

namespace zendor {

inline constexpr geometry::Size  kDialSize{302, 302};
inline constexpr geometry::Pixel kDialCentre{150, 150};  // the needles' pivot on the dial
inline constexpr int kFaceRadius = 120;                   // pure black outside the disc

inline constexpr geometry::Size  kNeedleSize{156, 20};
inline constexpr geometry::Pixel kNeedlePivot{40, 9};
inline constexpr geometry::Pixel kNeedleTip{155, 9};

}  // namespace zendor
