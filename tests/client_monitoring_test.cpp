// Monitoring as a process against the scripted cache: --fail and
// --expect-status, the run's deadline (--max-time), the check for Nagios
// (--nagios: its line, its state as the exit status, its perfdata, usage
// errors as UNKNOWN) and the metrics file (--metrics, checked by promtool).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ping_output.h"
#include "ports.h"
#include "promtool.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

std::string entry(int port) { return "127.0.0.1:" + std::to_string(port); }

std::vector<std::string> args(const scripted_cache &cache, std::vector<std::string> options,
                              const std::string &url = "http://e/") {
    options.insert(options.end(), {"-h", entry(cache.port()), url});
    return options;
}

std::string reply(const std::string &status_line, const std::string &headers = {},
                  const std::string &body = "body") {
    return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::string bad_gateway = reply("HTTP/1.1 502 Bad Gateway");

// ---- --fail and --expect-status ----

TEST(client_monitoring_test, fail_makes_a_single_error_reply_end_with_status_1_after_copying_it) {
    scripted_cache cache({.reply = bad_gateway});
    const client_result plain = run_client(args(cache, {}));
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, bad_gateway);
    EXPECT_EQ(plain.err, "");
    const client_result failed = run_client(args(cache, {"--fail"}));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, bad_gateway);  // the reply is still copied whole
    EXPECT_EQ(failed.err, "client: ERROR: the cache answered 502 Bad Gateway\n");
}

TEST(client_monitoring_test, the_failure_shows_the_status_line_bounded_and_without_controls) {
    // The final status follows an interim one; a control byte shows as '?'.
    const std::string head = "HTTP/1.1 100 Continue\r\n\r\n";
    scripted_cache cache({.reply = head + reply("HTTP/1.1 404 Not\x01Here")});
    EXPECT_EQ(run_client(args(cache, {"--fail"})).err,
              "client: ERROR: the cache answered 404 Not?Here\n");
    scripted_cache long_reason({.reply = reply("HTTP/1.1 500 " + std::string(5000, 'x'))});
    const client_result r = run_client(args(long_reason, {"--fail"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.err.size(), 400u) << r.err;
    EXPECT_TRUE(r.err.starts_with("client: ERROR: the cache answered 500 xxx")) << r.err;
}

TEST(client_monitoring_test, expect_status_fails_every_status_it_does_not_list) {
    struct row {
        std::string list;
        std::string status_line;
        bool fails;
    };
    const row rows[] = {
        {"200", "HTTP/1.1 200 OK", false},
        {"200", "HTTP/1.1 304 Not Modified", true},
        {"200,304", "HTTP/1.1 304 Not Modified", false},
        {"200-299", "HTTP/1.1 299 Odd", false},
        {"200-299", "HTTP/1.1 300 Multiple Choices", true},
        {"200-299,404", "HTTP/1.1 404 Not Found", false},
        {"500", "HTTP/1.1 500 Internal Server Error", false},  // listed: even an error passes
        {"200", "HTTP/1.1 201 Created", true},
    };
    for (const row &c : rows) {
        scripted_cache cache({.reply = reply(c.status_line)});
        const client_result r = run_client(args(cache, {"--expect-status", c.list}));
        EXPECT_EQ(r.status, c.fails ? 1 : 0) << c.list << " " << c.status_line;
        const std::string told = "client: ERROR: the cache answered " + c.status_line.substr(9);
        EXPECT_EQ(r.err, c.fails ? told + "\n" : "") << c.list;
    }
}

TEST(client_monitoring_test, in_a_series_an_error_reply_ends_the_run_or_is_a_failure_line) {
    scripted_cache cache(
        {.replies = {reply("HTTP/1.1 200 OK"), bad_gateway, reply("HTTP/1.1 200 OK")}});
    const client_result ended = run_client(args(cache, {"--fail", "-g", "3", "-I", "0.01"}));
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(cache.connections(), 2);
    const ping_output out = parse_ping_output(ended.err);
    EXPECT_EQ(out.reports.size(), 1u) << ended.err;
    EXPECT_NE(ended.err.find("client: ERROR: the cache answered 502 Bad Gateway\n"),
              std::string::npos)
        << ended.err;

    scripted_cache again(
        {.replies = {reply("HTTP/1.1 200 OK"), bad_gateway, reply("HTTP/1.1 200 OK")}});
    const client_result on =
        run_client(args(again, {"--fail", "-c", "-g", "3", "-I", "0.01", "-J"}));
    EXPECT_EQ(on.status, 0);  // not every exchange failed
    EXPECT_NE(on.err.find("failed: the cache answered 502 Bad Gateway"), std::string::npos)
        << on.err;
    EXPECT_NE(on.out.find("\"error\":\"the cache answered 502 Bad Gateway\""), std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("\"failed\":1"), std::string::npos) << on.out;
}

// ---- --max-time ----

TEST(client_monitoring_test, the_deadline_ends_a_dribbling_reply_that_each_wait_allows) {
    // A byte every 100 ms: each wait is short, the whole reply takes 30 s.
    scripted_cache cache({.reply = reply("HTTP/1.1 200 OK", {}, std::string(300, 'd')),
                          .piece_size = 1,
                          .piece_delay_ms = 100});
    const client_result r = run_client(args(cache, {"--max-time", "0.5", "-T", "5"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: the run's deadline of 0.5 s passed\n");
    EXPECT_FALSE(cache.reply_sent());
}

TEST(client_monitoring_test, a_series_that_reaches_its_deadline_ends_with_its_summary) {
    scripted_cache cache({.reply = reply("HTTP/1.1 200 OK")});
    const client_result r = run_client(args(cache, {"-g", "0", "-I", "0.05", "--max-time", "0.4"}));
    EXPECT_EQ(r.status, 1);
    const ping_output out = parse_ping_output(r.err);
    ASSERT_TRUE(out.count.has_value()) << r.err;
    EXPECT_GE(*out.count, 1);
    EXPECT_EQ(*out.count, cache.connections()) << r.err;
}

TEST(client_monitoring_test, a_series_cut_by_its_deadline_reports_the_cut_exchange_failed) {
    scripted_cache cache({.reply = reply("HTTP/1.1 200 OK"), .delays_ms = {0, 3000}});
    const client_result r = run_client(args(cache, {"-g", "2", "-I", "0.01", "--max-time", "1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed: the run's deadline of 1 s passed"), std::string::npos) << r.err;
    const ping_output out = parse_ping_output(r.err);
    EXPECT_EQ(out.failed_of, std::make_pair(1L, 2L)) << r.err;
}

// A connection attempt the cache never answers waits until the deadline,
// not the whole -T limit; with --nagios that is the check's CRITICAL.
TEST(client_monitoring_test, the_deadline_bounds_a_connection_that_hangs) {
    int port = 0;
    const int listener = listen_unaccepted(port);
    const std::vector<int> fillers = fill_listen_queue(port);
    struct row {
        std::vector<std::string> options;
        int status;
        std::string start;  // of standard error, or of standard output for the check
    };
    for (const row &c :
         {row{{}, 1, "client: ERROR: the run's deadline of 0.5 s passed\n"},
          row{{"--nagios"}, 2, "CACHE CRITICAL - the run's deadline of 0.5 s passed"}}) {
        std::vector<std::string> options = {"-h",         "127.0.0.1", "-p", std::to_string(port),
                                            "--max-time", "0.5",       "-T", "30"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back("http://origin.test/");
        // Without the bound the attempt would wait out -T: the run's own
        // time limit here ends it first, and the status tells which.
        const client_result r = run_client(options, {.timeout_s = 20});
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        const std::string &shown = c.options.empty() ? r.err : r.out;
        EXPECT_TRUE(shown.starts_with(c.start)) << shown;
    }
    for (const int fd : fillers) close(fd);
    close(listener);
}

// ---- --nagios ----

struct check_row {
    std::string name;
    cache_script script;
    std::vector<std::string> options;
    int status;
    std::string line_start;  // the first line's start
};

TEST(client_monitoring_test, each_state_of_the_check_is_its_exit_status) {
    const std::string fresh = "Cache-Control: max-age=600\r\nX-Cache: HIT\r\n";
    const check_row rows[] = {
        {"ok", {.reply = reply("HTTP/1.1 200 OK", fresh)}, {}, 0, "CACHE OK - HTTP 200, hit, "},
        {"slow warns",
         {.reply = reply("HTTP/1.1 200 OK"), .delay_ms = 300},
         {"--warning", "100", "--critical", "5000"},
         1,
         "CACHE WARNING - time "},
        {"slow is critical",
         {.reply = reply("HTTP/1.1 200 OK"), .delay_ms = 300},
         {"--warning", "50", "--critical", "100"},
         2,
         "CACHE CRITICAL - time "},
        {"ttl below",
         {.reply = reply("HTTP/1.1 200 OK", fresh)},
         {"--min-ttl", "3600"},
         1,
         "CACHE WARNING - ttl "},
        {"another verdict",
         {.reply = reply("HTTP/1.1 200 OK", fresh)},
         {"--expect-cache", "miss"},
         2,
         "CACHE CRITICAL - "},
        {"an error status under --fail",
         {.reply = bad_gateway},
         {"--fail"},
         2,
         "CACHE CRITICAL - the cache answered 502 Bad Gateway"},
        {"an error status without --fail", {.reply = bad_gateway}, {}, 0, "CACHE OK - HTTP 502"},
        {"a reply cut short",
         {.reply = reply("HTTP/1.1 200 OK"), .resets_after = {20}},
         {},
         2,
         "CACHE CRITICAL - "},
    };
    for (const check_row &c : rows) {
        scripted_cache cache(c.script);
        std::vector<std::string> options = {"--nagios"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const client_result r = run_client(args(cache, options));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
        EXPECT_TRUE(r.out.starts_with(c.line_start)) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.name << ": one line: " << r.out;
        EXPECT_NE(r.out.find("|time="), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.name;  // standard error stays quiet
        EXPECT_EQ(r.out.find("body"), std::string::npos) << c.name << ": no reply bytes";
    }
}

TEST(client_monitoring_test, the_perfdata_carries_the_thresholds_and_the_replys_facts) {
    scripted_cache cache(
        {.reply = reply("HTTP/1.1 200 OK", "Cache-Control: max-age=600\r\nAge: 12\r\n")});
    const client_result r =
        run_client(args(cache, {"--nagios", "--warning", "50", "--critical", "@10:20"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(";50;@10:20;0 connect="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" age=12s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ttl=588s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", age 12 s, ttl 588 s|"), std::string::npos) << r.out;
}

TEST(client_monitoring_test, a_series_is_judged_by_its_statistic_and_its_loss) {
    const std::string ok = reply("HTTP/1.1 200 OK", "X-Cache: HIT\r\n");
    scripted_cache cache({.replies = {ok, bad_gateway, ok, ok}});
    const client_result r =
        run_client(args(cache, {"--nagios", "--fail", "-c", "-g", "4", "-I", "0.01",
                                "--warning-loss", "10", "--critical-loss", "50"}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.starts_with("CACHE WARNING - loss 25")) << r.out;
    EXPECT_NE(r.out.find("4 exchanges, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" loss=25.0%;10;50;0;100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" hits=100.0%"), std::string::npos) << r.out;

    scripted_cache failing({.reply = bad_gateway});
    const client_result none =
        run_client(args(failing, {"--nagios", "--fail", "-c", "-g", "3", "-I", "0.01"}));
    EXPECT_EQ(none.status, 2) << none.out;
    EXPECT_TRUE(none.out.starts_with("CACHE CRITICAL - ")) << none.out;
}

TEST(client_monitoring_test, a_cache_that_cannot_be_reached_is_critical) {
    const int port = free_port();
    const client_result r = run_client({"--nagios", "-h", entry(port), "http://e/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("CACHE CRITICAL - Cannot connect to " + entry(port) + ": " +
                              std::strerror(ECONNREFUSED),
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(client_monitoring_test, several_caches_give_the_worst_state_and_a_line_each) {
    scripted_cache good({.reply = reply("HTTP/1.1 200 OK")});
    scripted_cache bad({.reply = bad_gateway});
    const client_result r = run_client(
        {"--nagios", "--fail", "-h", entry(good.port()) + "," + entry(bad.port()), "http://e/"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(r.out.starts_with("CACHE CRITICAL - " + entry(bad.port()))) << r.out;
    EXPECT_NE(r.out.find("\n" + entry(good.port()) + ": OK - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + entry(bad.port()) + ": CRITICAL - "), std::string::npos) << r.out;
}

TEST(client_monitoring_test, what_keeps_the_check_from_running_is_unknown_on_one_line) {
    const temp_dir dir;
    const std::vector<std::vector<std::string>> lines = {
        {"--nagios", "--warning", "5x", "http://e/"},
        {"--nagios", "--critical", "20:10", "http://e/"},
        {"--nagios", "--stat", "p95", "-g", "2", "http://e/"},
        {"--nagios", "--expect-cache", "warm", "http://e/"},
        {"--nagios", "--min-hits", "50,", "http://e/"},
        {"--nagios", "--expect-status", "20", "http://e/"},
        {"--nagios", "--max-time", "0", "http://e/"},
        {"--nagios", "-J", "http://e/"},
        {"--nagios", "--no-such-option", "http://e/"},
        {"--nagios", "-p", "70000", "http://e/"},
        {"--nagios", "--nagios"},
        {"--nagios", "--cacert", dir.path() + "/missing.pem", "-C", "https://e/"},
        {"--nagios", "--metrics", dir.path() + "/no/such/folder.prom", "http://e/"},
        {"--nagios", "--certificate-days", "30", "https://e/"},
        {"--nagios", "--certificate-days", "30", "-C", "http://e/"},
    };
    for (const std::vector<std::string> &line : lines) {
        const client_result r = run_client(line);
        EXPECT_EQ(r.status, 3) << line[1] << ": " << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with("CACHE UNKNOWN - ")) << line[1] << ": " << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << line[1] << ": " << r.out;
        EXPECT_EQ(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << line[1];
    }
    const client_result named = run_client({"--nagios", "--warning", "5x", "http://e/"});
    EXPECT_EQ(named.out,
              "CACHE UNKNOWN - --warning 5x: a range is N, N:, ~:N, N:M or @N:M (decimals)\n");
    // No certificate to read: the threshold is not passed over unseen.
    const client_result plain =
        run_client({"--nagios", "--certificate-days", "30", "-C", "http://e/"});
    EXPECT_EQ(plain.out, "CACHE UNKNOWN - --certificate-days needs -C and an https:// URL\n");
}

TEST(client_monitoring_test, bad_values_without_nagios_are_usage_errors_naming_the_option) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"--expect-status", "2x0", "http://e/"}, "client: --expect-status 2x0: "},
        {{"--max-time=-1", "http://e/"}, "client: --max-time -1: "},
        {{"--warning", "a", "http://e/"}, "client: --warning a: "},
        {{"--metrics-every", "0", "http://e/"}, "client: --metrics-every 0: "},
        {{"--metrics", "m.prom", "-Z", "http://e/"}, "client: --metrics cannot be used with -Z\n"},
    };
    for (const auto &[line, start] : rows) {
        const client_result r = run_client(line);
        EXPECT_EQ(r.status, 1) << start;
        EXPECT_TRUE(r.err.starts_with(start)) << r.err;
        EXPECT_NE(r.err.find("Usage"), std::string::npos) << r.err;
    }
}

// ---- --metrics ----

// The value of the sample whose line starts with `start`, or -1.
double sample(const std::string &text, const std::string &start) {
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos) return -1;
    const std::size_t space = text.find(' ', at + 1 + start.size());
    return std::stod(text.substr(space + 1));
}

TEST(client_monitoring_test, the_metrics_file_counts_what_the_run_did) {
    const temp_dir dir;
    const std::string path = dir.path() + "/cache.prom";
    const std::string hit = reply("HTTP/1.1 200 OK", "X-Cache: HIT\r\n");
    const std::string miss = reply("HTTP/1.1 200 OK", "X-Cache: MISS\r\n");
    scripted_cache cache({.replies = {miss, hit, hit, bad_gateway}});
    const client_result r =
        run_client(args(cache, {"-g", "4", "-I", "0.01", "-c", "--fail", "--metrics", path}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = "\n" + file_content(path);
    const std::string labels = "{cache=\"" + entry(cache.port()) + "\",url=\"http://e/\",";
    EXPECT_EQ(sample(text, "cache_probe_exchanges_total" + labels + "verdict=\"hit\"}"), 2);
    EXPECT_EQ(sample(text, "cache_probe_exchanges_total" + labels + "verdict=\"miss\"}"), 1);
    EXPECT_EQ(sample(text, "cache_probe_exchanges_total" + labels + "verdict=\"unknown\"}"), 1);
    EXPECT_EQ(sample(text, "cache_probe_failures_total" + labels + "kind=\"http_status\"}"), 1);
    EXPECT_EQ(sample(text, "cache_probe_last_http_status{cache=\"" + entry(cache.port()) +
                               "\",url=\"http://e/\"}"),
              502);
    EXPECT_GT(sample(text, "cache_probe_last_success_timestamp_seconds{cache=\"" +
                               entry(cache.port()) + "\",url=\"http://e/\"}"),
              1.6e9);
    expect_promtool_clean(path);
}

TEST(client_monitoring_test, every_metrics_file_written_passes_promtool) {
    const temp_dir dir;
    const std::string ok = reply("HTTP/1.1 200 OK", "Cache-Control: max-age=60\r\n");
    scripted_cache one({.reply = ok});
    scripted_cache two({.reply = ok});
    const int refusing = free_port();
    struct row {
        std::string name;
        std::vector<std::string> line;
    };
    const row rows[] = {
        {"single", args(one, {}, "http://e/")},
        {"series", args(one, {"-g", "3", "-I", "0.01"})},
        {"several caches",
         {"-g", "2", "-I", "0.01", "-h", entry(one.port()) + "," + entry(two.port()), "http://e/"}},
        {"failures", {"-g", "2", "-I", "0.01", "-c", "-h", entry(refusing), "http://e/"}},
        // A URL can hold quotes and backslashes; a byte that is no UTF-8 too.
        {"hostile url", args(one, {"-g", "2", "-I", "0.01"}, "http://e/\"a\\b\"?\xff")},
    };
    for (const row &c : rows) {
        const std::string path = dir.path() + "/" + std::to_string(&c - rows) + ".prom";
        std::vector<std::string> line = {"--metrics", path};
        line.insert(line.end(), c.line.begin(), c.line.end());
        run_client(line);
        ASSERT_EQ(access(path.c_str(), R_OK), 0) << c.name;
        expect_promtool_clean(path);
        if (c.name == "hostile url") {
            EXPECT_NE(file_content(path).find("url=\"http://e/\\\"a\\\\b\\\"?\xef\xbf\xbd\""),
                      std::string::npos)
                << file_content(path);
        }
    }
}

TEST(client_monitoring_test, a_metrics_file_that_cannot_be_written_stops_the_run_before_it) {
    scripted_cache cache({.reply = reply("HTTP/1.1 200 OK")});
    const temp_dir dir;
    const std::string path = dir.path() + "/missing/m.prom";
    const client_result r = run_client(args(cache, {"--metrics", path}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: cannot write metrics to " + path + ": " +
                         std::strerror(ENOENT) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cache.connections(), 0);
}

// A writing that fails once the run is under way is told once, and the
// run goes on with its status as it would be.
TEST(client_monitoring_test, a_metrics_file_that_cannot_be_written_in_the_run_is_told_once) {
    const std::string ok = reply("HTTP/1.1 200 OK");
    scripted_cache cache({.reply = ok, .hold_after = 5});
    const temp_dir dir;
    const std::string folder = dir.path() + "/gone";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/m.prom";
    client_process p = start_client(
        args(cache, {"-g", "3", "-I", "0.01", "--metrics", path, "--metrics-every", "0.001"}), {});
    // The file is written before the first exchange, which the cache holds.
    ASSERT_TRUE(wait_until([&] { return cache.holding(); }));
    ASSERT_EQ(access(path.c_str(), R_OK), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    cache.release();
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string told =
        "client: cannot write metrics to " + path + ": " + std::strerror(ENOENT) + "\n";
    const std::size_t at = r.err.find(told);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
    EXPECT_EQ(parse_ping_output(r.err).count, 3) << r.err;
}

TEST(client_monitoring_test, a_live_series_rewrites_its_metrics_while_it_runs) {
    scripted_cache cache({.reply = reply("HTTP/1.1 200 OK")});
    const temp_dir dir;
    const std::string path = dir.path() + "/live.prom";
    client_process process = start_client(
        args(cache, {"-g", "0", "-I", "0.02", "--metrics", path, "--metrics-every", "0.05"}), {});
    const std::string counted = "cache_probe_exchanges_total{cache=\"" + entry(cache.port()) +
                                "\",url=\"http://e/\",verdict=\"unknown\"}";
    // The file counts exchanges before the run ends, and keeps up with them.
    EXPECT_TRUE(wait_until([&] { return sample("\n" + file_content(path), counted) >= 5; }));
    kill(process.pid, SIGINT);
    const client_result r = finish_client(process);
    EXPECT_EQ(r.status, 0) << r.err;
    const ping_output out = parse_ping_output(r.err);
    ASSERT_TRUE(out.count.has_value());
    // At the end the file holds the summary's count.
    EXPECT_EQ(sample("\n" + file_content(path), counted), static_cast<double>(*out.count));
}

}  // namespace
