// Corvane's geometry: the dial face (bitmap 200) where the gauge places it,
// and the needle (bitmap 300), which points right and turns about the face's
// centre.
#pragma once

#include "gauges/geometry.h"

namespace corvane {

inline constexpr geometry::Size  kDialSize{276, 276};
inline constexpr geometry::Pixel kDialPosition{9, 0};  // the face's top left in the gauge
inline constexpr geometry::Pixel kDialCentre{138, 138};  // the needle's pivot on the face
inline constexpr int kFaceRadius = 137;                   // pure black outside the disc

inline constexpr geometry::Size  kNeedleSize{165, 15};
inline constexpr geometry::Pixel kNeedlePivot{45, 7};
inline constexpr geometry::Pixel kNeedleTip{165, 7};

}  // namespace corvane
