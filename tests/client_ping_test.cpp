// Ping mode: report lines, pacing, interrupts and the summary.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

const std::regex report_line(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(\d+)\]: (-?\d+)\.(\d{3}) secs, (-?\d+\.\d{6}) KB/s)");
const std::regex summary_line(
    R"((\d+) requests, round-trip \(secs\) min/avg/max = (\d+)\.(\d{3})/(\d+)\.(\d{3})/(\d+)\.(\d{3}))");

struct ping_output {
    std::vector<long> elapsed_ms;  // of each report line, in order
    std::vector<std::string> throughput;
    bool has_summary = false;
    long count = 0, min = 0, avg = 0, max = 0;
    std::vector<std::string> other_lines;
};

ping_output parse(const std::string &err) {
    ping_output out;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, report_line)) {
            EXPECT_EQ(std::stol(m[1]), static_cast<long>(out.elapsed_ms.size() + 1)) << line;
            out.elapsed_ms.push_back(std::stol(m[2]) * 1000 + std::stol(m[3]));
            out.throughput.push_back(m[4]);
        } else if (std::regex_match(line, m, summary_line)) {
            out.has_summary = true;
            out.count = std::stol(m[1]);
            out.min = std::stol(m[2]) * 1000 + std::stol(m[3]);
            out.avg = std::stol(m[4]) * 1000 + std::stol(m[5]);
            out.max = std::stol(m[6]) * 1000 + std::stol(m[7]);
        } else {
            out.other_lines.push_back(line);
        }
    }
    return out;
}

std::string throughput_text(long bytes, long elapsed) {
    char text[64];
    std::snprintf(text, sizeof text, "%f",
                  elapsed != 0 ? static_cast<double>(bytes) / elapsed : -1.0);
    return text;
}

// The summary agrees with the report lines: count, min, max, truncated average.
void check_summary(const ping_output &out) {
    ASSERT_TRUE(out.has_summary);
    ASSERT_FALSE(out.elapsed_ms.empty());
    long sum = 0, min = out.elapsed_ms[0], max = out.elapsed_ms[0];
    for (long e : out.elapsed_ms) {
        sum += e;
        min = std::min(min, e);
        max = std::max(max, e);
    }
    EXPECT_EQ(out.count, static_cast<long>(out.elapsed_ms.size()));
    EXPECT_EQ(out.min, min);
    EXPECT_EQ(out.max, max);
    EXPECT_EQ(out.avg, sum / static_cast<long>(out.elapsed_ms.size()));
}

std::vector<std::string> ping_args(const scripted_cache &cache, std::vector<std::string> options) {
    options.insert(options.end(), {"-p", std::to_string(cache.port()), "http://e/"});
    return options;
}

// Whether the process sleeps in a system call (state S in /proc/PID/stat).
bool sleeping(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(") ");
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

TEST(client_ping_test, single_exchange_reports_and_summarises) {
    scripted_cache cache({.reply = std::string(500, 'r')});
    const client_result r = run_client(ping_args(cache, {"-g", "1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // ping mode prints no reply
    const ping_output out = parse(r.err);
    EXPECT_TRUE(out.other_lines.empty()) << r.err;
    ASSERT_EQ(out.elapsed_ms.size(), 1u);
    EXPECT_EQ(out.throughput[0], throughput_text(500, out.elapsed_ms[0]));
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
    ASSERT_EQ(out.elapsed_ms.size(), 3u);
    EXPECT_GE(out.elapsed_ms[0], 250);
    EXPECT_GE(out.elapsed_ms[1], 20);
    EXPECT_GE(out.elapsed_ms[2], 31);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(out.throughput[i], throughput_text(5000, out.elapsed_ms[i]));
    check_summary(out);
    // Bounds from the fixture's own delays, whatever the printed times.
    const double delays[] = {250, 20, 31};
    // (The printed throughput is rounded to six decimals.)
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_LE(std::stod(out.throughput[i]), 5000 / delays[i] + 1e-6);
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
    ASSERT_EQ(out.elapsed_ms.size(), 2u) << r.err;
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(out.throughput[i], throughput_text(19, out.elapsed_ms[i]));
    check_summary(out);
    EXPECT_EQ(throughput_text(19, 0), "-1.000000");
}

TEST(client_ping_test, exchanges_start_one_interval_apart_with_no_wait_after_the_last) {
    scripted_cache cache({.reply = "x"});
    const long started = now_ms();
    const client_result r = run_client(ping_args(cache, {"-g", "3", "-I", "1"}));
    const long took = now_ms() - started;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.err).elapsed_ms.size(), 3u);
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
    EXPECT_EQ(parse(r.err).elapsed_ms.size(), 2u);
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
    EXPECT_EQ(parse(r.err).elapsed_ms.size(), 3u);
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
    EXPECT_EQ(parse(r.err).elapsed_ms.size(), 1u) << r.err;
}

TEST(client_ping_test, long_interval_outlasts_the_transfer_limit) {
    // The alarm of the last read must not stay armed into the wait: this
    // client's limit is two seconds (its alarm three), the interval four.
    scripted_cache cache({.reply = "x"});
    const client_result r = run_client(ping_args(cache, {"-T", "2", "-g", "2", "-I", "4"}));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse(r.err).elapsed_ms.size(), 2u);
}

TEST(client_ping_test, interrupt_during_the_wait_runs_one_more_exchange_unreported) {
    scripted_cache cache({.reply = "x"});
    client_process p = start_client(ping_args(cache, {"-g", "0", "-I", "2"}));
    wait_until([&] { return cache.finished() >= 1; });
    // The first report is out: the client is past the exchange, in its pause
    // (or about to be), not in the first reply's last read.
    std::string reported;
    for (const long end = now_ms() + 20000;
         reported.find('\n') == std::string::npos && now_ms() < end;)
        reported += read_some(p.err_fd, 1, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(p.pid, SIGINT);
    client_result r = finish_client(p);
    r.err = reported + r.err;
    EXPECT_EQ(r.status, 0);
    wait_until([&] { return cache.connections() >= 2; });
    EXPECT_EQ(cache.connections(), 2);
    const ping_output out = parse(r.err);
    EXPECT_EQ(out.elapsed_ms.size(), 1u);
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
    EXPECT_EQ(out.elapsed_ms.size(), 1u);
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
               sleeping(p.pid);
    });
    const long signalled = now_ms();
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    EXPECT_LT(now_ms() - signalled, 10000);
    EXPECT_EQ(r.status, 0);
    const ping_output out = parse(r.err);
    EXPECT_EQ(out.elapsed_ms.size(), 1u);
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
    EXPECT_EQ(out.elapsed_ms.size(), 3u);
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

}  // namespace
