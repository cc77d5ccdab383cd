#include "monitoring_options.h"

#include <cstdint>
#include <string_view>

#include "check_judgement.h"
#include "origin_url.h"
#include "status_list.h"
#include "threshold_range.h"

namespace {

constexpr const char *range_rule = "a range is N, N:, ~:N, N:M or @N:M (decimals)";

bool refuse(usage_note &note, const given_option &given, const char *rule) {
    refuse_value(note, given, rule);
    return false;
}

bool read_range(const given_option &given, std::optional<threshold_range> &range,
                usage_note &note) {
    const range_reading read = read_threshold_range(given.value);
    if (read.problem == range_problem::start_above_end)
        return refuse(note, given, "a range's start is not above its end");
    if (read.problem != range_problem::none) return refuse(note, given, range_rule);
    range = read.range;
    return true;
}

bool read_pair(const given_option &given, threshold_pair &pair, const char *rule,
               usage_note &note) {
    const pair_reading read = read_minimum_pair(given.value);
    if (read.problem != pair_problem::none) return refuse(note, given, rule);
    pair = read.pair;
    return true;
}

// Whole seconds for --max-age and --min-ttl, up to what a reply's age can be.
bool read_whole_seconds(const given_option &given, double &seconds, usage_note &note) {
    constexpr integer_rule rule{.low = 0,
                                .high = std::int64_t{1} << 31,
                                .words = "the time is 0 to 2147483648 whole seconds",
                                .digits_only = true};
    long long value = 0;
    if (!read_integer(given, rule, value, note)) return false;
    seconds = static_cast<double>(value);
    return true;
}

// --max-time and --metrics-every: from a millisecond to about 24 days.
bool read_span(const given_option &given, std::int64_t &microseconds, usage_note &note) {
    constexpr seconds_rule rule{1000, std::int64_t{2'000'000} * 1'000'000,
                                "the time is a number of seconds", "the time is at least 0.001 s",
                                "the time is at most 2000000 s"};
    return read_seconds(given, rule, microseconds, note);
}

// The thresholds of the check (--nagios).
bool apply_threshold(check_thresholds &thresholds, const given_option &given, usage_note &note) {
    const std::string_view value = given.value;
    switch (given.row->id) {
        case option_id::warning:
            return read_range(given, thresholds.time_ms.warning, note);
        case option_id::critical:
            return read_range(given, thresholds.time_ms.critical, note);
        case option_id::warning_loss:
            return read_range(given, thresholds.loss_percent.warning, note);
        case option_id::critical_loss:
            return read_range(given, thresholds.loss_percent.critical, note);
        case option_id::stat: {
            const std::optional<time_statistic> statistic = time_statistic_named(value);
            if (!statistic)
                return refuse(note, given, "the statistic is p50, p90, p99, avg or max");
            thresholds.statistic = *statistic;
            return true;
        }
        case option_id::min_hits:
            return read_pair(given, thresholds.hits_percent,
                             "the minimum is W[,C], percents of 0 or more", note);
        case option_id::certificate_days:
            return read_pair(given, thresholds.certificate_days,
                             "the minimum is W[,C], days of 0 or more", note);
        case option_id::expect_cache: {
            const std::optional<cache_verdict> verdict = verdict_named(value);
            if (!verdict) return refuse(note, given, "the verdict is hit, miss, stale or unknown");
            thresholds.expect_cache = *verdict;
            return true;
        }
        case option_id::expect_layer:
            if (value.empty()) return refuse(note, given, "the layer's name is not empty");
            thresholds.expect_layer = value;
            return true;
        case option_id::max_age: {
            double seconds = 0;
            if (!read_whole_seconds(given, seconds, note)) return false;
            thresholds.age_s.warning = at_most(seconds);
            return true;
        }
        case option_id::min_ttl: {
            double seconds = 0;
            if (!read_whole_seconds(given, seconds, note)) return false;
            thresholds.ttl_s.warning = at_least(seconds);
            return true;
        }
        default:
            return true;  // the options.cpp switches apply the others
    }
}

}  // namespace

bool apply_monitoring_value(client_options &settings, const given_option &given, usage_note &note) {
    const std::string_view value = given.value;
    switch (given.row->id) {
        case option_id::expect_status: {
            const status_list_reading read = read_status_list(value);
            if (read.problem == status_list_problem::span_reversed)
                return refuse(note, given, "a span's first status is above its last");
            if (read.problem != status_list_problem::none)
                return refuse(note, given,
                              "the list is statuses 100 to 999 and spans of them, "
                              "comma-separated (200,304 or 200-299)");
            settings.expect_status = read.list;
            return true;
        }
        case option_id::max_time:
            return read_span(given, settings.max_time_us, note);
        case option_id::metrics_every:
            return read_span(given, settings.metrics_every_us, note);
        case option_id::metrics:
            if (value.empty()) return refuse(note, given, "the file's name is not empty");
            settings.metrics_path = given.value;
            return true;
        default:
            return apply_threshold(settings.thresholds, given, note);
    }
}

bool check_monitoring_combinations(const given_option &nagios, const given_option &metrics,
                                   const given_option &json, const given_option &purge,
                                   usage_note &note) {
    // JSON on standard output would break the check's output; a purge is no
    // series to judge or count.
    const struct {
        const given_option &one;
        const given_option &other;
    } pairs[] = {{nagios, json}, {nagios, purge}, {metrics, purge}};
    for (const auto &[one, other] : pairs) {
        if (one.row == nullptr || other.row == nullptr) continue;
        note_usage(note, "client: %.*s cannot be used with %.*s\n",
                   static_cast<int>(one.name.size()), one.name.data(),
                   static_cast<int>(other.name.size()), other.name.data());
        return false;
    }
    return true;
}

bool check_certificate_source(const given_option &certificate, const given_option &tunnel,
                              const char *url, usage_note &note) {
    if (certificate.row == nullptr) return true;
    // Judged without a certificate, the threshold would pass unseen.
    if (tunnel.row != nullptr && split_origin_url(url).scheme == url_scheme::https) return true;
    note_usage(note, "client: %.*s needs -C and an https:// URL\n",
               static_cast<int>(certificate.name.size()), certificate.name.data());
    return false;
}
