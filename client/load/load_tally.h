// The figures of a load run: counts and latency histograms, one set per
// thread written by that thread alone, added together for the reports.
// A status line may read a thread's set while it runs: every count is read
// and written whole (relaxed atomic accesses).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cache_verdict.h"
#include "latency_histogram.h"
#include "load_failure.h"

/// How far past its due time a request may be sent and still count on time.
inline constexpr std::int64_t load_late_margin_ns = 1'000'000;

inline constexpr std::size_t load_verdict_kinds = 4;  // cache_verdict's values
inline constexpr std::size_t status_classes = 6;      // 0: no status line; 1..5: 1xx..5xx

/// The index of a verdict in the arrays below.
constexpr std::size_t verdict_index(cache_verdict verdict) {
    return static_cast<std::size_t>(verdict);
}

struct load_counts {
    std::int64_t sent = 0;                                    // requests written whole
    std::int64_t replies = 0;                                 // replies read whole
    std::array<std::int64_t, load_verdict_kinds> verdicts{};  // of the replies
    std::array<std::int64_t, status_classes> statuses{};
    std::array<std::int64_t, load_failure_kinds> failures{};
    std::int64_t late = 0;           // sent more than load_late_margin_ns after due
    std::int64_t worst_slip_ns = 0;  // the latest send after its due time
    std::int64_t last_sent_ns = 0;   // from the start, the latest request's send
    std::int64_t bytes = 0;          // of the replies, heads included
    std::int64_t opened = 0;         // connections made
    std::int64_t replaced = 0;       // connections the cache closed, made again
};

struct load_tally {
    load_counts counts;
    // From the time each request was due to the end of its reply, by the
    // reply's verdict.
    std::array<latency_histogram, load_verdict_kinds> latency;
    latency_histogram wait;     // from due to sent: the schedule's slip
    latency_histogram service;  // from sent to the reply's end
};

/// Adds `by` to a count, as the one thread that writes it.
void bump(std::int64_t &count, std::int64_t by = 1);

/// Raises a count to `value` when it is higher, as its one writer.
void raise_to(std::int64_t &count, std::int64_t value);

/// A tally with its histograms, all zero.
void tally_make(load_tally &t);
void tally_release(load_tally &t);

/// Adds `from` (which its writer may still be changing) into `into`.
void tally_merge(load_tally &into, load_tally &from);

/// Sets every figure of `t` to 0, keeping its histograms' room.
void tally_clear(load_tally &t);

/// Every failed request.
std::int64_t failed_requests(const load_counts &counts);
