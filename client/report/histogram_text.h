// The text histogram of a series (-G) as lines, one per row:
// "  LOW - HIGH ms |BAR COUNT", the edges in milliseconds with three
// decimals, right-aligned so the bars line up, BAR '#' characters scaled so
// the fullest row has 40 (a row with any total has at least one), then
// " p50" and " p99" on the rows that hold those percentiles.
#pragma once

#include <cstdint>

#include "histogram.h"
#include "series_statistics.h"
#include "text_sink.h"

inline constexpr int histogram_bar_width = 40;

/// The rows of `h`, marking the rows of `p50_us` and `p99_us`.
void format_histogram(text_sink &out, const histogram &h, std::int64_t p50_us, std::int64_t p99_us);

/// The histogram of the totals a summary's statistics are over, its marks at
/// their p50 and p99, so the picture and the numbers agree; nothing when
/// there is no total.
void format_series_histogram(text_sink &out, const series_statistics &s);
