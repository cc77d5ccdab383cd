#include "check_judgement.h"

#include <array>
#include <utility>

#include "chars.h"
#include "text_slice.h"

namespace {

constexpr std::array<std::pair<std::string_view, time_statistic>, 5> statistic_names = {{
    {"p50", time_statistic::p50},
    {"p90", time_statistic::p90},
    {"p99", time_statistic::p99},
    {"avg", time_statistic::avg},
    {"max", time_statistic::max},
}};

// A decimal of 0 or more, as read_threshold_range reads an edge.
bool read_minimum(std::string_view text, double &value) {
    if (text.empty() || text.front() == '-' || text.find(':') != std::string_view::npos)
        return false;
    const range_reading reading = read_threshold_range(text);
    if (reading.problem != range_problem::none || reading.range.inside) return false;
    value = reading.range.end;
    return true;
}

// Layer names are host names and tokens: letters match whatever their case.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// The judgement of one figure against one of its ranges, if it alerts.
std::optional<check_judgement> crossing(check_state state, check_measure measure,
                                        std::optional<double> value,
                                        const std::optional<threshold_range> &range) {
    if (!value || !range || !range_alerts(*range, *value)) return std::nullopt;
    check_judgement judgement;
    judgement.state = state;
    judgement.reason.kind = reason_kind::crossed;
    judgement.reason.measure = measure;
    judgement.reason.value = *value;
    judgement.reason.range = *range;
    return judgement;
}

check_judgement plain(check_state state, reason_kind kind) {
    check_judgement judgement;
    judgement.state = state;
    judgement.reason.kind = kind;
    return judgement;
}

struct measured {
    check_measure measure;
    std::optional<double> value;
    const threshold_pair *pair;
};

// The figures of the thresholds, in the order they are judged.
std::array<measured, 6> measures_of(const check_figures &figures, const check_thresholds &t) {
    const std::optional<double> time_us = checked_time_us(figures, t.statistic);
    std::optional<double> certificate_days;
    if (figures.certificate_s)
        certificate_days = static_cast<double>(*figures.certificate_s) / 86'400;
    const auto seconds = [](std::optional<std::int64_t> value) -> std::optional<double> {
        if (!value) return std::nullopt;
        return static_cast<double>(*value);
    };
    return {{
        {check_measure::time, time_us ? std::optional(*time_us / 1000) : std::nullopt, &t.time_ms},
        {check_measure::loss, loss_percent(figures), &t.loss_percent},
        {check_measure::hits, hit_percent(figures), &t.hits_percent},
        {check_measure::age, seconds(figures.last_age_s), &t.age_s},
        {check_measure::ttl, seconds(figures.last_ttl_s), &t.ttl_s},
        {check_measure::certificate, certificate_days, &t.certificate_days},
    }};
}

// A stale reply, or one without a ttl, is below any --min-ttl: at the most
// severe state the ttl's thresholds give.
std::optional<check_judgement> ttl_unknown_or_stale(const check_figures &figures,
                                                    const threshold_pair &ttl, check_state state) {
    const bool set =
        state == check_state::critical ? ttl.critical.has_value() : ttl.warning.has_value();
    if (!set) return std::nullopt;
    reason_kind kind = reason_kind::none;
    if (figures.last_stale || figures.last_verdict == cache_verdict::stale)
        kind = reason_kind::stale;
    else if (!figures.last_ttl_s)
        kind = reason_kind::no_ttl;
    if (kind == reason_kind::none) return std::nullopt;
    check_judgement judgement = plain(state, kind);
    judgement.reason.measure = check_measure::ttl;
    judgement.reason.range = state == check_state::critical ? *ttl.critical : *ttl.warning;
    return judgement;
}

std::optional<check_judgement> first_critical(const check_figures &figures,
                                              const check_thresholds &t) {
    const std::array<measured, 6> measures = measures_of(figures, t);
    for (std::size_t i = 0; i < 3; ++i) {
        const measured &m = measures[i];
        if (auto j = crossing(check_state::critical, m.measure, m.value, m.pair->critical))
            return j;
    }
    if (t.expect_cache && figures.last_verdict != *t.expect_cache)
        return plain(check_state::critical, reason_kind::verdict);
    if (!t.expect_layer.empty() &&
        (figures.last_layer.empty() || !same_name(figures.last_layer, t.expect_layer)))
        return plain(check_state::critical, reason_kind::layer);
    for (std::size_t i = 3; i < measures.size(); ++i) {
        const measured &m = measures[i];
        if (m.measure == check_measure::ttl)
            if (auto j = ttl_unknown_or_stale(figures, t.ttl_s, check_state::critical)) return j;
        if (auto j = crossing(check_state::critical, m.measure, m.value, m.pair->critical))
            return j;
    }
    return std::nullopt;
}

std::optional<check_judgement> first_warning(const check_figures &figures,
                                             const check_thresholds &t) {
    for (const measured &m : measures_of(figures, t)) {
        if (m.measure == check_measure::ttl)
            if (auto j = ttl_unknown_or_stale(figures, t.ttl_s, check_state::warning)) return j;
        if (auto j = crossing(check_state::warning, m.measure, m.value, m.pair->warning)) return j;
    }
    return std::nullopt;
}

}  // namespace

std::string_view check_state_name(check_state state) {
    switch (state) {
        case check_state::ok:
            return "OK";
        case check_state::warning:
            return "WARNING";
        case check_state::critical:
            return "CRITICAL";
        case check_state::unknown:
            break;
    }
    return "UNKNOWN";
}

std::optional<time_statistic> time_statistic_named(std::string_view name) {
    for (const auto &[text, statistic] : statistic_names)
        if (text == name) return statistic;
    return std::nullopt;
}

std::string_view time_statistic_name(time_statistic statistic) {
    for (const auto &[text, named] : statistic_names)
        if (named == statistic) return text;
    return "p90";
}

std::optional<cache_verdict> verdict_named(std::string_view name) {
    if (name == "unknown") return cache_verdict::unknown;
    for (const cache_verdict verdict :
         {cache_verdict::hit, cache_verdict::miss, cache_verdict::stale})
        if (name == cache_verdict_text(verdict)) return verdict;
    return std::nullopt;
}

pair_reading read_minimum_pair(std::string_view text) {
    pair_reading reading;
    if (text.empty()) {
        reading.problem = pair_problem::empty;
        return reading;
    }
    const std::size_t comma = text.find(',');
    const std::string_view warning = slice(text, 0, comma);
    double value = 0;
    if (!read_minimum(warning, value)) {
        reading.problem = warning.empty() ? pair_problem::empty : pair_problem::not_a_number;
        return reading;
    }
    reading.pair.warning = at_least(value);
    if (comma == std::string_view::npos) return reading;
    const std::string_view critical = slice(text, comma + 1);
    if (critical.find(',') != std::string_view::npos) {
        reading = {};
        reading.problem = pair_problem::too_many;
    } else if (!read_minimum(critical, value)) {
        reading = {};
        reading.problem = critical.empty() ? pair_problem::empty : pair_problem::not_a_number;
    } else {
        reading.pair.critical = at_least(value);
    }
    return reading;
}

std::optional<double> checked_time_us(const check_figures &figures, time_statistic statistic) {
    const statistics_summary &t = figures.totals;
    if (t.count <= 0) return std::nullopt;
    if (!figures.series) return static_cast<double>(t.max_us);
    switch (statistic) {
        case time_statistic::p50:
            return static_cast<double>(t.p50_us);
        case time_statistic::p90:
            return static_cast<double>(t.p90_us);
        case time_statistic::p99:
            return static_cast<double>(t.p99_us);
        case time_statistic::avg:
            return t.avg_us;
        case time_statistic::max:
            break;
    }
    return static_cast<double>(t.max_us);
}

check_judgement judge_check(const check_figures &figures, const check_thresholds &thresholds) {
    if (figures.count <= 0) return plain(check_state::unknown, reason_kind::no_exchange);
    if (!figures.failure.empty()) return plain(check_state::critical, reason_kind::failure);
    if (figures.deadline_passed) return plain(check_state::critical, reason_kind::deadline);
    if (figures.failed >= figures.count)
        return plain(check_state::critical, reason_kind::none_succeeded);
    if (auto critical = first_critical(figures, thresholds)) return *critical;
    if (auto warning = first_warning(figures, thresholds)) return *warning;
    return {};
}

int state_severity(check_state state) {
    switch (state) {
        case check_state::ok:
            return 0;
        case check_state::warning:
            return 1;
        case check_state::unknown:
            return 2;
        case check_state::critical:
            break;
    }
    return 3;
}

std::size_t worst_judgement(std::span<const check_judgement> judgements) {
    std::size_t worst = 0;
    for (std::size_t i = 1; i < judgements.size(); ++i)
        if (state_severity(judgements[i].state) > state_severity(judgements[worst].state))
            worst = i;
    return worst;
}
