// The tallies of a ping series, kept by the run loop and read by both the
// human summary and the JSON summary, and by the metrics and the check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cache_facts.h"
#include "cache_verdict.h"
#include "exchange_failure.h"
#include "exchange_outcome.h"
#include "exchange_record.h"
#include "fields.h"
#include "series_statistics.h"

/// How many verdicts there are, by_verdict's length (unknown, hit, miss, stale).
inline constexpr std::size_t verdict_kinds = static_cast<std::size_t>(cache_verdict::stale) + 1;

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

    // Every exchange under its reply's verdict, by cache_verdict's index: one
    // that did not succeed under unknown, since it states no facts of a
    // reply it did not fully get (as its JSON object does). Every exchange
    // that did not succeed under its failure, by exchange_failure's index.
    std::array<std::int64_t, verdict_kinds> by_verdict{};
    std::array<std::int64_t, failure_rows.size()> by_failure{};
    // When timed: each time field of phase_fields (by its index there) summed
    // over the reported exchanges that measured it, and how many did; the
    // same exchanges as the totals.
    std::array<std::int64_t, phase_fields.size()> phase_sum_us{};
    std::array<std::int64_t, phase_fields.size()> phase_count{};
    bool tunnelled = false;  // an exchange went through a tunnel (-C)
    // The last exchange's final status (0: none, so that the room of many
    // caches starts as zeros), and the verdict and cache facts of the last
    // one that succeeded: the last reply fully received (unknown before one).
    int last_status = 0;
    cache_verdict last_verdict = cache_verdict::unknown;
    cache_facts last_facts;
    // When the last success ended, in microseconds of the wall clock since
    // the epoch: its record's wall_start (which the run must read) plus its
    // total. None before a success.
    std::optional<std::int64_t> last_success_us;
};

/// Counts `record` as `outcome` says.
void series_add(series &s, const exchange_record &record, const exchange_outcome &outcome);

/// Whether exchanges failed and none succeeded: the run ends with status 1.
constexpr bool every_exchange_failed(const series &s) {
    return s.failure_lines > 0 && s.reported == 0;
}
