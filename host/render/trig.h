// Sine and cosine of an angle in degrees, computed by the host itself, so
// that a needle turns to the same pixels on every system: glibc's sin and
// cos and those of Windows's C runtime differ in the last bit for some
// angles, and a needle's fixed-point steps round from them.
#pragma once

namespace gh::render {

struct SinCos {
    double sin, cos;
};

// Within an ulp or so of the true values, with IEEE double arithmetic only
// (SSE2, no x87 excess precision), so the result is the same bits wherever it
// runs. Exact at multiples of 90 degrees; NaN for an angle that is not finite.
SinCos sin_cos_degrees(double degrees);

}  // namespace gh::render
