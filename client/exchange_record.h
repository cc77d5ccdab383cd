// What one exchange with the cache did: filled by the exchange, read by the
// loop and by the reports.
#pragma once

#include <cstdint>

#include "time_pair.h"

/// The step of an exchange that failed.
enum class exchange_failure {
    none,
    host_unknown,   // the cache's name has no usable address
    socket,         // no socket could be made
    bind,           // the local address could not be bound
    connect,        // no address of the cache accepted the connection
    request_write,  // writing the request head failed
    request_short,  // the request head could not be written whole
    reply_read,     // reading the reply ended with an error (a reset, say)
    timed_out,      // a read or write waited past the time limit
};

struct exchange_record {
    std::int64_t sequence = 0;  // from 1
    time_pair wall_start{};     // the wall clock at the start
    time_pair start{};          // monotonic: just before the first connection attempt;
                                // zero when none was made
    time_pair connected{};      // the connection established
    time_pair first_byte{};     // the first reply byte arrived
    time_pair end{};            // the socket closed
    bool has_connected = false;
    bool has_first_byte = false;
    std::int64_t bytes = 0;  // reply bytes
    exchange_failure failure = exchange_failure::none;
    int error = 0;             // the failure's error number
    bool interrupted = false;  // an interrupt in ping mode cut the exchange short
};
