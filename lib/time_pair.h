// An instant or a duration as whole seconds and microseconds, and the
// differences between two of them.
#pragma once

#include <cstdint>

struct time_pair {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
};

/// Milliseconds from `start` to `end`; the microsecond part truncates toward
/// zero on its own, so (10 s, 999 us) to (11 s, 0 us) is 1000.
std::int32_t elapsed_ms(time_pair start, time_pair end);

/// Microseconds from `start` to `end`; differences beyond about 35 minutes
/// wrap around the 32-bit result.
std::int32_t elapsed_us(time_pair start, time_pair end);

/// Seconds from `start` to `end`, with the microseconds as a fraction.
double elapsed_seconds(time_pair start, time_pair end);
