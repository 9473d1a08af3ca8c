// A needle's direction from its calibration table: linear in angle between
// table points, turning clockwise, with whole turns kept.
#include "host/services/calibration.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace gh::services {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// A double's bits, read as integers (not through the FPU).
uint64_t bits(const double& d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Direction of (dx, dy) in degrees clockwise from straight up, in [0, 360).
double bearing(double dx, double dy) {
    const double a = std::atan2(dx, -dy) / kDegree;
    return a < 0 ? a + 360.0 : a;
}

}  // namespace

double needle_direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value,
                        uint32_t* read) {
    uint32_t unused;
    uint32_t& used = read ? *read : unused;
    used = 0;
    if (points == nullptr || count == 0) return 0.0;
    used = 1;
    auto dir = [&](uint32_t i) {
        // In doubles: a table point may lie anywhere in 32 bits.
        const double dx = static_cast<double>(points[i].point.x) - pivot.x;
        const double dy = static_cast<double>(points[i].point.y) - pivot.y;
        return bearing(dx, dy);
    };
    // Each step turns clockwise from the point before, so whole turns add up.
    double angle = dir(0);
    if (!(value > points[0].value)) return angle;
    double before = angle;
    for (uint32_t i = 1; i < count; ++i) {
        used = i + 1;
        const double here = dir(i);
        double step = here - before;
        before = here;
        if (step < 0) step += 360.0;
        const double lo = points[i - 1].value, hi = points[i].value;
        if (value < hi) {
            const double t = hi > lo ? (value - lo) / (hi - lo) : 1.0;
            return angle + t * step;
        }
        angle += step;
    }
    return angle;
}

double DirectionCache::direction(const NonlinearityPoint* points, uint32_t count, PixPoint pivot, double value) {
    if (points == points_ && count == count_ && pivot.x == pivot_.x && pivot.y == pivot_.y && bits(value) == value_)
        [[likely]] {
        const Point* was = read_.data();
        const Point* const end = was + read_.size();
        for (const NonlinearityPoint* p = points; was != end; ++was, ++p)
            if (p->point.x != was->x || p->point.y != was->y || bits(p->value) != was->value) break;
        if (was == end) [[likely]] return direction_;
    }
    return work_out(points, count, pivot, value);
}

__attribute__((noinline)) double DirectionCache::work_out(const NonlinearityPoint* points, uint32_t count,
                                                          PixPoint pivot, double value) {
    uint32_t used = 0;
    direction_ = needle_direction(points, count, pivot, value, &used);
    read_.resize(used);
    for (uint32_t i = 0; i < used; ++i) read_[i] = {points[i].point.x, points[i].point.y, bits(points[i].value)};
    points_ = points;
    count_ = count;
    pivot_ = pivot;
    value_ = bits(value);
    return direction_;
}

}  // namespace gh::services
