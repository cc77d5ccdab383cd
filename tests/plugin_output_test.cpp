// The check's output as exact text: the first line's state, text and
// performance data, the lines of several caches, and what a cache's name or
// a peer's layer could do to the lines.
#include "plugin_output.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

threshold_range range(const char *text) {
    const range_reading reading = read_threshold_range(text);
    EXPECT_EQ(reading.problem, range_problem::none) << text;
    return reading.range;
}

// One exchange of 0.512 ms: connected after 0.1 ms, first byte after 0.4.
check_figures single() {
    check_figures f;
    f.cache = "127.0.0.1:3128";
    f.count = 1;
    f.totals.count = 1;
    f.totals.min_us = f.totals.max_us = f.totals.p50_us = f.totals.p90_us = f.totals.p99_us = 512;
    f.totals.avg_us = 512;
    f.connect_us = 100;
    f.first_byte_us = 400;
    f.hits = 1;
    f.last_status = 200;
    f.last_verdict = cache_verdict::hit;
    f.last_layer = "edge";
    f.last_age_s = 12;
    f.last_ttl_s = 3588;
    return f;
}

// Ten exchanges, one failed; the successes' p50 50 ms, p90 90 ms, avg
// 50.0005 ms; 6 hits of 9; mean connect 1.25 ms, first byte 20 ms.
check_figures series_of_ten() {
    check_figures f = single();
    f.series = true;
    f.count = 10;
    f.failed = 1;
    f.totals.count = 9;
    f.totals.min_us = 10'000;
    f.totals.max_us = 90'000;
    f.totals.p50_us = 50'000;
    f.totals.p90_us = 90'000;
    f.totals.p99_us = 90'000;
    f.totals.avg_us = 50'000.5;
    f.hits = 6;
    f.connect_us = 1250;
    f.first_byte_us = 20'000;
    return f;
}

std::string output(std::span<const check_figures> caches, const check_thresholds &t) {
    std::vector<check_judgement> judgements;
    for (const check_figures &f : caches) judgements.push_back(judge_check(f, t));
    std::vector<char> space(plugin_output_limit);
    text_sink out{space};
    format_plugin_output(out, caches, judgements, t);
    EXPECT_FALSE(out.overflowed);
    return std::string(out.text());
}

std::string output(const check_figures &f, const check_thresholds &t) {
    return output(std::span(&f, 1), t);
}

TEST(plugin_output_test, one_exchange) {
    check_thresholds t;
    t.time_ms.warning = range("50");
    t.time_ms.critical = range("200");
    EXPECT_EQ(output(single(), t),
              "CACHE OK - HTTP 200, hit, 0.512 ms, age 12 s, ttl 3588 s|time=0.512ms;50;200;0 "
              "connect=0.100ms;;;0 first_byte=0.400ms;;;0 age=12s;;;0 ttl=3588s\n");
    t.time_ms.warning = range("0.5");
    EXPECT_EQ(output(single(), t),
              "CACHE WARNING - time 0.512 ms > 0.5 ms (HTTP 200, hit, 0.512 ms, age 12 s, ttl "
              "3588 s)|time=0.512ms;0.5;200;0 connect=0.100ms;;;0 first_byte=0.400ms;;;0 "
              "age=12s;;;0 ttl=3588s\n");
}

TEST(plugin_output_test, a_reply_without_verdict_or_facts_tells_what_it_has) {
    check_figures f = single();
    f.last_verdict = cache_verdict::unknown;
    f.last_age_s.reset();
    f.last_ttl_s.reset();
    f.last_status = 304;
    EXPECT_EQ(output(f, {}),
              "CACHE OK - HTTP 304, 0.512 ms|time=0.512ms;;;0 connect=0.100ms;;;0 "
              "first_byte=0.400ms;;;0\n");
}

TEST(plugin_output_test, a_failed_exchange) {
    check_figures f;
    f.cache = "127.0.0.1:1";
    f.count = 1;
    f.failed = 1;
    f.failure = "Cannot connect to 127.0.0.1:1: Connection refused";
    EXPECT_EQ(output(f, {}),
              "CACHE CRITICAL - Cannot connect to 127.0.0.1:1: Connection refused|time=U;;;0 "
              "connect=U;;;0 first_byte=U;;;0\n");
}

TEST(plugin_output_test, a_series) {
    check_thresholds t;
    t.time_ms.warning = range("50");
    t.loss_percent.critical = range("20");
    t.hits_percent = read_minimum_pair("50,10").pair;
    t.age_s.warning = at_most(60);
    t.ttl_s.warning = at_least(30);
    EXPECT_EQ(output(series_of_ten(), t),
              "CACHE WARNING - p90 90.000 ms > 50 ms (10 exchanges, 1 failed, p90 90.000 ms, "
              "hits 66.7 %)|time=90.000ms;50;;0 connect=1.250ms;;;0 first_byte=20.000ms;;;0 "
              "loss=10.0%;;20;0;100 hits=66.7%;50:;10:;0;100 age=12s;~:60;;0 ttl=3588s;30:\n");
    t = {};
    t.statistic = time_statistic::avg;
    EXPECT_EQ(output(series_of_ten(), t),
              "CACHE OK - 10 exchanges, 1 failed, avg 50.001 ms, hits 66.7 %|time=50.001ms;;;0 "
              "connect=1.250ms;;;0 first_byte=20.000ms;;;0 loss=10.0%;;;0;100 hits=66.7%;;;0;100 "
              "age=12s;;;0 ttl=3588s\n");
}

TEST(plugin_output_test, a_series_where_none_succeeded) {
    check_figures f;
    f.series = true;
    f.count = 1;
    f.failed = 1;
    EXPECT_EQ(output(f, {}),
              "CACHE CRITICAL - none of 1 exchange succeeded (1 exchange, 1 failed)|time=U;;;0 "
              "connect=U;;;0 first_byte=U;;;0 loss=100.0%;;;0;100 hits=U;;;0;100\n");
}

TEST(plugin_output_test, through_a_tunnel) {
    check_figures f = single();
    f.tunnelled = true;
    f.tunnel_us = 250;
    f.tls_us = -1;
    EXPECT_EQ(output(f, {}),
              "CACHE OK - HTTP 200, hit, 0.512 ms, age 12 s, ttl 3588 s|time=0.512ms;;;0 "
              "connect=0.100ms;;;0 first_byte=0.400ms;;;0 tunnel=0.250ms;;;0 tls=U;;;0 "
              "age=12s;;;0 ttl=3588s\n");
}

struct reason_case {
    const char *name;
    std::function<void(check_figures &)> figures;
    std::function<void(check_thresholds &)> thresholds;
    const char *start;  // the first line up to its "|"
};

const reason_case reasons[] = {
    {"no exchange", [](check_figures &f) { f.count = f.failed = f.totals.count = 0; },
     [](check_thresholds &) {}, "CACHE UNKNOWN - no exchange ran (0 exchanges, 0 failed)"},
    {"the deadline", [](check_figures &f) { f.deadline_passed = true; }, [](check_thresholds &) {},
     "CACHE CRITICAL - the run's deadline passed (10 exchanges, 1 failed, p90 90.000 ms, hits "
     "66.7 %)"},
    {"none succeeded",
     [](check_figures &f) {
         f.failed = 10;
         f.totals.count = 0;
     },
     [](check_thresholds &) {},
     "CACHE CRITICAL - none of 10 exchanges succeeded (10 exchanges, 10 failed)"},
    {"below a start", [](check_figures &) {},
     [](check_thresholds &t) { t.time_ms.critical = range("95:"); },
     "CACHE CRITICAL - p90 90.000 ms < 95 ms"},
    {"inside a range", [](check_figures &) {},
     [](check_thresholds &t) { t.time_ms.critical = range("@85:95"); },
     "CACHE CRITICAL - p90 90.000 ms in @85:95 ms"},
    {"loss", [](check_figures &) {},
     [](check_thresholds &t) { t.loss_percent.warning = range("5"); },
     "CACHE WARNING - loss 10.0 % > 5 %"},
    {"hits", [](check_figures &) {},
     [](check_thresholds &t) { t.hits_percent = read_minimum_pair("70").pair; },
     "CACHE WARNING - hits 66.7 % < 70 %"},
    {"age", [](check_figures &) {}, [](check_thresholds &t) { t.age_s.warning = at_most(11); },
     "CACHE WARNING - age 12 s > 11 s"},
    {"ttl", [](check_figures &) {}, [](check_thresholds &t) { t.ttl_s.warning = at_least(3600); },
     "CACHE WARNING - ttl 3588 s < 3600 s"},
    {"stale", [](check_figures &f) { f.last_stale = true; },
     [](check_thresholds &t) { t.ttl_s.warning = at_least(60); },
     "CACHE WARNING - ttl stale < 60 s"},
    {"no ttl", [](check_figures &f) { f.last_ttl_s.reset(); },
     [](check_thresholds &t) { t.ttl_s.warning = at_least(60); },
     "CACHE WARNING - ttl unknown < 60 s"},
    {"verdict", [](check_figures &f) { f.last_verdict = cache_verdict::miss; },
     [](check_thresholds &t) { t.expect_cache = cache_verdict::hit; },
     "CACHE CRITICAL - miss, expected hit"},
    {"no verdict", [](check_figures &f) { f.last_verdict = cache_verdict::unknown; },
     [](check_thresholds &t) { t.expect_cache = cache_verdict::stale; },
     "CACHE CRITICAL - no verdict, expected stale"},
    {"layer", [](check_figures &) {}, [](check_thresholds &t) { t.expect_layer = "parent"; },
     "CACHE CRITICAL - answered by edge, expected parent"},
    {"no layer", [](check_figures &f) { f.last_layer = {}; },
     [](check_thresholds &t) { t.expect_layer = "parent"; },
     "CACHE CRITICAL - answered by an unknown layer, expected parent"},
    {"certificate", [](check_figures &f) { f.certificate_s = 2 * 86'400 + 8'640; },
     [](check_thresholds &t) { t.certificate_days = read_minimum_pair("30,7").pair; },
     "CACHE CRITICAL - certificate 2.1 days < 7 days"},
};

TEST(plugin_output_test, each_reason_in_words) {
    for (const reason_case &c : reasons) {
        check_figures f = series_of_ten();
        c.figures(f);
        check_thresholds t;
        c.thresholds(t);
        const std::string text = output(f, t);
        const std::string start = c.start;
        EXPECT_EQ(text.substr(0, text.find('|')).substr(0, start.size()), start) << c.name;
        // Only the first line's text stops short of the figures given.
        if (start.back() == ')') {
            EXPECT_EQ(text.find('|'), start.size()) << c.name;
        }
    }
}

TEST(plugin_output_test, several_caches_name_the_worst_and_tell_each) {
    std::array<check_figures, 3> caches = {single(), single(), single()};
    caches[1].cache = "edge:8080";
    caches[1].last_ttl_s = 10;
    caches[2].cache = "[::1]:3128";
    check_thresholds t;
    t.ttl_s.warning = at_least(60);
    EXPECT_EQ(output(caches, t),
              "CACHE WARNING - edge:8080: ttl 10 s < 60 s, 1 of 3 caches not OK"
              "|127.0.0.1:3128_time=0.512ms;;;0 127.0.0.1:3128_connect=0.100ms;;;0 "
              "127.0.0.1:3128_first_byte=0.400ms;;;0 127.0.0.1:3128_age=12s;;;0 "
              "127.0.0.1:3128_ttl=3588s;60: "
              "edge:8080_time=0.512ms;;;0 edge:8080_connect=0.100ms;;;0 "
              "edge:8080_first_byte=0.400ms;;;0 edge:8080_age=12s;;;0 edge:8080_ttl=10s;60: "
              "'[::1]:3128_time'=0.512ms;;;0 '[::1]:3128_connect'=0.100ms;;;0 "
              "'[::1]:3128_first_byte'=0.400ms;;;0 '[::1]:3128_age'=12s;;;0 "
              "'[::1]:3128_ttl'=3588s;60:\n"
              "127.0.0.1:3128: OK - HTTP 200, hit, 0.512 ms, age 12 s, ttl 3588 s\n"
              "edge:8080: WARNING - ttl 10 s < 60 s (HTTP 200, hit, 0.512 ms, age 12 s, ttl 10 s)\n"
              "[::1]:3128: OK - HTTP 200, hit, 0.512 ms, age 12 s, ttl 3588 s\n");
    t = {};
    const std::string all_ok = output(std::span(caches).first(2), t);
    EXPECT_EQ(all_ok.substr(0, all_ok.find('|')), "CACHE OK - 2 caches OK");
    // A critical cache is worse than an unknown one.
    caches[0].count = 0;
    caches[2].failure = "Cannot connect to [::1]:3128: Connection refused";
    const std::string worst = output(caches, t);
    EXPECT_EQ(worst.substr(0, worst.find('|')),
              "CACHE CRITICAL - [::1]:3128: Cannot connect to [::1]:3128: Connection refused, 2 "
              "of 3 caches not OK");
}

TEST(plugin_output_test, names_and_layers_cannot_break_the_lines) {
    std::array<check_figures, 2> caches = {single(), single()};
    caches[0].cache = "a'b c|d\ne";
    caches[1].cache = "x=y";
    caches[1].last_layer = "evil|layer\r\nCACHE OK";
    check_thresholds t;
    t.expect_layer = "edge";
    const std::string text = output(caches, t);
    // Three lines: the first and one per cache, and one "|" in the first.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 1);
    EXPECT_EQ(text.substr(0, text.find('|')),
              "CACHE CRITICAL - x=y: answered by evil_layer__CACHE OK, expected edge, 1 of 2 "
              "caches not OK");
    // A quote in a label is doubled, and the label quoted.
    EXPECT_NE(text.find("|'a''b c_d_e_time'=0.512ms;;;0 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 'x=y_time'=0.512ms;;;0 "), std::string::npos) << text;
    EXPECT_NE(text.find("\na'b c_d_e: OK - HTTP 200"), std::string::npos) << text;
}

TEST(plugin_output_test, a_check_that_could_not_run) {
    std::array<char, 256> space{};
    text_sink out{space};
    format_plugin_unknown(out, "cannot read the CA file\n/etc/x: No such file");
    EXPECT_EQ(out.text(), "CACHE UNKNOWN - cannot read the CA file_/etc/x: No such file\n");
}

TEST(plugin_output_test, perfdata_labels) {
    const std::array<std::pair<std::pair<const char *, const char *>, const char *>, 6> labels = {{
        {{"", "time"}, "time"},
        {{"edge:8080_", "first_byte"}, "edge:8080_first_byte"},
        {{"a-b.c_", "x"}, "a-b.c_x"},
        {{"a b_", "x"}, "'a b_x'"},
        {{"it's_", "x"}, "'it''s_x'"},
        {{"\xc3\xa9_", "x"}, "'\xc3\xa9_x'"},
    }};
    for (const auto &[parts, expected] : labels) {
        std::array<char, 64> space{};
        text_sink out{space};
        append_perfdata_label(out, parts.first, parts.second);
        EXPECT_EQ(out.text(), expected);
    }
}

}  // namespace
