// Halvex's geometry: the unlit lamp (4096) and its two images (8192, 8195)
// share one size; the lit image covers exactly the face inside the bezel.
#pragma once

#include "gauges/geometry.h"

namespace halvex {

inline constexpr geometry::Size kLampSize{150, 48};
inline constexpr geometry::Box  kLampFace{5, 5, 140, 38};

}  // namespace halvex
