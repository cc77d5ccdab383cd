#include "clock.h"

#include <ctime>

#include "alloc.h"

namespace {

// The realtime and monotonic clocks cannot fail on Linux; should one, the
// process stops rather than measure with a made-up time.
void read_clock(clockid_t clock, time_pair *slot) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        notify_and_abort("client: ERROR: the clock cannot be read.\n");
    slot->seconds = now.tv_sec;
    slot->microseconds = now.tv_nsec / 1000;
}

}  // namespace

void current_time(time_pair *slot) { read_clock(CLOCK_REALTIME, slot); }

void monotonic_time(time_pair *slot) { read_clock(CLOCK_MONOTONIC, slot); }

std::int64_t span_us(time_pair start, time_pair end) {
    return (end.seconds - start.seconds) * 1'000'000 + (end.microseconds - start.microseconds);
}
