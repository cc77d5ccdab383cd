/*
 * Divides with a guard for a zero divisor, builds percentages on that division, and rounds them to
 * 32 bits with clamping at both ends.
 */
#include "ratio.h"

#include <cmath>
#include <limits>

double ratio_or_minus_one(double numerator, double denominator) {
    if (denominator == 0) return -1.0;
    return numerator / denominator;
}

double percent_of(double part, double whole) { return ratio_or_minus_one(part * 100.0, whole); }

std::int32_t percent_rounded(double part, double whole) {
    const double rounded = std::round(percent_of(part, whole));
    // Out of range (or NaN) would make the conversion undefined; clamp instead.
    if (!(rounded >= std::numeric_limits<std::int32_t>::min())) {
        // NaN, as from 0.0 / NaN, compares false with everything, so it lands here and gives the
        // minimum.
        return rounded > 0 ? std::numeric_limits<std::int32_t>::max()
                           : std::numeric_limits<std::int32_t>::min();
    }
    if (rounded > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}
