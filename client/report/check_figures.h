// What a check for a monitoring engine judges of one cache's run: plain
// figures, most of them read off the series' tallies by figures_of, the
// rest (whether the run is a series, the certificate, a failure that ended
// the run, the deadline) set by the run. check_judgement judges them;
// plugin_output tells them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cache_verdict.h"
#include "series.h"
#include "series_statistics.h"

struct check_figures {
    std::string_view cache;     // the cache's entry as listed; names it among several
    bool series = false;        // ping mode: the checked time is a statistic of the series
    std::int64_t count = 0;     // exchanges
    std::int64_t failed = 0;    // of them, those that did not succeed
    statistics_summary totals;  // the totals of the successful ones, in microseconds
    std::int64_t hits = 0;      // successful exchanges whose verdict was hit
    // The phases in microseconds from the exchange's start: the exchange's
    // own, or a series' mean (rounded down) over the exchanges that measured
    // them; -1 when none did.
    std::int64_t connect_us = -1;
    std::int64_t first_byte_us = -1;
    std::int64_t tunnel_us = -1;
    std::int64_t tls_us = -1;
    bool tunnelled = false;  // through a tunnel (-C): the tunnel and tls phases count
    // The last exchange's final status (-1: none); the verdict, the layer
    // that answered (empty: unknown), age and ttl in seconds, and whether
    // the reply is stale, of the last one that succeeded.
    int last_status = -1;
    cache_verdict last_verdict = cache_verdict::unknown;
    std::string_view last_layer;
    std::optional<std::int64_t> last_age_s;
    std::optional<std::int64_t> last_ttl_s;
    bool last_stale = false;

    // Set by the run. Seconds until the origin's certificate expires
    // (negative once it has), when there is one.
    std::optional<std::int64_t> certificate_s;
    // The text of the failure that decides the check: the one exchange's,
    // or the one that ended a series; empty when none did.
    std::string_view failure;
    bool deadline_passed = false;  // the run's deadline (--max-time) passed
    // A load run (--rate): the count is of requests, the totals are the
    // latencies of its replies from their due times.
    bool load = false;
};

/// The figures the tallies of `s` give, for the cache `cache`. They refer to
/// `s` (the last layer's name), which must outlive them.
check_figures figures_of(const series &s, std::string_view cache = {});

/// The share of the exchanges that failed, in percent; 0 without any.
double loss_percent(const check_figures &figures);

/// The share of hits among the successful exchanges, in percent; none
/// without a success.
std::optional<double> hit_percent(const check_figures &figures);
