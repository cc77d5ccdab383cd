// Ping mode: the interrupt that stops a series, the report of each exchange,
// the pacing between exchanges and the closing summary.
#pragma once

#include <cstdint>

#include "time_pair.h"

/// Sets stop_requested and prints "Interrupted.".
void on_interrupt(int signal_number);

/// Installs on_interrupt, unless the interrupt signal is ignored or handled.
void ping_setup();

/// Reports exchange `index` (from 0) measured from `start` to `end`, adds it
/// to the statistics and waits out the rest of the interval when another
/// exchange follows.
void ping_report_and_wait(std::int64_t index, time_pair start, time_pair end);

/// Prints the min/avg/max line when `count` exchanges were reported.
void ping_summary(std::int64_t count);
