// Rounding without the math library, which the tool does not otherwise load.
#pragma once

#include <cstdint>

/// `value` rounded to the nearest integer, halves away from zero; values of
/// 2^52 and beyond, and NaN, are returned as they are.
constexpr double round_half_away(double value) {
    if (!(value > -0x1p52 && value < 0x1p52)) return value;
    // Exact: below 2^52 the truncated value and the remainder are exact.
    const auto whole = static_cast<double>(static_cast<std::int64_t>(value));
    const double rest = value - whole;
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}
