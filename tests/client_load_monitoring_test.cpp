// A load run (--rate) as a check (--nagios) and as a metrics file
// (--metrics) against the scripted cache: the plugin line and its state for
// a run that is fine, one over a latency threshold (the cache delays its
// replies by a known time) and failing ones; the Prometheus text checked by
// promtool, its counts against what the cache answered and its histogram
// against the delays it took; the file rewritten while the run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "promtool.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "storing_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

const std::string small_hit = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 2\r\n\r\nok";

cache_script serving() {
    cache_script script;
    script.concurrent = true;
    script.requests_per_connection = 1'000'000;
    script.reply = small_hit;
    return script;
}

// Every reply a hit, sent `delay_ms` after its request is in.
cache_script delaying(int delay_ms) {
    cache_script script = serving();
    script.answer = [delay_ms](const std::string &) {
        return scripted_answer{small_hit, delay_ms};
    };
    return script;
}

std::vector<std::string> load_line(const scripted_cache &cache, std::vector<std::string> options,
                                   const std::string &url = "http://origin.test/obj") {
    options.insert(options.begin(), {"-h", "127.0.0.1", "-p", std::to_string(cache.port())});
    options.push_back(url);
    return options;
}

client_result run_load(const scripted_cache &cache, std::vector<std::string> options,
                       const std::string &url = "http://origin.test/obj") {
    return run_client(load_line(cache, std::move(options), url), {.timeout_s = 60});
}

// ---- --nagios ----

// The plugin output's parts: "CACHE STATE - TEXT|PERFDATA\n".
struct plugin_line {
    std::string state;
    std::string text;
    // Each label's fields: the value with its unit, warn, crit, min, max.
    std::map<std::string, std::vector<std::string>> perf;
};

plugin_line read_plugin_line(const std::string &out) {
    plugin_line line;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    const std::string first = out.substr(0, out.find('\n'));
    const std::size_t dash = first.find(" - ");
    const std::size_t bar = first.find('|');
    if (!first.starts_with("CACHE ") || dash == std::string::npos || bar == std::string::npos) {
        ADD_FAILURE() << "no plugin line: " << out;
        return line;
    }
    line.state = first.substr(6, dash - 6);
    line.text = first.substr(dash + 3, bar - dash - 3);
    std::istringstream perf(first.substr(bar + 1));
    std::string item;
    while (perf >> item) {
        const std::size_t equals = item.find('=');
        std::vector<std::string> fields;
        std::istringstream rest(item.substr(equals + 1));
        std::string field;
        while (std::getline(rest, field, ';')) fields.push_back(field);
        line.perf[item.substr(0, equals)] = fields;
    }
    return line;
}

// A perf value in seconds ("0.060123s"), or -1.
double seconds_of(const std::vector<std::string> &fields) {
    if (fields.empty() || !fields[0].ends_with("s")) return -1;
    return std::stod(fields[0].substr(0, fields[0].size() - 1));
}

TEST(client_load_monitoring_test, a_run_that_holds_is_ok_with_its_figures) {
    scripted_cache cache(serving());
    const client_result r = run_load(cache, {"--rate", "100", "--requests", "50", "--nagios",
                                             "--warning", "500", "--critical", "1000"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "standard error stays quiet";
    const plugin_line line = read_plugin_line(r.out);
    EXPECT_EQ(line.state, "OK");
    EXPECT_TRUE(line.text.starts_with("50 requests, 0 failed, p90 ")) << line.text;
    EXPECT_TRUE(line.text.ends_with(" ms, hits 100.0 %")) << line.text;
    EXPECT_EQ(line.perf.at("requests"), (std::vector<std::string>{"50", "", "", "0"}));
    EXPECT_EQ(line.perf.at("hits"), (std::vector<std::string>{"100.0%", "", "", "0", "100"}));
    EXPECT_EQ(line.perf.at("origin"), (std::vector<std::string>{"0.0%", "", "", "0", "100"}));
    EXPECT_EQ(line.perf.at("loss"), (std::vector<std::string>{"0.0%", "", "", "0", "100"}));
    EXPECT_EQ(line.perf.at("failed"), (std::vector<std::string>{"0", "", "", "0"}));
    // The latency thresholds (ms) on p90's label, in seconds as its value.
    const std::vector<std::string> &p90 = line.perf.at("p90");
    ASSERT_EQ(p90.size(), 4u);
    EXPECT_EQ(p90[1], "0.5");
    EXPECT_EQ(p90[2], "1");
    EXPECT_GT(seconds_of(p90), 0);
    EXPECT_LE(seconds_of(line.perf.at("p50")), seconds_of(p90));
    EXPECT_LE(seconds_of(p90), seconds_of(line.perf.at("p99")));
    EXPECT_LE(seconds_of(line.perf.at("p99")), seconds_of(line.perf.at("max")));
    EXPECT_EQ(line.perf.at("p50").size(), 4u) << "no thresholds on the other statistics";
    // 50 requests at 100 a second: the schedule's half second.
    EXPECT_NEAR(std::stod(line.perf.at("rate")[0]), 100, 5);
}

TEST(client_load_monitoring_test, replies_slower_than_a_threshold_raise_its_state) {
    // Every reply 80 ms after its request; the connections are enough that
    // no request waits for one, so every latency is 80 ms and a little.
    constexpr int delay_ms = 80;
    struct row {
        std::vector<std::string> thresholds;
        std::string state;
        int status;
        std::string reason;  // how the text starts
    };
    const row rows[] = {
        {{"--warning", "40", "--critical", "1000"}, "WARNING", 1, "p90 "},
        {{"--warning", "40", "--critical", "60"}, "CRITICAL", 2, "p90 "},
        {{"--critical", "60", "--stat", "p50"}, "CRITICAL", 2, "p50 "},
        {{"--warning", "40", "--stat", "max"}, "WARNING", 1, "max "},
        {{"--warning", "1000"}, "OK", 0, "20 requests, 0 failed, p90 "},
    };
    scripted_cache cache(delaying(delay_ms));
    for (const row &c : rows) {
        std::vector<std::string> options = {"--rate",        "100", "--requests", "20",
                                            "--connections", "20",  "--nagios"};
        options.insert(options.end(), c.thresholds.begin(), c.thresholds.end());
        const client_result r = run_load(cache, options);
        const std::string name = c.thresholds[0] + " " + c.thresholds[1];
        EXPECT_EQ(r.status, c.status) << name << "\n" << r.out << r.err;
        const plugin_line line = read_plugin_line(r.out);
        EXPECT_EQ(line.state, c.state) << name;
        EXPECT_TRUE(line.text.starts_with(c.reason)) << name << ": " << line.text;
        if (c.status != 0) {
            // "p90 80.512 ms > 40 ms (20 requests, 0 failed, p90 80.512 ms, ...)": the
            // figure and the edge it crossed.
            const std::string edge = c.status == 2 ? "60" : "40";
            EXPECT_NE(line.text.find(" ms > " + edge + " ms (20 requests, 0 failed, " + c.reason),
                      std::string::npos)
                << name << ": " << line.text;
            const double crossed = std::stod(line.text.substr(c.reason.size()));
            EXPECT_GE(crossed, delay_ms) << line.text;
        }
        for (const std::string label : {"p50", "p90", "p99", "max"})
            EXPECT_GE(seconds_of(line.perf.at(label)), delay_ms / 1000.0) << label;
        // The edges go on the statistic judged, in seconds.
        const std::string judged = c.reason.starts_with("p50")   ? "p50"
                                   : c.reason.starts_with("max") ? "max"
                                                                 : "p90";
        const std::vector<std::string> &fields = line.perf.at(judged);
        ASSERT_GE(fields.size(), 3u) << judged;
        if (c.thresholds[0] == "--warning") {
            EXPECT_DOUBLE_EQ(std::stod(fields[1]), std::stod(c.thresholds[1]) / 1000) << name;
        }
    }
}

TEST(client_load_monitoring_test, failed_requests_are_judged_by_the_loss_thresholds) {
    // Each connection ends at its third request: of 9 POSTs on one
    // connection (which do not go again), 3 fail as closed and 6 get their
    // reply, a loss of 33.3 %.
    cache_script closing = serving();
    closing.close_before_request = 3;
    scripted_cache cache(closing);
    struct row {
        std::vector<std::string> thresholds;
        std::string state;
        int status;
        std::string text;  // how it starts
    };
    const row rows[] = {
        {{}, "OK", 0, "9 requests, 3 failed, p90 "},
        {{"--warning-loss", "20"}, "WARNING", 1, "loss 33.3 % > 20 % (9 requests, 3 failed, "},
        {{"--warning-loss", "20", "--critical-loss", "30"},
         "CRITICAL",
         2,
         "loss 33.3 % > 30 % (9 requests, 3 failed, "},
        {{"--critical-loss", "40"}, "OK", 0, "9 requests, 3 failed, "},
    };
    for (const row &c : rows) {
        std::vector<std::string> options = {
            "--rate", "50", "--requests", "9", "--connections", "1", "--nagios", "-m", "POST"};
        options.insert(options.end(), c.thresholds.begin(), c.thresholds.end());
        const client_result r = run_load(cache, options);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.out << r.err;
        const plugin_line line = read_plugin_line(r.out);
        EXPECT_EQ(line.state, c.state) << c.text;
        EXPECT_TRUE(line.text.starts_with(c.text)) << line.text;
        EXPECT_EQ(line.perf.at("loss")[0], "33.3%") << r.out;
        EXPECT_EQ(line.perf.at("failed")[0], "3") << r.out;
        EXPECT_EQ(line.perf.at("requests")[0], "9") << r.out;
    }
}

TEST(client_load_monitoring_test, a_run_without_a_reply_or_a_cache_is_critical) {
    cache_script closing = serving();
    closing.close_before_request = 1;  // every connection ends at its first request
    scripted_cache cache(closing);
    const client_result none = run_load(cache, {"--rate", "50", "--requests", "5", "--nagios"});
    EXPECT_EQ(none.status, 2) << none.out << none.err;
    const plugin_line line = read_plugin_line(none.out);
    EXPECT_EQ(line.state, "CRITICAL");
    EXPECT_TRUE(line.text.starts_with("none of 5 requests succeeded (5 requests, 5 failed"))
        << line.text;
    EXPECT_EQ(line.perf.at("p90")[0], "U");
    EXPECT_EQ(line.perf.at("hits")[0], "U");
    EXPECT_EQ(line.perf.at("loss")[0], "100.0%");

    // The cache cannot be reached before the run: its failure decides.
    const client_result unreached =
        run_client({"-h", "127.0.0.1", "-p", "1", "--rate", "10", "--requests", "5", "--nagios",
                    "http://origin.test/"});
    EXPECT_EQ(unreached.status, 2) << unreached.out;
    EXPECT_EQ(unreached.err, "");
    EXPECT_TRUE(unreached.out.starts_with(
        "CACHE CRITICAL - Cannot connect to 127.0.0.1:1: Connection refused"))
        << unreached.out;
}

TEST(client_load_monitoring_test, what_a_load_run_cannot_judge_is_unknown_naming_the_option) {
    const std::string url = "http://origin.test/";
    const struct {
        std::vector<std::string> options;
        std::string reason;
    } rows[] = {
        {{"--expect-cache", "hit"}, "--expect-cache with --nagios judges one reply"},
        {{"--expect-layer", "edge"}, "--expect-layer with --nagios judges one reply"},
        {{"--max-age", "10"}, "--max-age with --nagios judges one reply's age"},
        {{"--min-ttl", "10"}, "--min-ttl with --nagios judges one reply's ttl"},
        {{"--fail"}, "--fail with --nagios judges each reply's status"},
        {{"--expect-status", "200"}, "--expect-status with --nagios judges each reply's status"},
        {{"--max-time", "5"}, "--max-time with --nagios bounds a ping run"},
    };
    scripted_cache cache(serving());
    for (const auto &c : rows) {
        std::vector<std::string> options = {"--rate", "10", "--requests", "3", "--nagios"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const client_result r = run_load(cache, options, url);
        EXPECT_EQ(r.status, 3) << c.reason;
        EXPECT_TRUE(r.out.starts_with("CACHE UNKNOWN - " + c.reason)) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        // Without the check, load mode takes them as before: nothing to do.
        std::vector<std::string> plain = {"--rate", "10", "--requests", "3"};
        plain.insert(plain.end(), c.options.begin(), c.options.end());
        const client_result ran = run_load(cache, plain, url);
        EXPECT_EQ(ran.status, 0) << c.reason << "\n" << ran.err;
        EXPECT_NE(ran.err.find("replies 3: "), std::string::npos) << ran.err;
    }
    EXPECT_TRUE(cache.requests().size() == 3 * std::size(rows)) << "the checks sent nothing";
}

// ---- --metrics ----

// The samples of a metrics file: each line's name and labels, and its value.
std::map<std::string, double> samples_of(const std::string &text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

// A sample's key: the name and the labels after cache and url.
std::string key(const scripted_cache &cache, const std::string &name, const std::string &more = {},
                const std::string &url = "http://origin.test/obj/{n}") {
    return "cache_probe_load_" + name + "{cache=\"127.0.0.1:" + std::to_string(cache.port()) +
           "\",url=\"" + url + "\"" + (more.empty() ? "" : "," + more) + "}";
}

TEST(client_load_monitoring_test, the_metrics_file_counts_the_run_and_its_latencies) {
    // Misses take 40 ms from their due time at least: none lies under the
    // edge of 2^15 us (32.768 ms). How fast the hits are is the machine's.
    constexpr int miss_delay_ms = 40;
    storing_cache store;
    cache_script script = serving();
    script.answer = [&store](const std::string &head) { return store.answer(head, miss_delay_ms); };
    scripted_cache cache(script);
    const temp_dir dir;
    const std::string path = dir.path() + "/load.prom";
    const client_result r = run_load(cache,
                                     {"--rate", "200", "--requests", "120", "--objects", "15",
                                      "--connections", "16", "--seed", "5", "--metrics", path},
                                     "http://origin.test/obj/{n}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("replies 120: "), std::string::npos) << "the summary stays" << r.err;
    const std::string text = file_content(path);
    expect_promtool_clean(path);
    const std::map<std::string, double> s = samples_of(text);
    ASSERT_EQ(store.hits + store.misses, 120);
    EXPECT_EQ(s.at(key(cache, "requests_total")), 120);
    EXPECT_EQ(s.at(key(cache, "replies_total", "verdict=\"hit\"")), store.hits);
    EXPECT_EQ(s.at(key(cache, "replies_total", "verdict=\"miss\"")), store.misses);
    EXPECT_EQ(s.at(key(cache, "replies_total", "verdict=\"stale\"")), 0);
    for (const std::string kind :
         {"connect", "socket", "write", "reset", "closed", "timeout", "unsent"})
        EXPECT_EQ(s.at(key(cache, "failures_total", "kind=\"" + kind + "\"")), 0) << kind;
    EXPECT_EQ(s.at(key(cache, "rate_asked")), 200);
    EXPECT_NEAR(s.at(key(cache, "rate_achieved")), 200, 10);
    // The misses' histogram: none under 32.768 ms (each took 40 ms from its
    // due time at least), all of them in +Inf, the sum at least 40 ms each.
    const auto bucket = [&](const std::string &verdict, const std::string &le) {
        return s.at(
            key(cache, "latency_seconds_bucket", "verdict=\"" + verdict + "\",le=\"" + le + "\""));
    };
    EXPECT_EQ(bucket("miss", "0.032768"), 0);
    EXPECT_EQ(bucket("miss", "+Inf"), store.misses);
    EXPECT_EQ(s.at(key(cache, "latency_seconds_count", "verdict=\"miss\"")), store.misses);
    EXPECT_GE(s.at(key(cache, "latency_seconds_sum", "verdict=\"miss\"")),
              store.misses * miss_delay_ms / 1000.0);
    EXPECT_EQ(bucket("hit", "+Inf"), store.hits);
    // Cumulative: each edge counts at least what the one below it does.
    for (const std::string verdict : {"hit", "miss", "stale", "unknown"}) {
        double below = 0;
        for (int k = 4; k <= 35; ++k) {
            std::array<char, 32> edge{};
            std::snprintf(edge.data(), edge.size(), "%.6f", static_cast<double>(1LL << k) / 1e6);
            const double count = bucket(verdict, edge.data());
            EXPECT_GE(count, below) << verdict << " " << edge.data();
            below = count;
        }
        EXPECT_LE(below, bucket(verdict, "+Inf")) << verdict;
    }
}

TEST(client_load_monitoring_test, the_check_and_the_metrics_go_together) {
    // Every reply 30 ms after its request: over 20 ms, and none under 16.384 ms.
    scripted_cache cache(delaying(30));
    const temp_dir dir;
    const std::string path = dir.path() + "/load.prom";
    const client_result r =
        run_load(cache, {"--rate", "100", "--requests", "10", "--connections", "10", "--nagios",
                         "--warning", "20", "--metrics", path});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.starts_with("CACHE WARNING - p90 ")) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string url = "http://origin.test/obj";
    const std::map<std::string, double> s = samples_of(file_content(path));
    EXPECT_EQ(s.at(key(cache, "requests_total", "", url)), 10);
    EXPECT_EQ(s.at(key(cache, "latency_seconds_bucket", "verdict=\"hit\",le=\"0.016384\"", url)),
              0);
    EXPECT_EQ(s.at(key(cache, "latency_seconds_bucket", "verdict=\"hit\",le=\"+Inf\"", url)), 10);
    expect_promtool_clean(path);
}

TEST(client_load_monitoring_test, the_metrics_file_is_rewritten_while_the_run_goes_on) {
    scripted_cache cache(serving());
    const temp_dir dir;
    const std::string path = dir.path() + "/live.prom";
    client_process p =
        start_client(load_line(cache, {"--rate", "50", "--duration", "60", "--metrics", path,
                                       "--metrics-every", "1", "-J"}),
                     {});
    const std::string url = "http://origin.test/obj";
    const std::string requests = key(cache, "requests_total", "", url);
    const auto written = [&] {
        const std::map<std::string, double> s = samples_of(file_content(path));
        return s.contains(requests) ? s.at(requests) : -1.0;
    };
    // Written with zeros before the run, then with the figures so far
    // while the run goes on (it would take a minute).
    EXPECT_TRUE(wait_until([&] { return written() > 0; }));
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0) << r.err;
    // At the end it holds the summary's count.
    const std::string out = r.out;
    const std::size_t last = out.rfind("{\"type\":\"load_summary\"");
    ASSERT_NE(last, std::string::npos) << out;
    const nlohmann::json summary = nlohmann::json::parse(out.substr(last));
    EXPECT_EQ(written(), summary["requests"].get<double>());
    EXPECT_GT(written(), 0);
    expect_promtool_clean(path);
}

TEST(client_load_monitoring_test, a_metrics_file_that_cannot_be_written_stops_the_run) {
    scripted_cache cache(serving());
    const temp_dir dir;
    const std::string path = dir.path() + "/missing/m.prom";
    const client_result r = run_load(cache, {"--rate", "10", "--requests", "3", "--metrics", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: cannot write metrics to " + path + ": " +
                         std::strerror(ENOENT) + "\n");
    EXPECT_TRUE(cache.requests().empty()) << "no request before the file";
    const client_result check =
        run_load(cache, {"--rate", "10", "--requests", "3", "--metrics", path, "--nagios"});
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(check.out, "CACHE UNKNOWN - cannot write metrics to " + path + ": " +
                             std::strerror(ENOENT) + "\n");
    EXPECT_TRUE(cache.requests().empty());
}

}  // namespace
