// Rounding without the math library, which the tool does not otherwise load.
#pragma once

#include <cstdint>

/// `value` rounded to the nearest integer, halves away from zero; values of
/// 2^52 and beyond, and NaN, are returned as they are.
constexpr double round_half_away(double value) {
    constexpr double two_to_52 = 4503599627370496.0;
    if (!(value > -two_to_52 && value < two_to_52)) return value;
    // Exact: below 2^52 the truncated value and the remainder are exact.
    const auto whole = static_cast<double>(static_cast<std::int64_t>(value));
    const double rest = value - whole;
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}
