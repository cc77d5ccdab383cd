// Load mode's reports as text: the status line once a second on a
// terminal, the JSON object of each second (-J), the summary at the end,
// its histograms of hits and misses (-G) and its JSON object with every
// histogram's bucket counts, so that the summaries of runs on several
// machines add up. Formats what it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "load_run.h"
#include "load_settings.h"
#include "text_sink.h"

/// What the reports say of a run besides its figures.
struct load_report_facts {
    std::string_view url;    // as given, {n} and all; or the --urls file's name
    std::string_view cache;  // "HOST:PORT"
    load_rate rate;
    int connections = 0;
    int threads = 0;
    std::int64_t objects = 0;     // 0: one URL
    std::int64_t zipf_micro = 0;  // the exponent in millionths
    std::uint64_t seed = 0;
    // Through a tunnel with TLS: the seconds the origin's certificate had
    // left (negative once past), read on the run's first connection.
    std::optional<std::int64_t> certificate_s = std::nullopt;
};

/// The counts of the last status, for the figures of the second since.
struct load_interval_base {
    std::int64_t elapsed_ns = 0;
    load_counts counts;
};

/// The status line of a running load: elapsed, the rate of the last second
/// against the rate asked, the hit share of that second, p50 and p99 so
/// far, and the failures so far. Ends with a line feed.
void format_load_status(text_sink &out, load_progress &now, const load_interval_base &before,
                        const load_report_facts &facts);

/// The same figures as one JSON object ("type":"interval"): the counts and
/// shares of the last second, the percentiles so far.
void format_load_interval(text_sink &out, load_progress &now, const load_interval_base &before,
                          const load_report_facts &facts);

/// The summary's lines.
void format_load_summary(text_sink &out, load_result &result, const load_report_facts &facts);

/// The histograms of the hits' and the misses' latencies (-G), each after a
/// line naming it; nothing for a class without replies.
void format_load_histograms(text_sink &out, load_result &result);

/// The summary as one JSON object ("type":"load_summary").
void format_load_summary_json(text_sink &out, load_result &result, const load_report_facts &facts);

/// Room for a summary's JSON object: every bucket of seven histograms.
inline constexpr std::size_t load_summary_json_limit =
    std::size_t{7} * latency_bucket_count * 32 + 8192;
