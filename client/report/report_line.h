// Ping mode's human report, as text: a line per exchange (with -D its
// phases, status and cache result), a line per failure, and the summary.
#pragma once

#include <ctime>
#include <string_view>

#include "exchange_record.h"
#include "series.h"
#include "text_sink.h"

/// The longest report line, its line feed included; longer text is cut.
inline constexpr std::size_t report_line_limit = 5119;

/// The classic line of an exchange that got its reply (perhaps cut short),
/// dated `local`; with `details`, the -D phases, status and cache result.
/// Ends with a line feed. A `target` (one of several caches, "HOST:PORT")
/// follows the sequence number: "... [3] cache1:3128: 0.012 secs, ...".
void format_exchange_line(text_sink &out, const exchange_record &record, const std::tm &local,
                          bool details, std::string_view target = {});

/// The line of an exchange that failed and was passed over: "... failed: TEXT",
/// with its `target` as in format_exchange_line.
void format_failure_line(text_sink &out, const exchange_record &record, const std::tm &local,
                         std::string_view target = {});

/// The summary lines: the classic round-trip line, with `details` the
/// statistics line, and the count of failed exchanges; each only when it
/// has something to say, and each after "TARGET: " when a `target` is given.
void format_summary(text_sink &out, const series &s, bool details, std::string_view target = {});
