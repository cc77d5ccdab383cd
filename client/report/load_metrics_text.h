// A load run's figures (--rate with --metrics) as the Prometheus text
// exposition format, version 0.0.4, under the names of the metrics file
// (metrics_text.h) with "load_" after the prefix; every sample has the
// labels cache (HOST:PORT) and url (as given, or the --urls file's name).
//
//   cache_probe_load_requests_total           counter: requests that ended, replied or failed
//   cache_probe_load_replies_total{verdict}   counter: replies by verdict (hit, miss, stale,
//                                             unknown)
//   cache_probe_load_failures_total{kind}     counter: failed requests by kind (connect,
//                                             socket, write, reset, closed, timeout, unsent)
//   cache_probe_load_rate_asked               gauge: requests a second asked (none for a
//                                             closed loop)
//   cache_probe_load_rate_achieved            gauge: requests that ended a second, over the
//                                             run's span so far
//   cache_probe_load_latency_seconds{verdict} histogram of the replies' latencies from their
//                                             due times, by verdict
//
// The histogram's le edges are ping mode's (2^k microseconds for k from
// metrics_lowest_edge to metrics_highest_edge). Each is an edge of the load
// histograms' buckets too, so its cumulative counts are exact sums of them:
// the latencies below the edge (one of exactly the edge counts above it,
// as in ping mode's file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "load_settings.h"
#include "load_tally.h"
#include "text_sink.h"

struct load_metrics_source {
    std::string_view cache;
    std::string_view url;
    const load_tally *tally = nullptr;
    load_rate rate;            // asked; 0: a closed loop
    std::int64_t span_ns = 0;  // what the rate achieved is over
};

/// Room enough for the text of `source`.
std::size_t load_metrics_text_bound(const load_metrics_source &source);

/// The whole text for `source`, each family with its HELP and TYPE lines. A
/// tally whose histograms have no room yet (all empty) is read as zeros.
void format_load_metrics(text_sink &out, const load_metrics_source &source);
