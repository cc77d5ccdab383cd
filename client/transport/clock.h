// Clock readings as time pairs.
#pragma once

#include <cstdint>

#include "time_pair.h"

/// The wall clock: seconds and microseconds since the epoch.
void current_time(time_pair *slot);

/// A clock that never steps: for measuring spans, not for dates.
void monotonic_time(time_pair *slot);

/// Microseconds from `start` to `end`, without the 32-bit wrap of elapsed_us.
std::int64_t span_us(time_pair start, time_pair end);
