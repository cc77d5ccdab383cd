// A load run's check and metrics from a tally the test fills: the plugin
// line (state, reason, figures, perfdata) for a table of runs and
// thresholds, and the Prometheus text's counts and histogram, each
// expected value worked out from the latencies and counts put in.
#include "load_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "load_metrics_text.h"
#include "metrics_text.h"

namespace {

// A value the histogram reads back as it is: the midpoint of the bucket of
// `ns` (the buckets' layout is latency_histogram_test's).
std::int64_t exact_near(std::int64_t ns) {
    const std::size_t bucket = latency_bucket_of(ns);
    return latency_bucket_low(bucket) + latency_bucket_width(bucket) / 2;
}

// A tally of a run: its replies by verdict with their latencies, its
// failures by kind, over `span_ns`.
struct filled_run {
    load_result result;

    filled_run() { tally_make(result.tally); }
    ~filled_run() { tally_release(result.tally); }
    filled_run(const filled_run &) = delete;
    filled_run &operator=(const filled_run &) = delete;

    void replies(cache_verdict verdict, std::initializer_list<std::int64_t> latencies_ns) {
        for (const std::int64_t ns : latencies_ns) {
            histogram_add(result.tally.latency[verdict_index(verdict)], ns);
            result.tally.counts.replies += 1;
            result.tally.counts.verdicts[verdict_index(verdict)] += 1;
        }
    }
    void failures(load_failure kind, std::int64_t count) {
        result.tally.counts.failures[static_cast<std::size_t>(kind)] += count;
    }
};

const load_report_facts facts = {
    .url = "http://o/{n}", .cache = "127.0.0.1:3128", .rate = {.milli_per_s = 10'000}};

threshold_range range(const char *text) { return read_threshold_range(text).range; }

// "1.235" from 1'234'567 ns: milliseconds as the line gives them, from
// microseconds rounded.
std::string ms_text(std::int64_t ns) {
    std::array<char, 32> text{};
    const std::int64_t us = (ns + 500) / 1000;  // rounded, as the line rounds it
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(us) / 1000);
    return text.data();
}

// "0.001235s" from 1'234'567 ns: seconds to the microsecond.
std::string s_text(std::int64_t ns) {
    std::array<char, 32> text{};
    const std::int64_t us = (ns + 500) / 1000;
    std::snprintf(text.data(), text.size(), "%.6fs", static_cast<double>(us) / 1e6);
    return text.data();
}

std::string check_of(filled_run &run, const check_thresholds &t, std::string_view failure = {},
                     check_state *state = nullptr) {
    std::array<char, 4096> space{};
    text_sink out{space};
    const check_judgement j = format_load_check(out, run.result, facts, t, failure);
    if (state != nullptr) *state = j.state;
    return std::string(out.text());
}

// Ten hits of about 1 to 10 ms, read back exactly.
std::array<std::int64_t, 10> ten_latencies() {
    std::array<std::int64_t, 10> ns{};
    for (std::size_t i = 0; i < ns.size(); ++i)
        ns[i] = exact_near(static_cast<std::int64_t>(i + 1) * 1'000'000 + 123'456);
    return ns;
}

void fill_ten(filled_run &run, cache_verdict verdict = cache_verdict::hit) {
    const std::array<std::int64_t, 10> ns = ten_latencies();
    for (const std::int64_t v : ns) run.replies(verdict, {v});
}

TEST(load_check_test, a_fine_run_tells_its_figures_and_perfdata) {
    filled_run run;
    fill_ten(run);
    run.result.span_ns = 1'000'000'000;
    const std::array<std::int64_t, 10> ns = ten_latencies();
    check_state state{};
    // Nearest rank: p50 the 5th, p90 the 9th, p99 and max the 10th.
    EXPECT_EQ(check_of(run, {}, {}, &state),
              "CACHE OK - 10 requests, 0 failed, p90 " + ms_text(ns[8]) +
                  " ms, hits 100.0 %|requests=10;;;0 rate=10.0;;;0 hits=100.0%;;;0;100 "
                  "origin=0.0%;;;0;100 loss=0.0%;;;0;100 p50=" +
                  s_text(ns[4]) + ";;;0 p90=" + s_text(ns[8]) + ";;;0 p99=" + s_text(ns[9]) +
                  ";;;0 max=" + s_text(ns[9]) + ";;;0 failed=0;;;0\n");
    EXPECT_EQ(state, check_state::ok);
}

struct judged {
    std::string name;
    check_thresholds thresholds;
    check_state state;
    std::string text;  // TEXT up to its parenthesis, or whole when OK
};

TEST(load_check_test, thresholds_judge_the_latency_the_loss_and_the_hits) {
    // 10 replies (6 hits, 4 misses, the misses the slower: 7 to 10 ms), 5
    // failures: 15 requests, loss 33.3 %, hits 60.0 %.
    const std::array<std::int64_t, 10> ns = ten_latencies();
    const auto make = [&ns](filled_run &run) {
        for (std::size_t i = 0; i < ns.size(); ++i)
            run.replies(i < 6 ? cache_verdict::hit : cache_verdict::miss, {ns[i]});
        run.failures(load_failure::reset, 3);
        run.failures(load_failure::closed, 2);
        run.result.span_ns = 1'500'000'000;
    };
    const auto with = [](auto set) {
        check_thresholds t;
        set(t);
        return t;
    };
    const std::string figures = "(15 requests, 5 failed, ";
    const judged rows[] = {
        {"none",
         {},
         check_state::ok,
         "15 requests, 5 failed, p90 " + ms_text(ns[8]) + " ms, hits 60.0 %"},
        {"p90 over the warning", with([](check_thresholds &t) { t.time_ms.warning = range("5"); }),
         check_state::warning, "p90 " + ms_text(ns[8]) + " ms > 5 ms "},
        {"p90 over the critical too", with([](check_thresholds &t) {
             t.time_ms.warning = range("5");
             t.time_ms.critical = range("9");
         }),
         check_state::critical, "p90 " + ms_text(ns[8]) + " ms > 9 ms "},
        {"p50 under both", with([](check_thresholds &t) {
             t.statistic = time_statistic::p50;
             t.time_ms.warning = range("6");
         }),
         check_state::ok, "15 requests, 5 failed, p50 " + ms_text(ns[4]) + " ms, hits 60.0 %"},
        {"max", with([](check_thresholds &t) {
             t.statistic = time_statistic::max;
             t.time_ms.critical = range("10");
         }),
         check_state::critical, "max " + ms_text(ns[9]) + " ms > 10 ms "},
        {"loss", with([](check_thresholds &t) { t.loss_percent.warning = range("30"); }),
         check_state::warning, "loss 33.3 % > 30 % "},
        {"loss under", with([](check_thresholds &t) { t.loss_percent.critical = range("34"); }),
         check_state::ok, "15 requests, 5 failed, p90 " + ms_text(ns[8]) + " ms, hits 60.0 %"},
        {"hits below W",
         with([](check_thresholds &t) { t.hits_percent = read_minimum_pair("70,50").pair; }),
         check_state::warning, "hits 60.0 % < 70 % "},
        {"hits below C",
         with([](check_thresholds &t) { t.hits_percent = read_minimum_pair("70,61").pair; }),
         check_state::critical, "hits 60.0 % < 61 % "},
    };
    for (const judged &row : rows) {
        filled_run run;
        make(run);
        check_state state{};
        const std::string line = check_of(run, row.thresholds, {}, &state);
        EXPECT_EQ(state, row.state) << row.name << ": " << line;
        const std::string start = "CACHE " + std::string(check_state_name(row.state)) + " - ";
        const std::string expected =
            start + row.text + (row.state == check_state::ok ? "|" : figures);
        EXPECT_TRUE(line.starts_with(expected)) << row.name << ": " << line;
        // The shares' perfdata whatever the state.
        EXPECT_NE(line.find(" hits=60.0%;"), std::string::npos) << line;
        EXPECT_NE(line.find(" origin=40.0%;;;0;100 loss=33.3%;"), std::string::npos) << line;
        EXPECT_NE(line.find("|requests=15;;;0 rate=10.0;;;0 "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" failed=5;;;0\n")) << line;
    }
}

TEST(load_check_test, the_latency_edges_go_on_the_judged_label_in_seconds) {
    const struct {
        time_statistic statistic;
        std::string label;
    } rows[] = {{time_statistic::p50, "p50"},
                {time_statistic::p90, "p90"},
                {time_statistic::p99, "p99"},
                {time_statistic::max, "max"},
                {time_statistic::avg, "avg"}};
    const std::array<std::int64_t, 10> ns = ten_latencies();
    std::int64_t sum = 0;
    for (const std::int64_t v : ns) sum += v;
    for (const auto &row : rows) {
        filled_run run;
        fill_ten(run);
        check_thresholds t;
        t.statistic = row.statistic;
        t.time_ms.warning = range("250");
        t.time_ms.critical = range("@0.5:1500");
        const std::string line = check_of(run, t);
        for (const std::string label : {"p50", "p90", "p99", "max", "avg"}) {
            const std::size_t at = line.find(" " + label + "=");
            if (label == "avg" && row.label != "avg") {
                EXPECT_EQ(at, std::string::npos) << line;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << label << ": " << line;
            const std::string item = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
            const bool judged = label == row.label;
            EXPECT_EQ(item.ends_with(judged ? "s;0.25;@0.0005:1.5;0" : "s;;;0"), true)
                << label << ": " << item;
        }
        if (row.label == "avg") {
            // The mean of the ten, in seconds to the microsecond.
            EXPECT_NE(line.find(" avg=" + s_text(sum / 10) + ";"), std::string::npos) << line;
        }
    }
}

TEST(load_check_test, no_request_is_unknown_and_no_reply_or_a_failure_before_is_critical) {
    {
        filled_run run;
        check_state state{};
        EXPECT_TRUE(
            check_of(run, {}, {}, &state)
                .starts_with("CACHE UNKNOWN - no request ran (0 requests, 0 failed)|requests=0;;;0 "
                             "rate=0.0;;;0 "
                             "hits=U;;;0;100 origin=U;;;0;100 loss=0.0%;;;0;100 p50=U;;;0"));
        EXPECT_EQ(state, check_state::unknown);
    }
    {
        filled_run run;
        run.failures(load_failure::connect, 4);
        run.result.span_ns = 1'000'000'000;
        check_state state{};
        const std::string line = check_of(run, {}, {}, &state);
        EXPECT_EQ(state, check_state::critical);
        EXPECT_TRUE(line.starts_with(
            "CACHE CRITICAL - none of 4 requests succeeded (4 requests, 4 failed)|requests=4;;;0 "
            "rate=4.0;;;0 hits=U;;;0;100 origin=U;;;0;100 loss=100.0%;;;0;100 p50=U;;;0 "
            "p90=U;;;0 p99=U;;;0 max=U;;;0 failed=4;;;0\n"))
            << line;
    }
    {
        filled_run run;
        check_state state{};
        const std::string line =
            check_of(run, {}, "Cannot connect to c:1: Connection\nrefused|x", &state);
        EXPECT_EQ(state, check_state::critical);
        // What would break the line or the perfdata's bar shows as "_".
        EXPECT_TRUE(line.starts_with(
            "CACHE CRITICAL - Cannot connect to c:1: Connection_refused_x (0 requests, 0 "
            "failed)|"))
            << line;
    }
}

// ---- the metrics text ----

std::map<std::string, std::string> samples_of(const std::string &text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

std::string metrics_of(const load_metrics_source &source) {
    std::string text(load_metrics_text_bound(source), '\0');
    text_sink out{{text.data(), text.size()}};
    format_load_metrics(out, source);
    EXPECT_FALSE(out.overflowed);
    text.resize(out.length);
    return text;
}

const std::string labels = "{cache=\"127.0.0.1:3128\",url=\"http://o/{n}\"";

TEST(load_metrics_text_test, counts_requests_replies_and_failures) {
    filled_run run;
    run.replies(cache_verdict::hit, {1000, 2000, 3000});
    run.replies(cache_verdict::miss, {50'000'000});
    run.replies(cache_verdict::stale, {7000});
    run.failures(load_failure::timeout, 2);
    run.failures(load_failure::unsent, 1);
    const std::map<std::string, std::string> s = samples_of(
        metrics_of({facts.cache, facts.url, &run.result.tally, facts.rate, 2'000'000'000}));
    EXPECT_EQ(s.at("cache_probe_load_requests_total" + labels + "}"), "8");
    EXPECT_EQ(s.at("cache_probe_load_replies_total" + labels + ",verdict=\"hit\"}"), "3");
    EXPECT_EQ(s.at("cache_probe_load_replies_total" + labels + ",verdict=\"miss\"}"), "1");
    EXPECT_EQ(s.at("cache_probe_load_replies_total" + labels + ",verdict=\"stale\"}"), "1");
    EXPECT_EQ(s.at("cache_probe_load_replies_total" + labels + ",verdict=\"unknown\"}"), "0");
    const std::map<std::string, std::string> kinds = {
        {"connect", "0"}, {"socket", "0"},  {"write", "0"}, {"reset", "0"},
        {"closed", "0"},  {"timeout", "2"}, {"unsent", "1"}};
    for (const auto &[kind, count] : kinds) {
        std::string name = "cache_probe_load_failures_total" + labels;
        name += ",kind=\"" + kind + "\"}";
        EXPECT_EQ(s.at(name), count) << kind;
    }
    EXPECT_EQ(s.at("cache_probe_load_rate_asked" + labels + "}"), "10.000");
    // 8 requests over 2 s.
    EXPECT_EQ(s.at("cache_probe_load_rate_achieved" + labels + "}"), "4.000");
}

TEST(load_metrics_text_test, the_histogram_is_cumulative_and_exact_at_its_edges) {
    // Latencies just under, at and over edges of 2^k us; each edge counts
    // the latencies below it.
    const std::vector<std::int64_t> latencies = {
        15'999,          16'000, 16'001, 1'023'999, 1'024'000, 3'000'000, 65'535'999, 65'536'000,
        200'000'000'000,  // past the last finite edge
    };
    filled_run run;
    for (const std::int64_t ns : latencies) run.replies(cache_verdict::hit, {ns});
    std::int64_t sum = 0;
    for (const std::int64_t ns : latencies) sum += ns;
    const std::map<std::string, std::string> s =
        samples_of(metrics_of({facts.cache, facts.url, &run.result.tally, {}, 1'000'000'000}));
    for (int k = metrics_lowest_edge; k <= metrics_highest_edge; ++k) {
        const std::int64_t edge_ns = std::int64_t{1000} << k;
        long long below = 0;
        for (const std::int64_t ns : latencies) below += ns < edge_ns ? 1 : 0;
        std::array<char, 32> le{};
        std::snprintf(le.data(), le.size(), "%lld.%06lld", (1LL << k) / 1'000'000,
                      (1LL << k) % 1'000'000);
        const std::string name = "cache_probe_load_latency_seconds_bucket" + labels +
                                 ",verdict=\"hit\",le=\"" + le.data() + "\"}";
        ASSERT_TRUE(s.contains(name)) << name;
        EXPECT_EQ(s.at(name), std::to_string(below)) << le.data();
        // The other verdicts' histograms are there, empty.
        EXPECT_EQ(s.at("cache_probe_load_latency_seconds_bucket" + labels +
                       ",verdict=\"miss\",le=\"" + le.data() + "\"}"),
                  "0");
    }
    EXPECT_EQ(
        s.at("cache_probe_load_latency_seconds_bucket" + labels + ",verdict=\"hit\",le=\"+Inf\"}"),
        std::to_string(latencies.size()));
    EXPECT_EQ(s.at("cache_probe_load_latency_seconds_count" + labels + ",verdict=\"hit\"}"),
              std::to_string(latencies.size()));
    std::array<char, 32> sum_text{};
    std::snprintf(sum_text.data(), sum_text.size(), "%lld.%09lld",
                  static_cast<long long>(sum / 1'000'000'000),
                  static_cast<long long>(sum % 1'000'000'000));
    EXPECT_EQ(s.at("cache_probe_load_latency_seconds_sum" + labels + ",verdict=\"hit\"}"),
              sum_text.data());
    // A closed loop asks no rate.
    EXPECT_FALSE(s.contains("cache_probe_load_rate_asked" + labels + "}"));
}

TEST(load_metrics_text_test, an_empty_tally_without_room_reads_as_zeros) {
    const load_tally none;
    const std::string text = metrics_of({facts.cache, facts.url, &none, facts.rate, 0});
    const std::map<std::string, std::string> s = samples_of(text);
    EXPECT_EQ(s.at("cache_probe_load_requests_total" + labels + "}"), "0");
    EXPECT_EQ(s.at("cache_probe_load_rate_achieved" + labels + "}"), "0.000");
    EXPECT_EQ(
        s.at("cache_probe_load_latency_seconds_bucket" + labels + ",verdict=\"hit\",le=\"+Inf\"}"),
        "0");
    // Each family's HELP and TYPE before its samples, once.
    for (const std::string family : {"requests_total", "replies_total", "failures_total",
                                     "rate_asked", "rate_achieved", "latency_seconds"}) {
        const std::string help = "# HELP cache_probe_load_" + family + " ";
        const std::string type = "# TYPE cache_probe_load_" + family + " ";
        const std::size_t at = text.find(help);
        ASSERT_NE(at, std::string::npos) << family;
        EXPECT_EQ(text.find(help, at + 1), std::string::npos) << family;
        EXPECT_LT(at, text.find(type)) << family;
        EXPECT_LT(text.find(type), text.find("\ncache_probe_load_" + family)) << family;
    }
}

}  // namespace
