// The judgement of a check for a monitoring engine: a cache's figures
// (check_figures.h) against the thresholds the command line set, giving the
// state (whose number is the exit status, as the monitoring-plugins
// guidelines define them) and the worst reason.
//
// The order of the reasons, the first that applies deciding:
//   UNKNOWN   no exchange ran
//   CRITICAL  a failure that decides the check (a cache that cannot be
//             reached, a failed exchange, an HTTP error); the run's deadline
//             passed; none of the exchanges succeeded; then the critical
//             thresholds: time, loss, hits, the expected verdict, the
//             expected layer, then age, ttl and certificate
//   WARNING   the warning thresholds: time, loss, hits, age, ttl, certificate
//   OK        none of these
// A threshold on a figure that is not known (no age, no certificate) is not
// judged, but for the ttl: a stale reply, or one without a ttl, counts as
// below any --min-ttl.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "cache_verdict.h"
#include "check_figures.h"
#include "threshold_range.h"

/// The states, each as its exit status.
enum class check_state { ok = 0, warning = 1, critical = 2, unknown = 3 };

constexpr int exit_status_of(check_state state) { return static_cast<int>(state); }

/// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view check_state_name(check_state state);

/// The statistic of a series' totals that its time thresholds judge (--stat).
enum class time_statistic { p50, p90, p99, avg, max };

/// The statistic of a name ("p50", "p90", "p99", "avg", "max"); none else.
std::optional<time_statistic> time_statistic_named(std::string_view name);
std::string_view time_statistic_name(time_statistic statistic);

/// The verdict of a name ("hit", "miss", "stale", "unknown"); none else.
std::optional<cache_verdict> verdict_named(std::string_view name);

/// A warning and a critical range on one figure, either left out.
struct threshold_pair {
    std::optional<threshold_range> warning;
    std::optional<threshold_range> critical;
};

enum class pair_problem { none, empty, not_a_number, too_many };

struct pair_reading {
    threshold_pair pair;
    pair_problem problem = pair_problem::none;
};

/// A minimum and an optional critical one, "W[,C]" (--min-hits,
/// --certificate-days): decimals of 0 or more, as at_least ranges, alerting
/// below them.
pair_reading read_minimum_pair(std::string_view text);

struct check_thresholds {
    threshold_pair time_ms;  // --warning, --critical: the checked time in milliseconds
    time_statistic statistic = time_statistic::p90;  // --stat: the checked time of a series
    threshold_pair loss_percent;                     // --warning-loss, --critical-loss
    threshold_pair hits_percent;                     // --min-hits W[,C]
    threshold_pair age_s;                            // --max-age S: at_most(S) as a warning
    threshold_pair ttl_s;                            // --min-ttl S: at_least(S) as a warning
    threshold_pair certificate_days;                 // --certificate-days W[,C]
    std::optional<cache_verdict> expect_cache;       // --expect-cache VERDICT: else CRITICAL
    std::string_view expect_layer;  // --expect-layer NAME (empty: none): else CRITICAL
};

/// The figure a threshold judged.
enum class check_measure { time, loss, hits, age, ttl, certificate };

enum class reason_kind {
    none,            // OK
    no_exchange,     // UNKNOWN: no exchange ran
    failure,         // the figures' failure text
    deadline,        // the run's deadline passed
    none_succeeded,  // every exchange failed
    crossed,         // `measure`'s `value` raised the alert of `range`
    stale,           // --min-ttl (`range`): the reply is stale
    no_ttl,          // --min-ttl (`range`): the reply has no ttl
    verdict,         // --expect-cache: the last verdict is another
    layer,           // --expect-layer: another layer answered, or none is known
};

struct check_reason {
    reason_kind kind = reason_kind::none;
    check_measure measure = check_measure::time;  // for crossed
    double value = 0;       // for crossed: in the threshold's unit (ms, %, s, days)
    threshold_range range;  // for crossed, stale and no_ttl: the range that alerted
};

struct check_judgement {
    check_state state = check_state::ok;
    check_reason reason;
};

/// The time the thresholds check, in microseconds: the one exchange's total,
/// or the statistic of a series' successful totals; none without a success.
std::optional<double> checked_time_us(const check_figures &figures, time_statistic statistic);

/// The judgement of one cache's figures.
check_judgement judge_check(const check_figures &figures, const check_thresholds &thresholds);

/// The rank of a state among several caches': CRITICAL, then UNKNOWN, then
/// WARNING, then OK.
int state_severity(check_state state);

/// The index of the worst of several judgements (the first of the most
/// severe state); 0 when there is none.
std::size_t worst_judgement(std::span<const check_judgement> judgements);
