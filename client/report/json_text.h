// Pieces of JSON text that are valid JSON whatever the input: strings from
// any bytes, seconds from microseconds, integers; never NaN or Infinity.
#pragma once

#include <cstdint>
#include <string_view>

#include "text_sink.h"

/// Appends `text` as a JSON string: quotes, backslash and control characters
/// escaped (\n, \t, \u00XX...), bytes that are not valid UTF-8 replaced by
/// \ufffd, one for each maximal ill-formed piece.
void json_append_string(text_sink &out, std::string_view text);

/// Appends microseconds as seconds with exactly 6 decimals (1234 -> 0.001234,
/// 2500000 -> 2.500000); `null` when microseconds < 0 (unknown).
void json_append_seconds(text_sink &out, std::int64_t microseconds);

/// Same for a fractional microsecond value (an average, a deviation), rounded
/// to the nearest microsecond, halves away from zero; `null` for NaN,
/// infinities or negative values.
void json_append_seconds(text_sink &out, double microseconds);

/// Appends an integer, or `null` when it is not `known`.
void json_append_integer(text_sink &out, std::int64_t value, bool known = true);

/// Appends `text` as a JSON string, or `null` when it is empty.
void json_append_null_or_string(text_sink &out, std::string_view text);
