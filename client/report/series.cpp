/*
 * Counts one exchange into a series: a failure line stops at the failure counters, while other
 * outcomes go on to the round-trip tallies and, when timed, the statistics.
 */
#include "series.h"

#include "clock.h"

void series_add(series &s, const exchange_record &record, const exchange_outcome &outcome) {
    ++s.exchanges;
    if (!outcome.success) ++s.unsuccessful;
    if (outcome.line == report_line_kind::failure) {
        ++s.failure_lines;
        return;
    }
    const std::int64_t elapsed = elapsed_ms(record.start, record.end);
    // The first reported exchange sets both extremes, since their initial 0 is no measurement.
    if (s.reported == 0 || elapsed < s.min_ms) s.min_ms = elapsed;
    if (s.reported == 0 || elapsed > s.max_ms) s.max_ms = elapsed;
    s.sum_ms += elapsed;
    ++s.reported;
    if (s.timed) statistics_add(s.totals, span_us(record.start, record.end), outcome.success);
}
