// Where a needle points: its calibration table, the NonlinearityPoint
// records a module gives with the needle, read as the panel system reads it.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace gh::services {

// Direction in degrees, clockwise from straight up, in which a needle turning
// about `pivot` points at `value` through its calibration table; whole turns
// are kept (a table over 1.25 turns ends at 450). 0 for an empty table.
double needle_direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value);

}  // namespace gh::services
