#include "pause.h"

#include <cerrno>
#include <ctime>

#include "interrupt.h"

void pause_until(time_pair deadline) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadline.seconds);
    at.tv_nsec = static_cast<long>(deadline.microseconds * 1000);
    // An absolute deadline: the slack a relative timeout gets on each call
    // cannot add up over a series, and a sleep resumed after a signal still
    // ends on time.
    while (stop_requested == 0) {
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != EINTR) return;
    }
}
