// Divisions that report a zero divisor as -1 instead of failing.
#pragma once

#include <cstdint>

/// `numerator` / `denominator`, or -1.0 when the denominator is 0.
double ratio_or_minus_one(double numerator, double denominator);

/// `part` as a percentage of `whole`, or -1.0 when `whole` is 0.
double percent_of(double part, double whole);

/// percent_of rounded to the nearest integral value, or -1 when `whole` is 0.
std::int32_t percent_rounded(double part, double whole);
