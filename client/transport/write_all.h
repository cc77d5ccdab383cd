// Writing a whole piece of bytes to a socket or a file.
#pragma once

#include <span>

enum class write_target {
    peer,  // the cache: each write under the time limit, an interrupted write ends it,
           // and a connection already gone is the error EPIPE, never the signal
    file,  // a local file or standard error: an interrupted write is retried
};

/// Writes all of `bytes` to `fd`; 0 when they went out, else the error
/// number of the write that failed. A write during which the broken-pipe
/// notice was raised is the last (one broken pipe, one notice).
int write_all(int fd, std::span<const char> bytes, write_target target);
