#include "series.h"

#include "clock.h"

namespace {

// What the metrics count of every exchange, and the last one's facts.
void count_reply(series &s, const exchange_record &record, bool success) {
    s.tunnelled = s.tunnelled || record.through_tunnel;
    s.last_status = record.status > 0 ? record.status : 0;
    if (!success) {
        ++s.by_verdict[static_cast<std::size_t>(cache_verdict::unknown)];
        ++s.by_failure[static_cast<std::size_t>(record.failure)];
        return;
    }
    ++s.by_verdict[static_cast<std::size_t>(record.verdict)];
    s.last_verdict = record.verdict;
    s.last_facts = record.facts;
    s.last_success_us = record.wall_start.seconds * 1'000'000 + record.wall_start.microseconds +
                        span_us(record.start, record.end);
}

void add_phases(series &s, const exchange_record &record) {
    for (std::size_t i = 0; i < phase_fields.size(); ++i) {
        const phase_field &field = phase_fields[i];
        if (field.kind != field_kind::time) continue;
        const std::int64_t value = field.value(record);
        if (value < 0) continue;
        s.phase_sum_us[i] += value;
        ++s.phase_count[i];
    }
}

}  // namespace

void series_add(series &s, const exchange_record &record, const exchange_outcome &outcome) {
    ++s.exchanges;
    if (!outcome.success) ++s.unsuccessful;
    count_reply(s, record, outcome.success);
    if (outcome.line == report_line_kind::failure) {
        ++s.failure_lines;
        return;
    }
    const std::int64_t elapsed = elapsed_ms(record.start, record.end);
    if (s.reported == 0 || elapsed < s.min_ms) s.min_ms = elapsed;
    if (s.reported == 0 || elapsed > s.max_ms) s.max_ms = elapsed;
    s.sum_ms += elapsed;
    ++s.reported;
    if (s.timed) {
        statistics_add(s.totals, span_us(record.start, record.end), outcome.success);
        add_phases(s, record);
    }
}
