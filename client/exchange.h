// One request/reply exchange with the cache, and the loop that repeats it.
#pragma once

#include <csignal>
#include <cstdint>

#include "time_pair.h"

/// Set by the interrupt handler of ping mode; read after each exchange.
extern volatile std::sig_atomic_t stop_requested;

/// Reply bytes of the last exchange.
extern std::int64_t received;

/// Connects, sends the request and the upload, copies the reply and closes.
/// When `start` and `end` are given they get the monotonic times just before
/// the connection attempt and just after the close. Every failure before the
/// request is fully sent ends the process with status 1.
void run_exchange(time_pair *start, time_pair *end);

/// Runs one exchange, or in ping mode the paced series with its reports.
void run_exchange_loop();
