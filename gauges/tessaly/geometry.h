// Tessaly's geometry: the face (4096) and the six lamp images share one size.
// Each lit image holds one glow in its lamp's box, centred on that lamp's
// lens; a press in a lamp's test box starts its test.
#pragma once

#include "gauges/geometry.h"

namespace tessaly {

inline constexpr geometry::Size kFaceSize{109, 44};

inline constexpr geometry::Box kInnerGlow{6, 13, 22, 22};
inline constexpr geometry::Box kMiddleGlow{42, 13, 22, 22};
inline constexpr geometry::Box kOuterGlow{77, 12, 22, 22};

inline constexpr geometry::Box kInnerTestBox{1, 1, 25, 25};
inline constexpr geometry::Box kMiddleTestBox{42, 1, 25, 25};
inline constexpr geometry::Box kOuterTestBox{83, 1, 25, 25};

}  // namespace tessaly
