/*
 * Reads the system clocks into time pairs and subtracts such pairs.
 */
#include "clock.h"

#include <ctime>

namespace {

void read_clock(clockid_t clock, time_pair *slot) {
    timespec now{};
    clock_gettime(clock, &now);
    slot->seconds = now.tv_sec;
    slot->microseconds = now.tv_nsec / 1000;
}

}  // namespace

void current_time(time_pair *slot) { read_clock(CLOCK_REALTIME, slot); }

void monotonic_time(time_pair *slot) { read_clock(CLOCK_MONOTONIC, slot); }

std::int64_t span_us(time_pair start, time_pair end) {
    // The second term may be negative: 1 s 900000 us to 2 s 100000 us gives 1000000 - 800000 =
    // 200000.
    return (end.seconds - start.seconds) * 1'000'000 + (end.microseconds - start.microseconds);
}
