#include "timed_io.h"

#include <unistd.h>

#include <ctime>

namespace {

// Seconds one read or write may wait for the peer. Fixed; a test build
// shortens it to watch it end a stalled transfer.
#ifdef CLIENT_TRANSFER_TIMEOUT
constexpr unsigned transfer_timeout = CLIENT_TRANSFER_TIMEOUT;
#else
constexpr unsigned transfer_timeout = 120;
#endif

// A bulk transfer makes thousands of calls a second; re-arming the alarm for
// each would double its system calls. The alarm is re-armed at most once a
// second, one second longer than the limit, so every wait is still allowed
// at least the full limit and ended within a second after it.
time_t armed_at = -1;

time_t coarse_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec;
}

}  // namespace

void arm_transfer_alarm() {
    const time_t now = coarse_seconds();
    if (now == armed_at) return;
    alarm(transfer_timeout + 1);
    armed_at = now;
}

void disarm_transfer_alarm() {
    alarm(0);
    armed_at = -1;
}

ssize_t timed_read(int fd, void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return read(fd, buffer, length);
}

ssize_t timed_write(int fd, const void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return write(fd, buffer, length);
}
