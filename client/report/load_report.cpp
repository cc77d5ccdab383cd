#include "load_report.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <span>

#include "decimal_text.h"
#include "histogram.h"
#include "histogram_text.h"
#include "json_text.h"

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

// A percentile as parts of a whole, with its names.
struct percentile_row {
    std::string_view label;  // in the text table
    std::string_view key;    // in JSON
    std::int64_t parts;
    std::int64_t whole;
};

constexpr std::array<percentile_row, 4> percentile_rows = {{
    {"p50", "p50", 50, 100},
    {"p90", "p90", 90, 100},
    {"p99", "p99", 99, 100},
    {"p99.9", "p999", 999, 1000},
}};

// A class of replies in the latency table, by the verdicts it takes.
struct latency_row {
    std::string_view label;
    std::string_view key;
    bool (*takes)(std::size_t verdict);
};

constexpr std::array<latency_row, 5> latency_rows = {{
    {"all", "all", [](std::size_t) { return true; }},
    {"hits", "hit", [](std::size_t v) { return v == verdict_index(cache_verdict::hit); }},
    {"misses", "miss", [](std::size_t v) { return v == verdict_index(cache_verdict::miss); }},
    {"stale", "stale", [](std::size_t v) { return v == verdict_index(cache_verdict::stale); }},
    {"unknown", "unknown",
     [](std::size_t v) { return v == verdict_index(cache_verdict::unknown); }},
}};

// The histograms of the verdicts `row` takes, into `chosen`; how many.
std::size_t histograms_of(const latency_row &row, load_tally &tally,
                          std::array<latency_histogram, load_verdict_kinds> &chosen) {
    std::size_t count = 0;
    for (std::size_t v = 0; v < load_verdict_kinds; ++v)
        if (row.takes(v)) chosen[count++] = tally.latency[v];
    return count;
}

// `part` of `whole` scaled by `scale` and rounded; 0 when whole is 0.
std::int64_t scaled_ratio(std::int64_t part, std::int64_t whole, std::int64_t scale) {
    if (whole <= 0) return 0;
    const auto product = static_cast<__int128>(part) * scale;
    return static_cast<std::int64_t>((product * 2 + whole) / (2 * static_cast<__int128>(whole)));
}

void append_ms(text_sink &out, std::int64_t ns) { append_fixed(out, (ns + 500) / 1000, 3); }

void append_seconds(text_sink &out, std::int64_t ns) { append_fixed(out, ns, 9); }

// Requests a second with one decimal.
void append_rate(text_sink &out, std::int64_t count, std::int64_t span_ns) {
    append_fixed(out, scaled_ratio(count, span_ns, 10 * ns_per_s), 1);
}

// The rate asked as typed: its decimals only when it has them.
void append_rate_asked(text_sink &out, load_rate rate) {
    if (rate.milli_per_s % 1000 == 0) {
        append_integer(out, rate.milli_per_s / 1000);
        return;
    }
    append_fixed(out, rate.milli_per_s, 3);
}

void append_percent(text_sink &out, std::int64_t part, std::int64_t whole) {
    append_fixed(out, scaled_ratio(part, whole, 1000), 1);
    out += " %";
}

void json_share(text_sink &out, std::int64_t part, std::int64_t whole) {
    if (whole <= 0) {
        out += "null";
        return;
    }
    append_fixed(out, scaled_ratio(part, whole, 10000), 4);
}

void json_key(text_sink &out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

std::int64_t done_of(const load_counts &c) { return c.replies + failed_requests(c); }

std::int64_t origin_of(const load_counts &c) {
    return c.verdicts[verdict_index(cache_verdict::miss)] +
           c.verdicts[verdict_index(cache_verdict::stale)];
}

// The differences of the counts of the last second.
struct interval_figures {
    std::int64_t span_ns = 0;
    std::int64_t done = 0;
    std::int64_t replies = 0;
    std::int64_t failed = 0;
    std::array<std::int64_t, load_verdict_kinds> verdicts{};
    std::int64_t p50_ns = 0;
    std::int64_t p99_ns = 0;
    std::int64_t latencies = 0;  // so far
};

interval_figures interval_of(load_progress &now, const load_interval_base &before) {
    interval_figures f;
    const load_counts &c = now.tally.counts;
    f.span_ns = now.elapsed_ns - before.elapsed_ns;
    f.done = done_of(c) - done_of(before.counts);
    f.replies = c.replies - before.counts.replies;
    f.failed = failed_requests(c) - failed_requests(before.counts);
    for (std::size_t v = 0; v < load_verdict_kinds; ++v)
        f.verdicts[v] = c.verdicts[v] - before.counts.verdicts[v];
    const std::span<const latency_histogram> all(now.tally.latency);
    f.p50_ns = joint_percentile(all, 50, 100);
    f.p99_ns = joint_percentile(all, 99, 100);
    f.latencies = joint_extent_of(all).count;
    return f;
}

void append_hit_share(text_sink &out, const interval_figures &f) {
    if (f.replies == 0) {
        out += "-";
        return;
    }
    append_percent(out, f.verdicts[verdict_index(cache_verdict::hit)], f.replies);
}

// "30000 requests in 3.001 s: 9996.9/s (asked 10000/s) on 16 connections, 1 thread"
void append_headline(text_sink &out, load_result &result, const load_report_facts &facts) {
    const load_counts &c = result.tally.counts;
    append_integer(out, done_of(c));
    out += " requests in ";
    append_fixed(out, (result.span_ns + 500'000) / 1'000'000, 3);
    out += " s: ";
    append_rate(out, done_of(c), result.span_ns);
    out += "/s (";
    if (facts.rate.milli_per_s == 0) {
        out += "closed loop";
    } else {
        out += "asked ";
        append_rate_asked(out, facts.rate);
        out += "/s";
    }
    out += ") on ";
    append_integer(out, facts.connections);
    out += facts.connections == 1 ? " connection, " : " connections, ";
    append_integer(out, result.threads);
    out += result.threads == 1 ? " thread\n" : " threads\n";
}

void append_verdicts_line(text_sink &out, const load_counts &c) {
    const auto count = [&c](cache_verdict v) { return c.verdicts[verdict_index(v)]; };
    out += "replies ";
    append_integer(out, c.replies);
    out += ": hits ";
    append_integer(out, count(cache_verdict::hit));
    out += " (";
    append_percent(out, count(cache_verdict::hit), c.replies);
    out += "), origin ";
    append_integer(out, origin_of(c));
    out += " (";
    append_percent(out, origin_of(c), c.replies);
    out += "): misses ";
    append_integer(out, count(cache_verdict::miss));
    out += ", stale ";
    append_integer(out, count(cache_verdict::stale));
    out += "; unknown ";
    append_integer(out, count(cache_verdict::unknown));
    out += '\n';
}

void append_failures_line(text_sink &out, const load_counts &c) {
    out += "failed ";
    append_integer(out, failed_requests(c));
    bool first = true;
    for (const load_failure_row &row : load_failure_rows) {
        const std::int64_t count = c.failures[static_cast<std::size_t>(row.kind)];
        if (count == 0) continue;
        out += first ? ": " : ", ";
        out += row.name;
        out += ' ';
        append_integer(out, count);
        first = false;
    }
    out += '\n';
}

void append_padded(text_sink &out, std::string_view text, std::size_t width) {
    for (std::size_t i = text.size(); i < width; ++i) out += ' ';
    out += text;
}

// One row of the latency table: its label, then each percentile and the
// max in milliseconds, or "-" for a class without values.
void append_latency_row(text_sink &out, std::string_view label,
                        std::span<const latency_histogram> hs) {
    out += "  ";
    out += label;
    for (std::size_t i = label.size(); i < 9; ++i) out += ' ';
    const joint_extent extent = joint_extent_of(hs);
    std::array<char, 32> space{};
    for (std::size_t i = 0; i <= percentile_rows.size(); ++i) {
        text_sink cell{space};
        if (extent.count == 0)
            cell += "-";
        else if (i < percentile_rows.size())
            append_ms(cell,
                      joint_percentile(hs, percentile_rows[i].parts, percentile_rows[i].whole));
        else
            append_ms(cell, extent.max_ns);
        append_padded(out, cell.text(), 10);
    }
    out += '\n';
}

void append_latency_table(text_sink &out, load_tally &tally) {
    out += "latency (ms)";
    for (const percentile_row &p : percentile_rows) append_padded(out, p.label, 10);
    append_padded(out, "max", 10);
    out += "\n";
    for (const latency_row &row : latency_rows) {
        std::array<latency_histogram, load_verdict_kinds> chosen{};
        const std::size_t count = histograms_of(row, tally, chosen);
        const std::span<const latency_histogram> hs(chosen.data(), count);
        // The stale and unknown rows only when there are such replies.
        if (row.key != "all" && row.key != "hit" && row.key != "miss" &&
            joint_extent_of(hs).count == 0)
            continue;
        append_latency_row(out, row.label, hs);
    }
    append_latency_row(out, "wait", std::span(&tally.wait, 1));
    append_latency_row(out, "service", std::span(&tally.service, 1));
}

// A histogram's extent and percentiles as a JSON object.
void json_latency(text_sink &out, std::span<const latency_histogram> hs) {
    const joint_extent e = joint_extent_of(hs);
    out += "{\"count\":";
    append_integer(out, e.count);
    const auto value = [&out, &e](std::int64_t ns) {
        if (e.count == 0)
            out += "null";
        else
            append_seconds(out, ns);
    };
    out += ",\"min\":";
    value(e.min_ns);
    out += ",\"mean\":";
    value(e.count > 0 ? e.sum_ns / e.count : 0);
    for (const percentile_row &p : percentile_rows) {
        json_key(out, p.key);
        value(joint_percentile(hs, p.parts, p.whole));
    }
    out += ",\"max\":";
    value(e.max_ns);
    out += '}';
}

// The non-empty buckets of `h` as [lowest ns, count] pairs.
void json_buckets(text_sink &out, const latency_histogram &h) {
    out += '[';
    bool first = true;
    for (std::size_t i = 0; h.count != 0 && i < latency_bucket_count; ++i) {
        if (h.counts[i] == 0) continue;
        if (!first) out += ',';
        out += '[';
        append_integer(out, latency_bucket_low(i));
        out += ',';
        append_integer(out, h.counts[i]);
        out += ']';
        first = false;
    }
    out += ']';
}

// When the schedule began, RFC 3339 in UTC to the nanosecond
// ("2027-01-01T02:10:00.123456789Z"): a capture of the wire, or another
// machine's run, can be set against its due times.
void json_start(text_sink &out, std::int64_t wall_ns) {
    const time_t seconds = static_cast<time_t>(wall_ns / ns_per_s);
    std::tm utc{};
    if (wall_ns <= 0 || gmtime_r(&seconds, &utc) == nullptr) {
        out += "null";
        return;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "\"%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ\"",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long long>(wall_ns % ns_per_s));
    out += text.data();
}

// The run as the summary object's first keys.
void json_run(text_sink &out, load_result &result, const load_report_facts &facts) {
    out += "{\"type\":\"load_summary\",\"url\":";
    json_append_string(out, facts.url);
    out += ",\"cache\":";
    json_append_string(out, facts.cache);
    out += ",\"rate_asked\":";
    if (facts.rate.milli_per_s == 0)
        out += "null";
    else
        append_fixed(out, facts.rate.milli_per_s, 3);
    json_key(out, "connections");
    append_integer(out, facts.connections);
    json_key(out, "threads");
    append_integer(out, result.threads);
    json_key(out, "objects");
    json_append_integer(out, facts.objects, facts.objects > 0);
    json_key(out, "zipf");
    if (facts.objects > 0)
        append_fixed(out, facts.zipf_micro, 6);
    else
        out += "null";
    json_key(out, "seed");
    // Up to 2^64 - 1: written from its unsigned value.
    std::array<char, 24> digits{};
    std::size_t at = digits.size();
    std::uint64_t seed = facts.seed;
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(seed % 10));
        seed /= 10;
    } while (seed != 0);
    out.append(digits.data() + at, digits.size() - at);
    json_key(out, "elapsed");
    append_seconds(out, result.elapsed_ns);
    json_key(out, "planned");
    json_append_integer(out, result.planned, result.planned >= 0);
    json_key(out, "stopped");
    out += result.stopped ? "true" : "false";
    json_key(out, "in_flight");
    append_integer(out, result.in_flight);
}

void json_counts(text_sink &out, load_result &result) {
    const load_counts &c = result.tally.counts;
    json_key(out, "requests");
    append_integer(out, done_of(c));
    json_key(out, "sent");
    append_integer(out, c.sent);
    json_key(out, "replies");
    append_integer(out, c.replies);
    json_key(out, "failed");
    append_integer(out, failed_requests(c));
    json_key(out, "span");
    append_seconds(out, result.span_ns);
    json_key(out, "rate");
    append_rate(out, done_of(c), result.span_ns);
    json_key(out, "late");
    append_integer(out, c.late);
    json_key(out, "worst_slip");
    append_seconds(out, c.worst_slip_ns);
    for (const latency_row &row : latency_rows) {
        if (row.key == "all") continue;
        std::int64_t count = 0;
        for (std::size_t v = 0; v < load_verdict_kinds; ++v)
            if (row.takes(v)) count += c.verdicts[v];
        json_key(out, row.label);
        append_integer(out, count);
    }
    json_key(out, "hit_share");
    json_share(out, c.verdicts[verdict_index(cache_verdict::hit)], c.replies);
    json_key(out, "origin_share");
    json_share(out, origin_of(c), c.replies);
    out += ",\"status\":{\"other\":";
    append_integer(out, c.statuses[0]);
    for (std::size_t i = 1; i < status_classes; ++i) {
        out += ",\"";
        out += static_cast<char>('0' + i);
        out += "xx\":";
        append_integer(out, c.statuses[i]);
    }
    out += "},\"failures\":{";
    for (const load_failure_row &row : load_failure_rows) {
        if (row.kind != load_failure_rows[0].kind) out += ',';
        json_append_string(out, row.name);
        out += ':';
        append_integer(out, c.failures[static_cast<std::size_t>(row.kind)]);
    }
    out += '}';
    json_key(out, "bytes");
    append_integer(out, c.bytes);
    json_key(out, "connections_opened");
    append_integer(out, c.opened);
    json_key(out, "connections_replaced");
    append_integer(out, c.replaced);
}

}  // namespace

void format_load_status(text_sink &out, load_progress &now, const load_interval_base &before,
                        const load_report_facts &facts) {
    const interval_figures f = interval_of(now, before);
    out += "load ";
    append_integer(out, (now.elapsed_ns + ns_per_s / 2) / ns_per_s);
    out += " s: ";
    append_rate(out, f.done, f.span_ns);
    out += "/s";
    if (facts.rate.milli_per_s > 0) {
        out += " of ";
        append_rate_asked(out, facts.rate);
        out += "/s";
    }
    out += ", hits ";
    append_hit_share(out, f);
    out += ", p50 ";
    if (f.latencies == 0) {
        out += "- ms, p99 - ms";
    } else {
        append_ms(out, f.p50_ns);
        out += " ms, p99 ";
        append_ms(out, f.p99_ns);
        out += " ms";
    }
    out += ", failed ";
    append_integer(out, failed_requests(now.tally.counts));
    out += '\n';
}

void format_load_interval(text_sink &out, load_progress &now, const load_interval_base &before,
                          const load_report_facts &facts) {
    const interval_figures f = interval_of(now, before);
    out += "{\"type\":\"interval\",\"elapsed\":";
    append_seconds(out, now.elapsed_ns);
    json_key(out, "requests");
    append_integer(out, f.done);
    json_key(out, "replies");
    append_integer(out, f.replies);
    for (const latency_row &row : latency_rows) {
        if (row.key == "all") continue;
        std::int64_t count = 0;
        for (std::size_t v = 0; v < load_verdict_kinds; ++v)
            if (row.takes(v)) count += f.verdicts[v];
        json_key(out, row.label);
        append_integer(out, count);
    }
    json_key(out, "failed");
    append_integer(out, f.failed);
    json_key(out, "rate");
    append_rate(out, f.done, f.span_ns);
    json_key(out, "rate_asked");
    if (facts.rate.milli_per_s == 0)
        out += "null";
    else
        append_fixed(out, facts.rate.milli_per_s, 3);
    json_key(out, "hit_share");
    json_share(out, f.verdicts[verdict_index(cache_verdict::hit)], f.replies);
    const auto so_far = [&out, &f](std::int64_t ns) {
        if (f.latencies == 0)
            out += "null";
        else
            append_seconds(out, ns);
    };
    json_key(out, "p50");
    so_far(f.p50_ns);
    json_key(out, "p99");
    so_far(f.p99_ns);
    out += "}\n";
}

void format_load_summary(text_sink &out, load_result &result, const load_report_facts &facts) {
    const load_counts &c = result.tally.counts;
    out += "--- load of ";
    out += facts.url;
    out += " via ";
    out += facts.cache;
    out += " ---\n";
    append_headline(out, result, facts);
    out += "sent ";
    append_integer(out, c.sent);
    out += ", late ";
    append_integer(out, c.late);
    out += " (over 1 ms after their time), worst slip ";
    append_ms(out, c.worst_slip_ns);
    out += " ms\n";
    append_verdicts_line(out, c);
    append_failures_line(out, c);
    if (result.stopped) {
        out += "stopped: ";
        append_integer(out, result.in_flight);
        out += " requests under way are in no count\n";
    }
    append_latency_table(out, result.tally);
}

void format_load_histograms(text_sink &out, load_result &result) {
    for (const cache_verdict verdict : {cache_verdict::hit, cache_verdict::miss}) {
        const latency_histogram &h = result.tally.latency[verdict_index(verdict)];
        if (h.count == 0) continue;
        // The -G rows are powers of two of microseconds: each bucket counts
        // in the one of its midpoint.
        octave_counts octaves{};
        for (std::size_t i = 0; i < latency_bucket_count; ++i) {
            if (h.counts[i] == 0) continue;
            const std::int64_t middle_us =
                (latency_bucket_low(i) + latency_bucket_width(i) / 2) / 1000;
            octaves[static_cast<std::size_t>(octave_of(middle_us))] += h.counts[i];
        }
        out += verdict == cache_verdict::hit ? "hits:\n" : "misses:\n";
        format_histogram(out, plan_histogram(octaves), histogram_percentile(h, 50, 100) / 1000,
                         histogram_percentile(h, 99, 100) / 1000);
    }
}

void format_load_summary_json(text_sink &out, load_result &result, const load_report_facts &facts) {
    json_run(out, result, facts);
    json_counts(out, result);
    out += ",\"latency\":{";
    for (const latency_row &row : latency_rows) {
        std::array<latency_histogram, load_verdict_kinds> chosen{};
        const std::size_t count = histograms_of(row, result.tally, chosen);
        if (row.key != "all") out += ',';
        json_append_string(out, row.key);
        out += ':';
        json_latency(out, std::span<const latency_histogram>(chosen.data(), count));
    }
    out += ",\"wait\":";
    json_latency(out, std::span(&result.tally.wait, 1));
    out += ",\"service\":";
    json_latency(out, std::span(&result.tally.service, 1));
    out += "},\"buckets\":{\"unit\":\"ns\"";
    for (const latency_row &row : latency_rows) {
        if (row.key == "all") continue;
        for (std::size_t v = 0; v < load_verdict_kinds; ++v) {
            if (!row.takes(v)) continue;
            json_key(out, row.key);
            json_buckets(out, result.tally.latency[v]);
        }
    }
    json_key(out, "wait");
    json_buckets(out, result.tally.wait);
    json_key(out, "service");
    json_buckets(out, result.tally.service);
    out += "},\"start\":";
    json_start(out, result.start_wall_ns);
    out += "}\n";
}
