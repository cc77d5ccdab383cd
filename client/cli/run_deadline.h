// The run's deadline (--max-time): counted from the start of the exchanges,
// it ends the exchange under way as failed and the run after it.
#pragma once

#include <cstdint>

#include "exchange_record.h"
#include "options.h"

/// Sets the deadline `options` name, from now; the monotonic microseconds
/// it falls at, or -1 for none.
std::int64_t start_run_deadline(const client_options &options);

/// Whether the deadline at `deadline_us` (-1: none) has passed.
bool deadline_passed(std::int64_t deadline_us);

/// Makes `record`'s failure the deadline's when the deadline has passed:
/// an exchange that failed then was cut by it ("the run's deadline of 2.5 s
/// passed"). One that ended well stays as it was.
void note_deadline(const client_options &options, std::int64_t deadline_us,
                   exchange_record &record);

/// Makes `record` the failure of a run whose deadline passed between
/// exchanges.
void fail_for_deadline(const client_options &options, exchange_record &record);
