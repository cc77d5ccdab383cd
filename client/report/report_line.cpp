#include "report_line.h"

#include <array>
#include <cstdio>

#include "decimal_text.h"
#include "failure_text.h"
#include "fields.h"

namespace {

// "YYYY-MM-DD HH:MM:SS [i]: ", or with a target "YYYY-MM-DD HH:MM:SS [i] TARGET: "
void append_line_start(text_sink &out, const std::tm &local, std::int64_t sequence,
                       std::string_view target) {
    std::array<char, 96> start{};
    const int length =
        std::snprintf(start.data(), start.size(), "%d-%02d-%02d %02d:%02d:%02d [%lld]",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<long long>(sequence));
    // snprintf returns the length the whole text would need, not what it stored, so it is held to
    // the 95 characters that fit before the terminating null.
    if (length > 0)
        out.append(start.data(), std::min(static_cast<std::size_t>(length), start.size() - 1));
    if (!target.empty()) {
        out += ' ';
        out += target;
    }
    out += ": ";
}

// "TARGET: " before a summary line, when there is a target.
void append_target(text_sink &out, std::string_view target) {
    if (target.empty()) return;
    out += target;
    out += ": ";
}

// Whole milliseconds as seconds with three decimals: 1234 -> "1.234".
void append_seconds_of_ms(text_sink &out, std::int64_t milliseconds) {
    append_fixed(out, milliseconds, 3);
}

void append_milliseconds(text_sink &out, std::int64_t microseconds) {
    std::array<char, 32> text{};
    out += milliseconds_text(microseconds, text);
}

void append_details(text_sink &out, const exchange_record &record) {
    out += "; ";
    // Each printed field leaves a ", " behind it, which joins it to the next one or to the HTTP
    // status after the loop.
    for (const phase_field &field : phase_fields) {
        if (!field.in_line(record)) continue;
        out += field.label;
        if (field.kind == field_kind::flag) {
            out += ", ";
            continue;
        }
        out += ' ';
        const std::int64_t microseconds = field.value(record);
        // A negative time stands for unknown and prints as "-"; 0 is a real time.
        if (microseconds >= 0) {
            append_milliseconds(out, microseconds);
            out += " ms";
        } else {
            out += '-';
        }
        out += ", ";
    }
    out += "HTTP ";
    if (record.status >= 0)
        append_integer(out, record.status);
    else
        out += '-';
    out += ", cache ";
    const char *verdict = cache_verdict_text(record.verdict);
    out += verdict != nullptr ? verdict : "-";
}

// Ends a line that may have been cut: the line feed always fits.
void end_line(text_sink &out, std::size_t limit_start) {
    // One byte of the limit is kept for the line feed, and lengths count from `limit_start` so
    // that earlier text in the sink does not shorten this line.
    if (out.length > limit_start + report_line_limit - 1)
        out.length = limit_start + report_line_limit - 1;
    out.overflowed = false;
    out += '\n';
}

void append_statistic(text_sink &out, const statistic_value &value) {
    std::array<char, 32> text{};
    out += value.whole ? milliseconds_text(value.microseconds, text)
                       : milliseconds_text(value.fraction, text);
}

// "round-trip (ms) min/avg/max/mdev = a/b/c/d, p50/p90/p99 = e/f/g"
void append_statistics_line(text_sink &out, const statistics_summary &summary) {
    out += "round-trip (ms) ";
    for (std::size_t first = 0; first < statistic_fields.size();) {
        const int group = statistic_fields[first].group;
        std::size_t end = first;
        while (end < statistic_fields.size() && statistic_fields[end].group == group) ++end;
        if (first > 0) out += ", ";
        for (std::size_t i = first; i < end; ++i) {
            if (i > first) out += '/';
            out += statistic_fields[i].name;
        }
        out += " = ";
        for (std::size_t i = first; i < end; ++i) {
            if (i > first) out += '/';
            append_statistic(out, statistic_fields[i].value(summary));
        }
        first = end;
    }
    out += '\n';
}

}  // namespace

void format_exchange_line(text_sink &out, const exchange_record &record, const std::tm &local,
                          bool details, std::string_view target) {
    const std::size_t start = out.length;
    const std::int64_t elapsed = elapsed_ms(record.start, record.end);
    // Bytes per millisecond equal thousands of bytes per second: 5000 bytes in 20 ms give
    // 250.000000 KB/s. An exchange of 0 ms would divide by zero, so it shows -1.000000 instead.
    const double throughput =
        elapsed != 0 ? static_cast<double>(record.bytes) / static_cast<double>(elapsed) : -1.0;
    append_line_start(out, local, record.sequence, target);
    append_seconds_of_ms(out, elapsed);
    // The throughput keeps the C library's six decimals, as scripts read it.
    std::array<char, 400> rate{};
    const int length = std::snprintf(rate.data(), rate.size(), " secs, %f KB/s", throughput);
    if (length > 0)
        out.append(rate.data(), std::min(static_cast<std::size_t>(length), rate.size() - 1));
    if (details) append_details(out, record);
    end_line(out, start);
}

void format_failure_line(text_sink &out, const exchange_record &record, const std::tm &local,
                         std::string_view target) {
    const std::size_t start = out.length;
    append_line_start(out, local, record.sequence, target);
    out += "failed: ";
    append_failure_text(out, record);
    end_line(out, start);
}

void format_summary(text_sink &out, const series &s, bool details, std::string_view target) {
    if (s.reported > 0) {
        // Integer division drops the fraction: 10 ms over 3 requests average 3 ms, printed as
        // 0.003. The test above keeps the divisor from being 0.
        const std::int64_t average = s.sum_ms / s.reported;
        append_target(out, target);
        append_integer(out, s.reported);
        out += " requests, round-trip (secs) min/avg/max = ";
        append_seconds_of_ms(out, s.min_ms);
        out += '/';
        append_seconds_of_ms(out, average);
        out += '/';
        append_seconds_of_ms(out, s.max_ms);
        out += '\n';
    }
    if (details && s.reported > 0) {
        append_target(out, target);
        append_statistics_line(out, statistics_summarize(s.totals));
    }
    if (s.failure_lines > 0) {
        append_target(out, target);
        append_integer(out, s.failure_lines);
        out += " of ";
        // The total is rebuilt from the two counts that series_add keeps apart: 2 failure lines
        // and 8 reported exchanges give "2 of 10 requests failed".
        append_integer(out, s.failure_lines + s.reported);
        out += " requests failed\n";
    }
}
