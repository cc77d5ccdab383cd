#include "metrics_text.h"

#include <array>
#include <cstdint>

#include "decimal_text.h"
#include "text_slice.h"

namespace {

// The length of the UTF-8 character at the start of `text` (1 to 4), or 0
// when its first byte starts none: no overlong form, no surrogate, nothing
// past U+10FFFF.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

// A sample's name and labels, up to its value: NAME{cache="..",url=".."[,KEY="VALUE"]} .
void append_sample_start(text_sink &out, std::string_view name, const metrics_source &source,
                         std::string_view key = {}, std::string_view value = {}) {
    out += metrics_prefix;
    out += name;
    out += "{cache=\"";
    append_label_value(out, source.cache);
    out += "\",url=\"";
    append_label_value(out, source.url);
    if (!key.empty()) {
        out += "\",";
        out += key;
        out += "=\"";
        append_label_value(out, value);
    }
    out += "\"} ";
}

void append_seconds(text_sink &out, std::int64_t microseconds) {
    append_fixed(out, microseconds, 6);
}

constexpr std::array<cache_verdict, 4> verdicts = {cache_verdict::hit, cache_verdict::miss,
                                                   cache_verdict::stale, cache_verdict::unknown};

void append_exchanges(text_sink &out, std::span<const metrics_source> caches) {
    append_metric_family(
        out, "exchanges_total", "counter",
        "Exchanges with the cache by the verdict of their reply (hit, miss, stale; "
        "unknown without one, and for a failed exchange).");
    for (const metrics_source &source : caches) {
        for (const cache_verdict verdict : verdicts) {
            const char *text = cache_verdict_text(verdict);
            append_sample_start(out, "exchanges_total", source, "verdict",
                                text != nullptr ? text : "unknown");
            append_integer(out, source.tallies->by_verdict[static_cast<std::size_t>(verdict)]);
            out += '\n';
        }
    }
}

void append_failures(text_sink &out, std::span<const metrics_source> caches) {
    append_metric_family(out, "failures_total", "counter",
                         "Failed exchanges by the kind of failure.");
    for (const metrics_source &source : caches) {
        for (const failure_row &row : failure_rows) {
            if (row.kind == exchange_failure::none) continue;
            append_sample_start(out, "failures_total", source, "kind", failure_kind_name(row.kind));
            append_integer(out, source.tallies->by_failure[static_cast<std::size_t>(row.kind)]);
            out += '\n';
        }
    }
}

void append_histogram(text_sink &out, std::span<const metrics_source> caches) {
    append_metric_family(
        out, "exchange_duration_seconds", "histogram",
        "Total time of the exchanges, from the first connection attempt to the close.");
    for (const metrics_source &source : caches) {
        const series_statistics &totals = source.tallies->totals;
        const octave_counts octaves = statistics_octaves(totals);
        std::int64_t below = 0;  // totals under the edge 2^k
        std::size_t next = 0;
        for (int k = metrics_lowest_edge; k <= metrics_highest_edge; ++k) {
            for (; next < static_cast<std::size_t>(k) && next < octaves.size(); ++next)
                below += octaves[next];
            std::array<char, 32> edge_space{};
            text_sink edge{edge_space};
            append_seconds(edge, std::int64_t{1} << k);
            append_sample_start(out, "exchange_duration_seconds_bucket", source, "le", edge.text());
            append_integer(out, below);
            out += '\n';
        }
        std::int64_t count = 0;
        for (const std::int64_t c : octaves) count += c;
        append_sample_start(out, "exchange_duration_seconds_bucket", source, "le", "+Inf");
        append_integer(out, count);
        out += '\n';
        const unsigned __int128 sum = totals.successes.sum + totals.unsuccessful.sum;
        append_sample_start(out, "exchange_duration_seconds_sum", source);
        append_seconds(out, static_cast<std::int64_t>(sum));
        out += '\n';
        append_sample_start(out, "exchange_duration_seconds_count", source);
        append_integer(out, count);
        out += '\n';
    }
}

// The phases the metrics sum, by their names in the phase field table.
constexpr std::array<std::string_view, 4> metric_phases = {"connect", "first_byte", "tunnel",
                                                           "tls"};

constexpr bool tunnel_only(std::string_view phase) { return phase == "tunnel" || phase == "tls"; }

template <typename Value>
void append_phases(text_sink &out, std::span<const metrics_source> caches, std::string_view name,
                   Value value) {
    for (const metrics_source &source : caches) {
        for (const std::string_view phase : metric_phases) {
            if (tunnel_only(phase) && !source.tallies->tunnelled) continue;
            for (std::size_t i = 0; i < phase_fields.size(); ++i) {
                if (phase_fields[i].json_name != phase) continue;
                append_sample_start(out, name, source, "phase", phase);
                value(out, *source.tallies, i);
                out += '\n';
            }
        }
    }
}

void append_phase_families(text_sink &out, std::span<const metrics_source> caches) {
    append_metric_family(out, "phase_seconds_total", "counter",
                         "Seconds from the exchanges' starts to the end of each phase, summed.");
    append_phases(
        out, caches, "phase_seconds_total",
        [](text_sink &o, const series &s, std::size_t i) { append_seconds(o, s.phase_sum_us[i]); });
    append_metric_family(out, "phase_measurements_total", "counter",
                         "Exchanges that measured each phase: the phase sums are over these.");
    append_phases(
        out, caches, "phase_measurements_total",
        [](text_sink &o, const series &s, std::size_t i) { append_integer(o, s.phase_count[i]); });
}

// A gauge with a sample for each cache whose `value` writes one; none at
// all leaves the family out.
template <typename Value>
void append_gauge(text_sink &out, std::span<const metrics_source> caches, std::string_view name,
                  std::string_view help, Value value) {
    bool any = false;
    for (const metrics_source &source : caches) {
        std::array<char, 32> space{};
        text_sink number{space};
        if (!value(number, *source.tallies)) continue;
        if (!any) append_metric_family(out, name, "gauge", help);
        any = true;
        append_sample_start(out, name, source);
        out += number.text();
        out += '\n';
    }
}

void append_gauges(text_sink &out, std::span<const metrics_source> caches) {
    append_gauge(out, caches, "last_http_status",
                 "HTTP status of the last exchange's reply; 0 when it got none.",
                 [](text_sink &o, const series &s) {
                     append_integer(o, s.last_status);
                     return s.exchanges > 0;
                 });
    append_gauge(out, caches, "last_age_seconds", "Age of the last reply fully received.",
                 [](text_sink &o, const series &s) {
                     if (s.last_facts.age) append_integer(o, *s.last_facts.age);
                     return s.last_facts.age.has_value();
                 });
    append_gauge(out, caches, "last_ttl_seconds",
                 "Freshness left to the last reply fully received; 0 or less when stale.",
                 [](text_sink &o, const series &s) {
                     if (s.last_facts.ttl) append_integer(o, *s.last_facts.ttl);
                     return s.last_facts.ttl.has_value();
                 });
    append_gauge(out, caches, "last_success_timestamp_seconds",
                 "When the last successful exchange ended, in seconds since the Unix epoch.",
                 [](text_sink &o, const series &s) {
                     if (s.last_success_us) append_seconds(o, *s.last_success_us);
                     return s.last_success_us.has_value();
                 });
}

// Lines of one cache at most: verdicts, failure kinds, the histogram's
// edges, +Inf, sum and count, two lines per phase and four gauges.
constexpr std::size_t lines_per_cache = verdicts.size() + failure_rows.size() +
                                        (metrics_highest_edge - metrics_lowest_edge + 1) + 3 +
                                        2 * metric_phases.size() + 4;

}  // namespace

void append_metric_family(text_sink &out, std::string_view name, std::string_view type,
                          std::string_view help) {
    out += "# HELP ";
    out += metrics_prefix;
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += metrics_prefix;
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::size_t metrics_text_bound(std::span<const metrics_source> caches) {
    // The HELP and TYPE lines, then per sample its name, its other label
    // and value (under 160 bytes), and its cache and url at worst three
    // bytes each (a byte that is no UTF-8 becomes three).
    std::size_t bound = 4096;
    for (const metrics_source &source : caches)
        bound += lines_per_cache * (160 + 3 * (source.cache.size() + source.url.size()));
    return bound;
}

void format_metrics(text_sink &out, std::span<const metrics_source> caches) {
    if (caches.empty()) return;
    append_exchanges(out, caches);
    append_failures(out, caches);
    append_histogram(out, caches);
    append_phase_families(out, caches);
    append_gauges(out, caches);
}

void append_label_value(text_sink &out, std::string_view value) {
    while (!value.empty()) {
        const std::size_t length = utf8_length(value);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            value.remove_prefix(1);
            continue;
        }
        const char c = value.front();
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += slice(value, 0, length);
        value.remove_prefix(length);
    }
}

std::string_view failure_kind_name(exchange_failure kind) {
    switch (kind) {
        case exchange_failure::none:
            return "none";
        case exchange_failure::host_unknown:
            return "host_unknown";
        case exchange_failure::socket:
            return "socket";
        case exchange_failure::bind:
            return "bind";
        case exchange_failure::connect:
            return "connect";
        case exchange_failure::request_write:
            return "request_write";
        case exchange_failure::reply_read:
            return "reply_read";
        case exchange_failure::timed_out:
            return "timed_out";
        case exchange_failure::output_write:
            return "output_write";
        case exchange_failure::tunnel_refused:
            return "tunnel_refused";
        case exchange_failure::tunnel_closed:
            return "tunnel_closed";
        case exchange_failure::tunnel_not_http:
            return "tunnel_not_http";
        case exchange_failure::tunnel_read:
            return "tunnel_read";
        case exchange_failure::tls_failed:
            return "tls_failed";
        case exchange_failure::kept_closed:
            return "kept_closed";
        case exchange_failure::empty_reply:
            return "empty_reply";
        case exchange_failure::reply_silent:
            return "reply_silent";
        case exchange_failure::reply_stalled:
            return "reply_stalled";
        case exchange_failure::tunnel_head_too_long:
            return "tunnel_head_too_long";
        case exchange_failure::http_status:
            return "http_status";
        case exchange_failure::run_deadline:
            return "deadline";
        case exchange_failure::no_family:
            return "no_family";
        case exchange_failure::no_local_family:
            return "no_local_family";
    }
    return "other";
}
