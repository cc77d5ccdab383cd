// The series' tallies as the Prometheus text exposition format, version
// 0.0.4 (what node_exporter's textfile collector reads), one file's whole
// text for one or several caches. Every name starts with metrics_prefix;
// every sample has the labels cache (the cache's entry) and url, escaped as
// the format requires, bytes that are no UTF-8 written as U+FFFD.
//
//   cache_probe_exchanges_total{verdict}      counter: exchanges by the verdict of their
//                                             reply (hit, miss, stale, unknown; a failed
//                                             exchange counts as unknown)
//   cache_probe_failures_total{kind}          counter: failed exchanges by failure kind
//   cache_probe_exchange_duration_seconds     histogram of the reported exchanges' totals,
//                                             le edges 2^k microseconds for k from
//                                             metrics_lowest_edge to metrics_highest_edge:
//                                             the -G histogram's edges, so its counts are
//                                             differences of these (a total of exactly an
//                                             edge counts above it, as -G counts it)
//   cache_probe_phase_seconds_total{phase}    counter: seconds from the exchanges' starts to
//                                             each phase's end (connect, first_byte; tunnel
//                                             and tls through a tunnel), summed
//   cache_probe_phase_measurements_total{phase}  counter: the exchanges those sums are over
//   cache_probe_last_http_status              gauge: the last exchange's status, 0 for none
//   cache_probe_last_age_seconds              gauge: the last reply fully received (the
//                                             last success's): its age, when known
//   cache_probe_last_ttl_seconds              gauge: and its ttl, when known
//   cache_probe_last_success_timestamp_seconds  gauge: when the last success ended, Unix
//                                             seconds, once there was one
//
// The histogram and the phases need timed tallies (series::timed); without
// them their counts stay 0. A family with no sample is left out.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "exchange_failure.h"
#include "series.h"
#include "text_sink.h"

inline constexpr std::string_view metrics_prefix = "cache_probe_";

/// The exponents of the histogram's lowest and highest finite edges, in
/// microseconds: 16 us and about 9.5 hours.
inline constexpr int metrics_lowest_edge = 4;
inline constexpr int metrics_highest_edge = 35;

struct metrics_source {
    std::string_view cache;  // the cache's entry as listed
    std::string_view url;
    const series *tallies = nullptr;
};

/// Room enough for the text of `caches`.
std::size_t metrics_text_bound(std::span<const metrics_source> caches);

/// The whole text for `caches`, each family with its HELP and TYPE lines.
void format_metrics(text_sink &out, std::span<const metrics_source> caches);

/// Appends a family's "# HELP" and "# TYPE" lines, its name after
/// metrics_prefix.
void append_metric_family(text_sink &out, std::string_view name, std::string_view type,
                          std::string_view help);

/// Appends `value` as a label value's text between its quotes: backslash,
/// double quote and line feed escaped, each byte that is no part of a UTF-8
/// character as U+FFFD.
void append_label_value(text_sink &out, std::string_view value);

/// A failure kind's name in the kind label ("connect", "timed_out", ...).
std::string_view failure_kind_name(exchange_failure kind);
