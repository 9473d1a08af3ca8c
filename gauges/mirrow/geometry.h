// Mirrow's geometry: the unlit lamp (4096) and the lit lens (8192) share one
// size; the lens is the disc that fills its box.
#pragma once

#include "gauges/geometry.h"

namespace mirrow {

inline constexpr geometry::Size kLampSize{151, 151};
inline constexpr geometry::Box  kLens{15, 15, 120, 120};

}  // namespace mirrow
