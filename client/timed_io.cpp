#include "timed_io.h"

#include <unistd.h>

namespace {

// Seconds one read or write may wait for the peer. Fixed; a test build
// shortens it to watch it end a stalled transfer.
#ifdef CLIENT_TRANSFER_TIMEOUT
constexpr unsigned transfer_timeout = CLIENT_TRANSFER_TIMEOUT;
#else
constexpr unsigned transfer_timeout = 120;
#endif

}  // namespace

void arm_transfer_alarm() { alarm(transfer_timeout); }

void disarm_transfer_alarm() { alarm(0); }

ssize_t timed_read(int fd, void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return read(fd, buffer, length);
}

ssize_t timed_write(int fd, const void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return write(fd, buffer, length);
}
