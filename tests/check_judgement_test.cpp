// The check's judgement: a cache's figures against the thresholds, as a
// table of runs, each with the state and the reason it must give; and the
// figures the tallies of a series give.
#include "check_judgement.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "sample_records.h"

namespace {

threshold_range range(const char *text) {
    const range_reading reading = read_threshold_range(text);
    EXPECT_EQ(reading.problem, range_problem::none) << text;
    return reading.range;
}

// A series of 10 exchanges, 1 failed, the successes' totals 10 to 90 ms
// (p50 50, p90 90, avg 50, max 90 ms), 6 of 9 hits; the last reply a hit
// from "edge", 12 s old with 3588 s left.
check_figures healthy_series() {
    check_figures f;
    f.cache = "127.0.0.1:3128";
    f.series = true;
    f.count = 10;
    f.failed = 1;
    f.totals.count = 9;
    f.totals.min_us = 10'000;
    f.totals.max_us = 90'000;
    f.totals.avg_us = 50'000;
    f.totals.p50_us = 50'000;
    f.totals.p90_us = 90'000;
    f.totals.p99_us = 90'000;
    f.hits = 6;
    f.last_status = 200;
    f.last_verdict = cache_verdict::hit;
    f.last_layer = "edge";
    f.last_age_s = 12;
    f.last_ttl_s = 3588;
    return f;
}

// One exchange of 0.512 ms.
check_figures single() {
    check_figures f = healthy_series();
    f.series = false;
    f.count = 1;
    f.failed = 0;
    f.totals.count = 1;
    f.totals.min_us = f.totals.max_us = f.totals.p50_us = f.totals.p90_us = f.totals.p99_us = 512;
    f.totals.avg_us = 512;
    f.hits = 1;
    return f;
}

struct judgement_case {
    const char *name;
    std::function<void(check_figures &)> figures;
    std::function<void(check_thresholds &)> thresholds;
    check_state state;
    reason_kind kind;
    check_measure measure = check_measure::time;  // for crossed
    double value = 0;                             // for crossed
};

const auto same = [](check_figures &) {};
const auto none = [](check_thresholds &) {};

const judgement_case cases[] = {
    {"no threshold", same, none, check_state::ok, reason_kind::none},
    {"no exchange ran", [](check_figures &f) { f.count = 0; }, none, check_state::unknown,
     reason_kind::no_exchange},
    {"a failure decides", [](check_figures &f) { f.failure = "Cannot connect"; },
     [](check_thresholds &t) { t.time_ms.critical = range("1"); }, check_state::critical,
     reason_kind::failure},
    {"the deadline passed", [](check_figures &f) { f.deadline_passed = true; }, none,
     check_state::critical, reason_kind::deadline},
    {"none succeeded", [](check_figures &f) { f.failed = f.count; }, none, check_state::critical,
     reason_kind::none_succeeded},
    // The time thresholds judge the statistic --stat names, p90 unless told.
    {"p90 above the warning", same, [](check_thresholds &t) { t.time_ms.warning = range("50"); },
     check_state::warning, reason_kind::crossed, check_measure::time, 90},
    {"p90 at the warning's edge", same,
     [](check_thresholds &t) { t.time_ms.warning = range("90"); }, check_state::ok,
     reason_kind::none},
    {"p50 under the warning", same,
     [](check_thresholds &t) {
         t.time_ms.warning = range("60");
         t.statistic = time_statistic::p50;
     },
     check_state::ok, reason_kind::none},
    {"avg above the warning", same,
     [](check_thresholds &t) {
         t.time_ms.warning = range("49.5");
         t.statistic = time_statistic::avg;
     },
     check_state::warning, reason_kind::crossed, check_measure::time, 50},
    {"max above the critical", same,
     [](check_thresholds &t) {
         t.time_ms.warning = range("10");
         t.time_ms.critical = range("80");
         t.statistic = time_statistic::max;
     },
     check_state::critical, reason_kind::crossed, check_measure::time, 90},
    {"p99 in an inside range", same,
     [](check_thresholds &t) {
         t.time_ms.critical = range("@85:95");
         t.statistic = time_statistic::p99;
     },
     check_state::critical, reason_kind::crossed, check_measure::time, 90},
    {"one exchange: its total, whatever --stat", [](check_figures &f) { f = single(); },
     [](check_thresholds &t) {
         t.time_ms.warning = range("0.5");
         t.statistic = time_statistic::p50;
     },
     check_state::warning, reason_kind::crossed, check_measure::time, 0.512},
    {"loss above the critical", same,
     [](check_thresholds &t) {
         t.loss_percent.warning = range("5");
         t.loss_percent.critical = range("9.9");
     },
     check_state::critical, reason_kind::crossed, check_measure::loss, 10},
    {"loss at the warning's edge", same,
     [](check_thresholds &t) { t.loss_percent.warning = range("10"); }, check_state::ok,
     reason_kind::none},
    // Hits: 6 of the 9 successes, 66.7 %.
    {"hits below the warning", same,
     [](check_thresholds &t) { t.hits_percent = read_minimum_pair("70,50").pair; },
     check_state::warning, reason_kind::crossed, check_measure::hits, 600.0 / 9},
    {"hits below the critical", same,
     [](check_thresholds &t) { t.hits_percent = read_minimum_pair("90,80").pair; },
     check_state::critical, reason_kind::crossed, check_measure::hits, 600.0 / 9},
    {"hits above the minimum", same,
     [](check_thresholds &t) { t.hits_percent = read_minimum_pair("66").pair; }, check_state::ok,
     reason_kind::none},
    {"the expected verdict", same, [](check_thresholds &t) { t.expect_cache = cache_verdict::hit; },
     check_state::ok, reason_kind::none},
    {"another verdict", [](check_figures &f) { f.last_verdict = cache_verdict::miss; },
     [](check_thresholds &t) { t.expect_cache = cache_verdict::hit; }, check_state::critical,
     reason_kind::verdict},
    {"expecting no verdict", same,
     [](check_thresholds &t) { t.expect_cache = cache_verdict::unknown; }, check_state::critical,
     reason_kind::verdict},
    {"the expected layer, whatever its case", same,
     [](check_thresholds &t) { t.expect_layer = "EDGE"; }, check_state::ok, reason_kind::none},
    {"another layer", same, [](check_thresholds &t) { t.expect_layer = "parent"; },
     check_state::critical, reason_kind::layer},
    {"a longer name is another layer", same, [](check_thresholds &t) { t.expect_layer = "edge2"; },
     check_state::critical, reason_kind::layer},
    {"no layer known", [](check_figures &f) { f.last_layer = {}; },
     [](check_thresholds &t) { t.expect_layer = "edge"; }, check_state::critical,
     reason_kind::layer},
    {"age above the maximum", same, [](check_thresholds &t) { t.age_s.warning = at_most(11); },
     check_state::warning, reason_kind::crossed, check_measure::age, 12},
    {"age at the maximum", same, [](check_thresholds &t) { t.age_s.warning = at_most(12); },
     check_state::ok, reason_kind::none},
    {"no age: not judged", [](check_figures &f) { f.last_age_s.reset(); },
     [](check_thresholds &t) { t.age_s.warning = at_most(0); }, check_state::ok, reason_kind::none},
    {"ttl below the minimum", same, [](check_thresholds &t) { t.ttl_s.warning = at_least(3589); },
     check_state::warning, reason_kind::crossed, check_measure::ttl, 3588},
    {"ttl at the minimum", same, [](check_thresholds &t) { t.ttl_s.warning = at_least(3588); },
     check_state::ok, reason_kind::none},
    {"a stale reply is below", [](check_figures &f) { f.last_stale = true; },
     [](check_thresholds &t) { t.ttl_s.warning = at_least(0); }, check_state::warning,
     reason_kind::stale},
    {"a stale verdict is below", [](check_figures &f) { f.last_verdict = cache_verdict::stale; },
     [](check_thresholds &t) { t.ttl_s.warning = at_least(0); }, check_state::warning,
     reason_kind::stale},
    {"no ttl is below", [](check_figures &f) { f.last_ttl_s.reset(); },
     [](check_thresholds &t) { t.ttl_s.warning = at_least(60); }, check_state::warning,
     reason_kind::no_ttl},
    {"stale without --min-ttl", [](check_figures &f) { f.last_stale = true; }, none,
     check_state::ok, reason_kind::none},
    // 30.5 days left.
    {"certificate within the warning",
     [](check_figures &f) { f.certificate_s = 30 * 86'400 + 43'200; },
     [](check_thresholds &t) { t.certificate_days = read_minimum_pair("31,7").pair; },
     check_state::warning, reason_kind::crossed, check_measure::certificate, 30.5},
    {"certificate within the critical", [](check_figures &f) { f.certificate_s = -86'400; },
     [](check_thresholds &t) { t.certificate_days = read_minimum_pair("31,7").pair; },
     check_state::critical, reason_kind::crossed, check_measure::certificate, -1},
    {"certificate further off", [](check_figures &f) { f.certificate_s = 31 * 86'400; },
     [](check_thresholds &t) { t.certificate_days = read_minimum_pair("31,7").pair; },
     check_state::ok, reason_kind::none},
    {"no certificate: not judged", same,
     [](check_thresholds &t) { t.certificate_days = read_minimum_pair("31,7").pair; },
     check_state::ok, reason_kind::none},
    // Every critical comes before every warning, each in its order.
    {"a critical comes before an earlier warning", same,
     [](check_thresholds &t) {
         t.time_ms.warning = range("50");
         t.expect_layer = "parent";
     },
     check_state::critical, reason_kind::layer},
    {"time before loss", same,
     [](check_thresholds &t) {
         t.loss_percent.critical = range("5");
         t.time_ms.critical = range("50");
     },
     check_state::critical, reason_kind::crossed, check_measure::time, 90},
    {"the verdict before the layer", [](check_figures &f) { f.last_verdict = cache_verdict::miss; },
     [](check_thresholds &t) {
         t.expect_cache = cache_verdict::hit;
         t.expect_layer = "parent";
     },
     check_state::critical, reason_kind::verdict},
    {"age before ttl", [](check_figures &f) { f.last_ttl_s = 1; },
     [](check_thresholds &t) {
         t.ttl_s.warning = at_least(60);
         t.age_s.warning = at_most(1);
     },
     check_state::warning, reason_kind::crossed, check_measure::age, 12},
};

TEST(check_judgement_test, judges_each_run_as_the_order_of_reasons_says) {
    for (const judgement_case &c : cases) {
        check_figures figures = healthy_series();
        c.figures(figures);
        check_thresholds thresholds;
        c.thresholds(thresholds);
        const check_judgement j = judge_check(figures, thresholds);
        EXPECT_EQ(j.state, c.state) << c.name;
        EXPECT_EQ(j.reason.kind, c.kind) << c.name;
        if (c.kind != reason_kind::crossed) continue;
        EXPECT_EQ(j.reason.measure, c.measure) << c.name;
        EXPECT_NEAR(j.reason.value, c.value, 1e-9) << c.name;
    }
}

TEST(check_judgement_test, exit_statuses_and_the_worst_of_several) {
    EXPECT_EQ(exit_status_of(check_state::ok), 0);
    EXPECT_EQ(exit_status_of(check_state::warning), 1);
    EXPECT_EQ(exit_status_of(check_state::critical), 2);
    EXPECT_EQ(exit_status_of(check_state::unknown), 3);
    const auto j = [](check_state s) { return check_judgement{s, {}}; };
    const std::array<check_judgement, 5> mixed = {j(check_state::ok), j(check_state::warning),
                                                  j(check_state::unknown), j(check_state::critical),
                                                  j(check_state::critical)};
    EXPECT_EQ(worst_judgement(mixed), 3U);
    EXPECT_EQ(worst_judgement(std::span(mixed).first(3)), 2U);
    EXPECT_EQ(worst_judgement(std::span(mixed).first(2)), 1U);
    EXPECT_EQ(worst_judgement({}), 0U);
}

TEST(check_judgement_test, names_of_statistics_and_verdicts) {
    for (const char *name : {"p50", "p90", "p99", "avg", "max"}) {
        const std::optional<time_statistic> s = time_statistic_named(name);
        ASSERT_TRUE(s.has_value()) << name;
        EXPECT_EQ(time_statistic_name(*s), name);
    }
    for (const char *name : {"", "P90", "p95", "mean", "p90 "})
        EXPECT_FALSE(time_statistic_named(name).has_value()) << name;
    EXPECT_EQ(verdict_named("hit"), cache_verdict::hit);
    EXPECT_EQ(verdict_named("miss"), cache_verdict::miss);
    EXPECT_EQ(verdict_named("stale"), cache_verdict::stale);
    EXPECT_EQ(verdict_named("unknown"), cache_verdict::unknown);
    EXPECT_FALSE(verdict_named("HIT").has_value());
    EXPECT_FALSE(verdict_named("").has_value());
}

TEST(check_judgement_test, minimum_pairs) {
    const pair_reading both = read_minimum_pair("90,50.5");
    ASSERT_EQ(both.problem, pair_problem::none);
    ASSERT_TRUE(both.pair.warning && both.pair.critical);
    EXPECT_TRUE(range_alerts(*both.pair.warning, 89.9));
    EXPECT_FALSE(range_alerts(*both.pair.warning, 90));
    EXPECT_TRUE(range_alerts(*both.pair.critical, 50.4));
    EXPECT_FALSE(range_alerts(*both.pair.critical, 50.5));
    const pair_reading one = read_minimum_pair("0");
    ASSERT_EQ(one.problem, pair_problem::none);
    EXPECT_TRUE(one.pair.warning.has_value());
    EXPECT_FALSE(one.pair.critical.has_value());
    const std::array<std::pair<const char *, pair_problem>, 9> problems = {{
        {"", pair_problem::empty},
        {",5", pair_problem::empty},
        {"5,", pair_problem::empty},
        {"-5", pair_problem::not_a_number},
        {"5,-1", pair_problem::not_a_number},
        {"5:", pair_problem::not_a_number},
        {"@5", pair_problem::not_a_number},
        {"x", pair_problem::not_a_number},
        {"9,5,1", pair_problem::too_many},
    }};
    for (const auto &[text, problem] : problems) {
        const pair_reading reading = read_minimum_pair(text);
        EXPECT_EQ(reading.problem, problem) << text;
        EXPECT_FALSE(reading.pair.warning || reading.pair.critical) << text;
    }
}

TEST(check_judgement_test, the_figures_of_a_series) {
    series s;
    s.timed = true;
    // Totals of 1 to 10 ms, connects of 100 to 1000 us; one miss among hits;
    // one failure under -c, which has no total among the successes.
    for (int i = 1; i <= 10; ++i)
        add_sample(s, {.total_us = i * 1000,
                       .connect_us = i * 100,
                       .first_byte_us = i * 500,
                       .verdict = i == 4 ? cache_verdict::miss : cache_verdict::hit,
                       .age = i,
                       .ttl = 100 - i,
                       .layer = "edge"});
    add_sample(s, {.total_us = 99'000, .connect_us = 7, .failure = exchange_failure::connect});
    add_sample(s, {.total_us = 20'000,
                   .connect_us = 5000,
                   .first_byte_us = 15'000,
                   .age = 0,
                   .ttl = 3600,
                   .layer = "parent"});
    const check_figures f = figures_of(s, "edge:8080");
    EXPECT_EQ(f.cache, "edge:8080");
    EXPECT_EQ(f.count, 12);
    EXPECT_EQ(f.failed, 1);
    EXPECT_EQ(f.totals.count, 11);
    EXPECT_EQ(f.totals.max_us, 20'000);
    EXPECT_EQ(f.totals.p50_us, 6000);
    EXPECT_EQ(f.hits, 10);
    // The mean of the eleven measured connects: (5500 + 5000) / 11.
    EXPECT_EQ(f.connect_us, (5500 + 5000) / 11);
    EXPECT_EQ(f.first_byte_us, (27'500 + 15'000) / 11);
    EXPECT_EQ(f.tunnel_us, -1);
    EXPECT_FALSE(f.tunnelled);
    EXPECT_EQ(f.last_layer, "parent");
    EXPECT_EQ(f.last_age_s, 0);
    EXPECT_EQ(f.last_ttl_s, 3600);
    EXPECT_FALSE(f.last_stale);
    EXPECT_NEAR(loss_percent(f), 100.0 / 12, 1e-12);
    ASSERT_TRUE(hit_percent(f).has_value());
    EXPECT_NEAR(*hit_percent(f), 1000.0 / 11, 1e-12);
    check_figures nothing;
    EXPECT_EQ(loss_percent(nothing), 0);
    EXPECT_FALSE(hit_percent(nothing).has_value());
}

}  // namespace
