// Reads and writes bounded by the transfer time limit: the process alarm,
// whose default action ends a process that waits 120 seconds for its peer.
#pragma once

#include <sys/types.h>

#include <cstddef>

/// Arms the alarm for the next wait on the peer: it fires after 120 to 121
/// seconds without a new arming.
void arm_transfer_alarm();

/// Disarms the alarm once an exchange is over, so no later wait is ended by it.
void disarm_transfer_alarm();

/// One read under the time limit; the platform's result.
ssize_t timed_read(int fd, void *buffer, std::size_t length);

/// One write under the time limit; the platform's result.
ssize_t timed_write(int fd, const void *buffer, std::size_t length);
