// Ping mode: report lines, pacing, interrupts and the summary.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "ping_output.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "wait.h"

namespace {

// The lines of `err`, whose report lines (plain ones: no -D, no -c here)
// are numbered in order.
ping_output parse(const std::string &err) {
    const ping_output out = parse_ping_output(err);
    for (std::size_t i = 0; i < out.reports.size(); ++i) {
        const ping_report &line = out.reports[i];
        EXPECT_EQ(line.seq, static_cast<long>(i + 1)) << err;
        EXPECT_FALSE(line.failed || line.details) << err;
    }
    return out;
}

// The summary agrees with the report lines: count, min, max, truncated average.
void check_summary(const ping_output &out) {
    ASSERT_TRUE(out.count.has_value());
    ASSERT_FALSE(out.reports.empty());
    long sum = 0, min = out.reports[0].elapsed_ms, max = out.reports[0].elapsed_ms;
    for (const ping_report &line : out.reports) {
        sum += line.elapsed_ms;
        min = std::min(min, line.elapsed_ms);
        max = std::max(max, line.elapsed_ms);
    }
    EXPECT_EQ(out.count, static_cast<long>(out.reports.size()));
    EXPECT_EQ(out.min, min);
    EXPECT_EQ(out.max, max);
    EXPECT_EQ(out.avg, sum / static_cast<long>(out.reports.size()));
}

std::vector<std::string> ping_args(const scripted_cache &cache, std::vector<std::string> options) {
    options.insert(options.end(), {"-p", std::to_string(cache.port()), "http://e/"});
    return options;
}

TEST(client_ping_test, single_exchange_reports_and_summarises) {
    scripted_cache cache({.reply = std::string(500, 'r')});
    const client_result r = run_client(ping_args(cache, {"-g", "1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // ping mode prints no reply
    const ping_output out = parse(r.err);
    EXPECT_TRUE(out.other_lines.empty()) << r.err;
    ASSERT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.reports[0].throughput, throughput_text(500, out.reports[0].elapsed_ms));
    check_summary(out);
    EXPECT_EQ(out.min, out.max);
    EXPECT_EQ(out.avg, out.max);
}

TEST(client_ping_test, times_and_throughput_follow_the_exchange) {
    // Delays of different lengths: the average of their times truncates.
    scripted_cache cache({.reply = std::string(5000, 'r'), .delays_ms = {250, 20, 31}});
    const client_result r = run_client(ping_args(cache, {"-g", "3"}));
    EXPECT_EQ(r.status, 0);
    const ping_output out = parse(r.err);
    EXPECT_TRUE(out.other_lines.empty()) << r.err;
    ASSERT_EQ(out.reports.size(), 3u);
    EXPECT_GE(out.reports[0].elapsed_ms, 250);
    EXPECT_GE(out.reports[1].elapsed_ms, 20);
    EXPECT_GE(out.reports[2].elapsed_ms, 31);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(out.reports[i].throughput, throughput_text(5000, out.reports[i].elapsed_ms));
    check_summary(out);
    // Bounds from the fixture's own delays, whatever the printed times.
    const double delays[] = {250, 20, 31};
    // (The printed throughput is rounded to six decimals.)
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_LE(std::stod(out.reports[i].throughput), 5000 / delays[i] + 1e-6);
    EXPECT_GE(out.min, 20);
    EXPECT_GE(out.max, 250);
    EXPECT_GE(out.avg, (250 + 20 + 31) / 3);
}

TEST(client_ping_test, fast_exchanges_report_consistent_throughput) {
    // A loopback exchange often takes less than a millisecond: such a time
    // shows as 0.000 secs with a throughput of -1.
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
    const client_result r = run_client(ping_args(cache, {"-g", "2"}));
    const ping_output out = parse(r.err);
    ASSERT_EQ(out.reports.size(), 2u) << r.err;
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(out.reports[i].throughput, throughput_text(19, out.reports[i].elapsed_ms));
    check_summary(out);
    // Under a stopped clock the time is no millisecond: the throughput shows -1.
    const client_result frozen = run_client(
        ping_args(cache, {"-g", "1"}), {.environment = with_faults({"FAULT_MONOTONIC_FROZEN=1"})});
    const ping_output still = parse(frozen.err);
    ASSERT_EQ(still.reports.size(), 1u) << frozen.err;
    EXPECT_EQ(still.reports[0].elapsed_ms, 0) << frozen.err;
    EXPECT_EQ(still.reports[0].throughput, "-1.000000") << frozen.err;
}

TEST(client_ping_test, exchanges_start_one_interval_apart_with_no_wait_after_the_last) {
    scripted_cache cache({.reply = "x"});
    const long started = now_ms();
    const client_result r = run_client(ping_args(cache, {"-g", "3", "-I", "1"}));
    const long took = now_ms() - started;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.err).reports.size(), 3u);
    const std::vector<long> starts = cache.accept_times_ms();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_GE(starts[1] - starts[0], 950);
    EXPECT_GE(starts[2] - starts[1], 950);
    // Two waits, not three.
    EXPECT_LT(took, 2900);
}

TEST(client_ping_test, no_wait_when_an_exchange_took_longer_than_the_interval) {
    scripted_cache cache({.reply = "x", .delays_ms = {1600, 0}});
    const client_result r = run_client(ping_args(cache, {"-g", "2", "-I", "1"}));
    EXPECT_EQ(parse(r.err).reports.size(), 2u);
    const std::vector<long> starts = cache.accept_times_ms();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_LT(starts[1] - starts[0], 2400);  // a wait would add a second
}

TEST(client_ping_test, pacing_counts_the_reply_time_within_the_interval) {
    // Each reply takes most of the interval: starts stay one interval apart,
    // not an interval plus the reply.
    scripted_cache cache({.reply = "x", .delays_ms = {1500, 1500, 1500}});
    const client_result r = run_client(ping_args(cache, {"-g", "3", "-I", "2"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.err).reports.size(), 3u);
    const std::vector<long> starts = cache.accept_times_ms();
    ASSERT_EQ(starts.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 1950);
        EXPECT_LT(starts[i] - starts[i - 1], 3200);  // interval plus reply: 3500
    }
}

TEST(client_ping_test, a_stall_after_an_exchange_longer_than_the_interval_ends_by_the_alarm) {
    // The first exchange outlasts the interval, so no wait comes between; the
    // second stalls and the two-second limit of -T 2 must still end it.
    scripted_cache cache({.reply = "x", .delays_ms = {1300, 0}, .stalls_after = {-1, 0}});
    const client_result r = run_client(ping_args(cache, {"-T", "2", "-g", "2", "-I", "1"}));
    EXPECT_EQ(r.signal, SIGALRM);
    EXPECT_EQ(cache.connections(), 2);
    EXPECT_EQ(parse(r.err).reports.size(), 1u) << r.err;
}

TEST(client_ping_test, long_interval_outlasts_the_transfer_limit) {
    // The alarm of the last read must not stay armed into the wait: this
    // client's limit is two seconds (its alarm three), the interval four.
    scripted_cache cache({.reply = "x"});
    const client_result r = run_client(ping_args(cache, {"-T", "2", "-g", "2", "-I", "4"}));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.err).reports.size(), 2u);
}

TEST(client_ping_test, interrupt_during_the_wait_runs_one_more_exchange_unreported) {
    scripted_cache cache({.reply = "x"});
    client_process p = start_client(ping_args(cache, {"-g", "0", "-I", "2"}));
    wait_until([&] { return cache.finished() >= 1; });
    // The first report is out: the client is past the exchange, in its pause
    // (or about to be), not in the first reply's last read.
    std::string reported;
    read_through(p.err_fd, reported, "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(p.pid, SIGINT);
    client_result r = finish_client(p);
    r.err = reported + r.err;
    EXPECT_EQ(r.status, 0);
    wait_until([&] { return cache.connections() >= 2; });
    EXPECT_EQ(cache.connections(), 2);
    const ping_output out = parse(r.err);
    EXPECT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.other_lines, std::vector<std::string>{"Interrupted."});
    check_summary(out);
}

TEST(client_ping_test, interrupt_during_a_reply_ends_it_unreported) {
    scripted_cache cache({.reply = "first piece, second piece",
                          .piece_size = 13,
                          .piece_delay_ms = 1500,
                          .delays_ms = {0, 0}});
    client_process p = start_client(ping_args(cache, {"-g", "0", "-I", "1"}));
    wait_until([&] { return cache.connections() >= 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0);
    const ping_output out = parse(r.err);
    EXPECT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.other_lines, std::vector<std::string>{"Interrupted."});
    EXPECT_EQ(out.count, 1);
    // The interrupted exchange was not waited out.
    EXPECT_EQ(cache.connections(), 2);
}

TEST(client_ping_test, interrupt_during_a_stalled_reply_ends_the_run_promptly) {
    // The second reply stops after a few bytes and would hold the client
    // until its 120-second limit.
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nbody", .stalls_after = {-1, 5}});
    client_process p = start_client(ping_args(cache, {"-g", "0", "-I", "1"}));
    // Once its request is in, the client's only wait is the read of the reply.
    wait_until([&] {
        const std::vector<std::string> requests = cache.received();
        return requests.size() == 2 && requests[1].find("\r\n\r\n") != std::string::npos &&
               in_sleep(p.pid);
    });
    const long signalled = now_ms();
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_LT(now_ms() - signalled, 10000);
    EXPECT_EQ(r.status, 0);
    const ping_output out = parse(r.err);
    EXPECT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.other_lines, std::vector<std::string>{"Interrupted."});
    EXPECT_EQ(cache.connections(), 2);
}

TEST(client_ping_test, interrupt_before_the_first_exchange_completes_prints_no_summary) {
    scripted_cache cache({.reply = "x", .delay_ms = 3000});
    client_process p = start_client(ping_args(cache, {"-g", "5"}));
    wait_until([&] { return cache.received().size() == 1 && !cache.received()[0].empty(); });
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Interrupted.\n");
}

TEST(client_ping_test, ignored_interrupt_stays_ignored) {
    scripted_cache cache({.reply = "x"});
    client_process p =
        start_client(ping_args(cache, {"-g", "3", "-I", "1"}), {.ignore_interrupt = true});
    wait_until([&] { return cache.finished() >= 1; });
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0);
    const ping_output out = parse(r.err);
    EXPECT_TRUE(out.other_lines.empty()) << r.err;
    EXPECT_EQ(out.reports.size(), 3u);
    check_summary(out);
}

TEST(client_ping_test, outside_ping_mode_an_interrupt_ends_the_process) {
    scripted_cache cache({.reply = "x", .delay_ms = 3000});
    client_process p = start_client({"-p", std::to_string(cache.port()), "u"});
    wait_until([&] { return cache.received().size() == 1 && !cache.received()[0].empty(); });
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, "");
}

// ---- How a series ends ---------------------------------------------------------

// What ends the run once the first exchange is over: the second one stalls
// past the limit, a termination request (SIGTERM) comes while it stalls, or
// the cache is gone and refuses it.
enum class ending_fault { stall, termination, refusal };

struct ending_row {
    const char *name;
    ending_fault fault;
    std::vector<std::string> options;  // with -g 3 -I 0.2 when `series`
    bool series;                       // a ping series, or a single request
    int status;                        // the exit status, or -1
    int signal;                        // the signal that ends the process, or 0
};

std::vector<nlohmann::json> json_objects(const std::string &out) {
    std::vector<nlohmann::json> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return objects;
}

bool has_histogram_row(const ping_output &out) {
    for (const std::string &line : out.other_lines)
        if (line.find(" ms |") != std::string::npos) return true;
    return false;
}

// Every ending of a series keeps the exchanges before it: its summary (with
// -D the statistics, with -G the histogram, with -J the JSON summary) comes
// after the lines the run printed and before the process ends, with the
// status or signal it always ended with. A single request ends as it did.
TEST(client_ping_test, every_ending_of_a_series_keeps_its_summary) {
    const std::vector<std::string> all = {"-D", "-J", "-G"};
    const ending_row rows[] = {
        {"stall", ending_fault::stall, {"-T", "1"}, true, -1, SIGALRM},
        {"stall -D -J -G", ending_fault::stall, {"-T", "1", "-D", "-J", "-G"}, true, -1, SIGALRM},
        {"termination", ending_fault::termination, {}, true, -1, SIGTERM},
        {"termination -D -J -G", ending_fault::termination, all, true, -1, SIGTERM},
        {"refusal", ending_fault::refusal, {}, true, 1, 0},
        {"refusal -D -J -G", ending_fault::refusal, all, true, 1, 0},
        {"single stall", ending_fault::stall, {"-T", "1"}, false, -1, SIGALRM},
        {"single termination", ending_fault::termination, {}, false, -1, SIGTERM},
    };
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nx";
    for (const ending_row &row : rows) {
        SCOPED_TRACE(row.name);
        // The exchange the fault cuts is the second of a series, the only one
        // of a single request.
        const long cut = row.series ? 1 : 0;
        cache_script fixture{.reply = reply};
        if (row.fault == ending_fault::refusal)
            fixture.stop_listening_after = 1;
        else
            fixture.stalls_after = row.series ? std::vector<long>{-1, 0} : std::vector<long>{0};
        scripted_cache cache(fixture);
        std::vector<std::string> options = row.options;
        if (row.series) options.insert(options.end(), {"-g", "3", "-I", "0.2"});
        client_process p = start_client(ping_args(cache, options));
        client_result r;
        if (row.fault == ending_fault::termination) {
            // Once the cut exchange's request is in, the client waits for its reply.
            wait_until([&] {
                const std::vector<std::string> requests = cache.received();
                return requests.size() == static_cast<std::size_t>(cut + 1) &&
                       requests.back().find("\r\n\r\n") != std::string::npos && in_sleep(p.pid);
            });
            const long signalled = now_ms();
            kill(p.pid, SIGTERM);
            r = finish_client(p);
            // Ended at once, not by the 120-second limit.
            EXPECT_LT(now_ms() - signalled, 10000);
        } else {
            r = finish_client(p);
        }
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.signal, row.signal) << r.err;
        if (!row.series) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
            continue;
        }
        const bool details = std::find(options.begin(), options.end(), "-D") != options.end();
        const bool json = std::find(options.begin(), options.end(), "-J") != options.end();
        const bool histogram = std::find(options.begin(), options.end(), "-G") != options.end();
        const ping_output out = parse_ping_output(r.err);
        // A row that fails goes on to the next one.
        if (out.reports.size() != 1) {
            ADD_FAILURE() << r.err;
            continue;
        }
        EXPECT_EQ(out.reports[0].seq, 1);
        EXPECT_FALSE(out.reports[0].failed);
        EXPECT_EQ(out.kinds.front(), ping_line::report) << r.err;
        EXPECT_EQ(out.count, 1) << r.err;
        EXPECT_EQ(out.statistics.has_value(), details) << r.err;
        EXPECT_EQ(has_histogram_row(out), histogram) << r.err;
        const std::string refused = "Cannot connect to localhost:" + std::to_string(cache.port()) +
                                    ": " + std::strerror(ECONNREFUSED);
        if (row.fault == ending_fault::refusal) {
            // The refused exchange counts failed; its message is still the last line.
            EXPECT_EQ(out.failed_of, std::make_pair(1L, 2L)) << r.err;
            EXPECT_EQ(out.lines.back(), "client: ERROR: " + refused);
        } else {
            // The cut exchange is not counted, and nothing follows the summary.
            EXPECT_FALSE(out.failed_of.has_value()) << r.err;
            EXPECT_NE(out.kinds.back(), ping_line::report) << r.err;
            EXPECT_EQ(out.lines.back().rfind("client:", 0), std::string::npos) << r.err;
        }
        if (!json) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const std::vector<nlohmann::json> objects = json_objects(r.out);
        const std::size_t exchanges = row.fault == ending_fault::refusal ? 2 : 1;
        if (objects.size() != exchanges + 1) {
            ADD_FAILURE() << r.out;
            continue;
        }
        for (std::size_t i = 0; i < exchanges; ++i) EXPECT_EQ(objects[i]["type"], "exchange");
        if (row.fault == ending_fault::refusal) {
            EXPECT_EQ(objects[1]["error"], refused);
        }
        const nlohmann::json &summary = objects.back();
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["count"], exchanges);
        EXPECT_EQ(summary["ok"], 1);
        EXPECT_EQ(summary["failed"], exchanges - 1);
    }
}

}  // namespace
