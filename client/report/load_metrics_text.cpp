#include "load_metrics_text.h"

#include <array>

#include "decimal_text.h"
#include "metrics_text.h"

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

constexpr std::array<cache_verdict, load_verdict_kinds> verdicts = {
    cache_verdict::hit, cache_verdict::miss, cache_verdict::stale, cache_verdict::unknown};

std::string_view verdict_name(cache_verdict verdict) {
    const char *text = cache_verdict_text(verdict);
    return text != nullptr ? text : "unknown";
}

struct label {
    std::string_view key;
    std::string_view value;
};

// A sample's name and labels, up to its value: NAME{cache="..",url=".."[,KEY="VALUE"]...} .
void append_sample_start(text_sink &out, std::string_view name, const load_metrics_source &source,
                         std::initializer_list<label> more = {}) {
    out += metrics_prefix;
    out += "load_";
    out += name;
    out += "{cache=\"";
    append_label_value(out, source.cache);
    out += "\",url=\"";
    append_label_value(out, source.url);
    out += '"';
    for (const label &l : more) {
        out += ',';
        out += l.key;
        out += "=\"";
        append_label_value(out, l.value);
        out += '"';
    }
    out += "} ";
}

void append_family(text_sink &out, std::string_view name, std::string_view type,
                   std::string_view help) {
    std::array<char, 128> space{};
    text_sink full{space};
    full += "load_";
    full += name;
    append_metric_family(out, full.text(), type, help);
}

void append_counts(text_sink &out, const load_metrics_source &source) {
    const load_counts &c = source.tally->counts;
    append_family(out, "requests_total", "counter",
                  "Requests of the load run that ended, with their reply or failed.");
    append_sample_start(out, "requests_total", source);
    append_integer(out, c.replies + failed_requests(c));
    out += '\n';
    append_family(out, "replies_total", "counter",
                  "Replies read whole, by the cache's verdict (hit, miss, stale, unknown).");
    for (const cache_verdict verdict : verdicts) {
        append_sample_start(out, "replies_total", source, {{"verdict", verdict_name(verdict)}});
        append_integer(out, c.verdicts[verdict_index(verdict)]);
        out += '\n';
    }
    append_family(out, "failures_total", "counter", "Failed requests by the kind of failure.");
    for (const load_failure_row &row : load_failure_rows) {
        append_sample_start(out, "failures_total", source, {{"kind", row.name}});
        append_integer(out, c.failures[static_cast<std::size_t>(row.kind)]);
        out += '\n';
    }
}

void append_rates(text_sink &out, const load_metrics_source &source) {
    if (source.rate.milli_per_s > 0) {
        append_family(out, "rate_asked", "gauge", "Requests a second the load run asked for.");
        append_sample_start(out, "rate_asked", source);
        append_fixed(out, source.rate.milli_per_s, 3);
        out += '\n';
    }
    const load_counts &c = source.tally->counts;
    const std::int64_t done = c.replies + failed_requests(c);
    append_family(out, "rate_achieved", "gauge",
                  "Requests that ended a second, over the load run's span so far.");
    append_sample_start(out, "rate_achieved", source);
    // Thousandths of a request a second, rounded.
    const auto milli = source.span_ns <= 0
                           ? 0
                           : (static_cast<__int128>(done) * 1000 * ns_per_s * 2 + source.span_ns) /
                                 (2 * static_cast<__int128>(source.span_ns));
    append_fixed(out, static_cast<std::int64_t>(milli), 3);
    out += '\n';
}

void append_microseconds_as_seconds(text_sink &out, std::int64_t microseconds) {
    append_fixed(out, microseconds, 6);
}

// The latencies under each edge, counted from the buckets in one pass.
void append_histogram(text_sink &out, const load_metrics_source &source, cache_verdict verdict) {
    const latency_histogram &h = source.tally->latency[verdict_index(verdict)];
    constexpr std::size_t edges = metrics_highest_edge - metrics_lowest_edge + 1;
    std::array<std::int64_t, edges> below{};
    if (h.count > 0 && h.counts != nullptr) {
        for (std::size_t i = 0; i < latency_bucket_count; ++i) {
            if (h.counts[i] == 0) continue;
            const std::int64_t low = latency_bucket_low(i);
            for (std::size_t e = 0; e < edges; ++e)
                if (low < (std::int64_t{1000} << (metrics_lowest_edge + static_cast<int>(e))))
                    below[e] += h.counts[i];
        }
    }
    const std::string_view name = verdict_name(verdict);
    for (std::size_t e = 0; e < edges; ++e) {
        std::array<char, 32> edge_space{};
        text_sink edge{edge_space};
        append_microseconds_as_seconds(
            edge, std::int64_t{1} << (metrics_lowest_edge + static_cast<int>(e)));
        append_sample_start(out, "latency_seconds_bucket", source,
                            {{"verdict", name}, {"le", edge.text()}});
        append_integer(out, below[e]);
        out += '\n';
    }
    append_sample_start(out, "latency_seconds_bucket", source, {{"verdict", name}, {"le", "+Inf"}});
    append_integer(out, h.count);
    out += '\n';
    append_sample_start(out, "latency_seconds_sum", source, {{"verdict", name}});
    append_fixed(out, h.sum_ns, 9);
    out += '\n';
    append_sample_start(out, "latency_seconds_count", source, {{"verdict", name}});
    append_integer(out, h.count);
    out += '\n';
}

// The histogram's lines of one verdict: its edges, +Inf, sum and count.
constexpr std::size_t histogram_lines = metrics_highest_edge - metrics_lowest_edge + 1 + 3;
constexpr std::size_t sample_lines =
    1 + load_verdict_kinds + load_failure_kinds + 2 + load_verdict_kinds * histogram_lines;

}  // namespace

std::size_t load_metrics_text_bound(const load_metrics_source &source) {
    // The HELP and TYPE lines, then per sample its name, its other labels
    // and value (under 160 bytes), and its cache and url at worst three
    // bytes each (a byte that is no UTF-8 becomes three).
    return 4096 + sample_lines * (160 + 3 * (source.cache.size() + source.url.size()));
}

void format_load_metrics(text_sink &out, const load_metrics_source &source) {
    if (source.tally == nullptr) return;
    append_counts(out, source);
    append_rates(out, source);
    append_family(out, "latency_seconds", "histogram",
                  "Latency of the replies from the time each request was due to the end of its "
                  "reply, by the cache's verdict.");
    for (const cache_verdict verdict : verdicts) append_histogram(out, source, verdict);
}
