// The angle is reduced in degrees, where whole quarter turns come off
// exactly, and the rest (at most 45 degrees) goes through the classic
// minimax polynomials of the sine and cosine on [-pi/4, pi/4].
#include "host/render/trig.h"

#include <cmath>
#include <limits>

namespace gh::render {

SinCos sin_cos_degrees(double degrees) {
    if (!std::isfinite(degrees)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    const double turns = std::nearbyint(degrees / 90.0);
    const double rest = degrees - turns * 90.0;
    const double x = rest * 0.017453292519943295;  // pi / 180
    const double z = x * x, w = z * z;

    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const double rs = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    const double sine = x + z * x * (S1 + z * rs);

    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const double rc = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const double hz = 0.5 * z, one_less = 1.0 - hz;
    const double cosine = one_less + (((1.0 - one_less) - hz) + z * rc);

    // The quarter turns: 0 (s, c), 1 (c, -s), 2 (-s, -c), 3 (-c, s).
    const double quarter = turns - 4.0 * std::floor(turns / 4.0);
    if (quarter == 1.0) return {cosine, -sine};
    if (quarter == 2.0) return {-sine, -cosine};
    if (quarter == 3.0) return {-cosine, sine};
    return {sine, cosine};
}

}  // namespace gh::render
