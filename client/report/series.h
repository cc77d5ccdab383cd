// The tallies of a ping series, kept by the run loop and read by both the
// human summary and the JSON summary.
#pragma once

#include <cstdint>

#include "exchange_outcome.h"
#include "exchange_record.h"
#include "series_statistics.h"

struct series {
    // The classic summary keeps whole milliseconds, truncated as printed,
    // of the exchanges that got the classic report line.
    std::int64_t reported = 0;
    std::int64_t min_ms = 0;
    std::int64_t max_ms = 0;
    std::int64_t sum_ms = 0;
    std::int64_t failure_lines = 0;  // exchanges reported as failed
    // Every exchange, and those that did not succeed (JSON's count).
    std::int64_t exchanges = 0;
    std::int64_t unsuccessful = 0;
    std::int64_t late = 0;     // exchanges that started late on the schedule
    bool timed = false;        // totals are kept (phases are measured)
    series_statistics totals;  // microseconds of the reported exchanges
};

/// Counts `record` as `outcome` says.
void series_add(series &s, const exchange_record &record, const exchange_outcome &outcome);

/// Whether exchanges failed and none succeeded: the run ends with status 1.
constexpr bool every_exchange_failed(const series &s) {
    return s.failure_lines > 0 && s.reported == 0;
}
