// Decimal text of integers and fixed-point values, exact for every value,
// without the C library's locale or the exception machinery.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text_sink.h"

/// Appends `value` in decimal.
void append_integer(text_sink &out, std::int64_t value);

/// Appends `value` divided by 10^`places` with exactly `places` decimals
/// (places 3: 1234 -> "1.234", 5 -> "0.005"); a minus sign for negatives.
void append_fixed(text_sink &out, std::int64_t value, int places);

/// A fractional count rounded to the nearest integer, halves away from zero;
/// none for NaN, infinities and values beyond the 64-bit integers.
std::optional<std::int64_t> rounded_integer(double value);

/// Formats microseconds as milliseconds with three decimals into `out`:
/// 1234 -> "1.234", 0 -> "0.000", -1500 -> "-1.500"; exact for every value.
std::string_view milliseconds_text(std::int64_t microseconds, std::span<char, 32> out);

/// Same for a fractional value, rounded to the nearest microsecond (halves
/// away from zero). NaN and infinities give "nan", "inf" and "-inf".
std::string_view milliseconds_text(double microseconds, std::span<char, 32> out);
