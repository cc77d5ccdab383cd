// The output of a check for a monitoring engine, as the monitoring-plugins
// guidelines define it: one line "CACHE STATE - TEXT|PERFDATA", and with
// several caches one more line per cache after it (long output).
//
// TEXT, when OK, gives the figures: for one exchange
// "HTTP 200, hit, 0.512 ms, age 12 s, ttl 3588 s" (each part when known),
// for a series "5 exchanges, 1 failed, p90 1.234 ms, hits 80.0 %" (the
// checked statistic and the hits when an exchange succeeded). Otherwise the
// judgement's reason comes first, "p90 62.100 ms > 50 ms", the figures
// after it in parentheses. With several caches the first line names the
// worst one and its reason ("edge:8080: ttl 10 s < 60 s, 1 of 2 caches not
// OK", or "2 caches OK"); each cache's line is "ENTRY: STATE - TEXT".
//
// PERFDATA is "'label'=value[UOM];[warn];[crit];[min];[max]" per figure,
// space-separated, trailing empty fields left out, a label quoted unless it
// is letters, digits and "_.:-" only (a quote in it doubled): time (the
// checked time), connect, first_byte, and through a tunnel tunnel and tls,
// in ms (U when not measured); for a series loss and hits in %; age and ttl
// in s when known. Warn and crit are the thresholds' ranges. With several
// caches each label starts with the cache's entry and "_".
//
// Bytes that would break the output's lines or its "|" (control bytes and
// "|" itself, from a cache's name or a peer's layer) are written as "_".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "check_figures.h"
#include "check_judgement.h"
#include "text_sink.h"

/// Room for the output of dozens of caches with long failure texts (Nagios
/// keeps 8 KiB of it); an output beyond it is cut at this length.
inline constexpr std::size_t plugin_output_limit = std::size_t{256} * 1024;

/// The output for the caches' figures and their judgements (as many), with
/// a line feed after each line.
void format_plugin_output(text_sink &out, std::span<const check_figures> caches,
                          std::span<const check_judgement> judgements,
                          const check_thresholds &thresholds);

/// "CACHE STATE - ", the start of the output's first line.
void append_state_line_start(text_sink &out, check_state state);

/// One cache's TEXT: its figures, or the judgement's reason with its
/// figures after it in parentheses.
void append_check_text(text_sink &out, const check_figures &figures,
                       const check_judgement &judgement, const check_thresholds &thresholds);

/// One figure of the performance data.
struct perf_value {
    std::optional<double> value;  // none: U
    int places;                   // decimals of the value
    std::string_view unit;
};

/// The performance data, a space between two figures.
struct perf_list {
    text_sink &out;
    bool any = false;
};

/// Appends "'label'=value[UOM];[warn];[crit];[min];[max]", the label after
/// `prefix`, warn and crit from `pair` (none: empty), the empty fields at
/// the end left out.
void append_perf(perf_list &list, std::string_view prefix, std::string_view label, perf_value v,
                 const threshold_pair *pair, std::string_view min, std::string_view max);

/// The output of a check that could not run: "CACHE UNKNOWN - REASON\n".
void format_plugin_unknown(text_sink &out, std::string_view reason);

/// Appends a performance label, quoted when needed.
void append_perfdata_label(text_sink &out, std::string_view prefix, std::string_view label);
