// Where a needle points: its calibration table, the NonlinearityPoint
// records a module gives with the needle, read as the panel system reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/records.h"

namespace gh::services {

// Direction in degrees, clockwise from straight up, in which a needle turning
// about `pivot` points at `value` through its calibration table; whole turns
// are kept (a table over 1.25 turns ends at 450). 0 for an empty table.
// With `read`, it is told how many leading points of the table the result
// depends on.
double needle_direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value,
                        uint32_t* read = nullptr);

// needle_direction for one needle, remembered from the last time: worked out
// again only when the value, the pivot, the table's place or length, or one
// of the table points that result read differs bit for bit from then. The
// table lies in module memory the module may rewrite between any two calls,
// so its points are compared, never trusted.
class DirectionCache {
public:
    double direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value);

private:
    struct Point {
        int32_t  x, y;
        uint64_t value;  // the double's bits
    };
    double work_out(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value);

    // Until the first call, what an empty table gives.
    const NonlinearityPoint* points_ = nullptr;
    uint32_t                 count_ = 0;
    PixPoint                 pivot_{};
    uint64_t                 value_ = 0;
    double                   direction_ = 0.0;
    std::vector<Point>       read_;  // the leading points direction_ depends on, as they were
};

}  // namespace gh::services
