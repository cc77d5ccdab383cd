#include "load_check.h"

#include <span>

#include "plugin_output.h"

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

std::int64_t microseconds_of(std::int64_t ns) { return (ns + 500) / 1000; }

// The range of a threshold in ms, in seconds.
threshold_range in_seconds(threshold_range range) {
    range.start /= 1000;
    range.end /= 1000;
    return range;
}

threshold_pair pair_in_seconds(const threshold_pair &ms) {
    threshold_pair seconds;
    if (ms.warning) seconds.warning = in_seconds(*ms.warning);
    if (ms.critical) seconds.critical = in_seconds(*ms.critical);
    return seconds;
}

std::optional<double> share_percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return std::nullopt;
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// The requests a second over the run's span, to a tenth.
double rate_of(std::int64_t done, std::int64_t span_ns) {
    if (span_ns <= 0) return 0;
    const auto tenths = (static_cast<__int128>(done) * 10 * ns_per_s * 2 + span_ns) /
                        (2 * static_cast<__int128>(span_ns));
    return static_cast<double>(static_cast<std::int64_t>(tenths)) / 10;
}

// A latency statistic's perf figure in seconds, U without replies.
perf_value latency_seconds(const check_figures &f, double microseconds) {
    if (f.totals.count <= 0) return {std::nullopt, 6, "s"};
    return {microseconds / 1e6, 6, "s"};
}

void append_load_perfdata(perf_list &list, const check_figures &f, const load_result &result,
                          const check_thresholds &t) {
    const load_counts &c = result.tally.counts;
    const std::int64_t origin = c.verdicts[verdict_index(cache_verdict::miss)] +
                                c.verdicts[verdict_index(cache_verdict::stale)];
    append_perf(list, "", "requests", {static_cast<double>(f.count), 0, ""}, nullptr, "0", "");
    append_perf(list, "", "rate", {rate_of(f.count, result.span_ns), 1, ""}, nullptr, "0", "");
    append_perf(list, "", "hits", {hit_percent(f), 1, "%"}, &t.hits_percent, "0", "100");
    append_perf(list, "", "origin", {share_percent(origin, c.replies), 1, "%"}, nullptr, "0",
                "100");
    append_perf(list, "", "loss", {loss_percent(f), 1, "%"}, &t.loss_percent, "0", "100");
    // The thresholds on the label of the statistic they judge.
    const threshold_pair latency = pair_in_seconds(t.time_ms);
    const auto pair_for = [&](time_statistic s) { return t.statistic == s ? &latency : nullptr; };
    const statistics_summary &s = f.totals;
    const auto us = [](std::int64_t v) { return static_cast<double>(v); };
    append_perf(list, "", "p50", latency_seconds(f, us(s.p50_us)), pair_for(time_statistic::p50),
                "0", "");
    append_perf(list, "", "p90", latency_seconds(f, us(s.p90_us)), pair_for(time_statistic::p90),
                "0", "");
    append_perf(list, "", "p99", latency_seconds(f, us(s.p99_us)), pair_for(time_statistic::p99),
                "0", "");
    append_perf(list, "", "max", latency_seconds(f, us(s.max_us)), pair_for(time_statistic::max),
                "0", "");
    if (t.statistic == time_statistic::avg)
        append_perf(list, "", "avg", latency_seconds(f, s.avg_us), &latency, "0", "");
    append_perf(list, "", "failed", {static_cast<double>(f.failed), 0, ""}, nullptr, "0", "");
}

}  // namespace

check_figures load_check_figures(const load_tally &tally, const load_report_facts &facts) {
    const load_counts &c = tally.counts;
    check_figures f;
    f.cache = facts.cache;
    f.series = true;
    f.load = true;
    f.failed = failed_requests(c);
    f.count = c.replies + f.failed;
    f.hits = c.verdicts[verdict_index(cache_verdict::hit)];
    f.certificate_s = facts.certificate_s;
    const std::span<const latency_histogram> all(tally.latency);
    const joint_extent extent = joint_extent_of(all);
    statistics_summary &s = f.totals;
    s.count = extent.count;
    if (extent.count > 0) {
        s.min_us = microseconds_of(extent.min_ns);
        s.max_us = microseconds_of(extent.max_ns);
        s.avg_us = static_cast<double>(extent.sum_ns) / static_cast<double>(extent.count) / 1000;
        s.p50_us = microseconds_of(joint_percentile(all, 50, 100));
        s.p90_us = microseconds_of(joint_percentile(all, 90, 100));
        s.p99_us = microseconds_of(joint_percentile(all, 99, 100));
    }
    return f;
}

check_judgement format_load_check(text_sink &out, const load_result &result,
                                  const load_report_facts &facts,
                                  const check_thresholds &thresholds, std::string_view failure) {
    check_figures figures = load_check_figures(result.tally, facts);
    figures.failure = failure;
    check_judgement judgement;
    if (failure.empty()) {
        judgement = judge_check(figures, thresholds);
    } else {
        judgement.state = check_state::critical;
        judgement.reason.kind = reason_kind::failure;
    }
    append_state_line_start(out, judgement.state);
    append_check_text(out, figures, judgement, thresholds);
    out += '|';
    perf_list list{out};
    append_load_perfdata(list, figures, result, thresholds);
    out += '\n';
    return judgement;
}
