// Load mode against the scripted cache, serving its connections at once:
// the schedule as the cache sees it, latency counted from each request's
// due time through a stall, connections the cache ends made again,
// failures by kind, the hits and misses of the replies' verdicts, the
// draws of the objects, the status each second and the summary.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "json_lines.h"
#include "rfc3339.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "storing_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

using json = nlohmann::json;

const std::string small_hit = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 2\r\n\r\nok";

cache_script serving(std::string reply = small_hit) {
    cache_script script;
    script.concurrent = true;
    script.requests_per_connection = 1'000'000;
    script.reply = std::move(reply);
    return script;
}

client_result run_load(const scripted_cache &cache, std::vector<std::string> options,
                       const std::string &url = "http://origin.test/obj",
                       std::vector<std::string> environment = {}) {
    options.insert(options.begin(), {"-h", "127.0.0.1", "-p", std::to_string(cache.port())});
    options.push_back(url);
    return run_client(options, {.timeout_s = 60, .environment = std::move(environment)});
}

json summary_of(const client_result &r) {
    const std::vector<json> objects = json_lines(r.out);
    if (objects.empty() || objects.back()["type"] != "load_summary") return json::object();
    return objects.back();
}

// How many latencies of a summary's buckets of `key` lie at `at_least_ns` or above.
long long bucket_count_from(const json &summary, const std::string &key, long long at_least_ns) {
    long long count = 0;
    for (const json &pair : summary["buckets"][key])
        if (pair[0].get<long long>() >= at_least_ns) count += pair[1].get<long long>();
    return count;
}

long long bucket_total(const json &summary, const std::string &key) {
    return bucket_count_from(summary, key, 0);
}

TEST(client_load_test, requests_reach_the_cache_on_their_schedule) {
    scripted_cache cache(serving());
    const client_result r =
        run_load(cache, {"--rate", "100", "--requests", "50", "--connections", "2", "-J"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<request_seen> seen = cache.requests();
    ASSERT_EQ(seen.size(), 50u);
    // Request k is due k * 10 ms after the start. Measured from the
    // request nearest its slot (the start as the cache sees it), most
    // requests arrive within a few milliseconds of theirs, at the end of
    // the run as at its start: a schedule that went early, in bursts, or
    // slower or faster would put most of them far from their slots. (A
    // machine under load may delay a few.)
    std::vector<long long> offsets;
    for (std::size_t k = 0; k < seen.size(); ++k)
        offsets.push_back(seen[k].at_us - static_cast<long long>(k) * 10'000);
    const long long start = *std::min_element(offsets.begin(), offsets.end());
    for (long long &off : offsets) off -= start;
    const auto median = [](std::vector<long long> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    EXPECT_LT(median(offsets), 3'000) << "the median request is off its slot";
    EXPECT_LT(median({offsets.end() - 10, offsets.end()}), 5'000) << "the schedule drifted";
    const json s = summary_of(r);
    EXPECT_EQ(s["planned"], 50);
    EXPECT_EQ(s["sent"], 50);
    EXPECT_EQ(s["replies"], 50);
    EXPECT_EQ(s["rate_asked"], 100.0);
    // The span a full schedule takes is N / R.
    EXPECT_GE(s["span"].get<double>(), 0.5);
    EXPECT_EQ(s["latency"]["wait"]["count"], 50) << "a wait for each request sent";
}

long long clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The requests the cache saw before their due time: request k is due
// `period_ns` * k after the summary's start (a wall-clock time, set against
// the cache's monotonic one by `wall_less_mono`, read within 1 ms of it).
std::vector<std::size_t> arrived_early(const json &summary, const std::vector<request_seen> &seen,
                                       long long period_ns, long long wall_less_mono) {
    const long long start_mono = rfc3339_ns(summary["start"].get<std::string>()) - wall_less_mono;
    const long long slack_ns = 1'000'000;
    std::vector<std::size_t> early;
    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k].at_us * 1000 < start_mono + static_cast<long long>(k) * period_ns - slack_ns)
            early.push_back(k);
    return early;
}

TEST(client_load_test, the_summary_ends_with_when_the_schedule_began) {
    // 50 a second: request k is due k * 20 ms after the start the summary
    // gives, and reaches the cache after that, never before; the first
    // within a second of it. The cache's times are of the monotonic clock,
    // set against the wall clock here.
    scripted_cache cache(serving());
    const long long wall_before = clock_ns(CLOCK_REALTIME);
    const client_result r =
        run_load(cache, {"--rate", "50", "--requests", "20", "--connections", "2", "-J"});
    const long long wall_after = clock_ns(CLOCK_REALTIME);
    const long long wall_less_mono = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t last_line = r.out.rfind('\n', r.out.size() - 2);
    const std::string line = r.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
    ASSERT_TRUE(line.ends_with("Z\"}\n")) << "start is the last key: " << line;
    const json s = summary_of(r);
    ASSERT_TRUE(s["start"].is_string()) << line;
    const long long start = rfc3339_ns(s["start"].get<std::string>());
    ASSERT_GE(start, wall_before) << s["start"];
    ASSERT_LE(start, wall_after) << s["start"];
    const std::vector<request_seen> seen = cache.requests();
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(arrived_early(s, seen, 20'000'000, wall_less_mono), std::vector<std::size_t>{})
        << "requests that came before they were due";
    EXPECT_LT(seen[0].at_us * 1000 - (start - wall_less_mono), 1'000'000'000LL);
}

TEST(client_load_test, a_kernel_without_epoll_pwait2_runs_the_schedule_by_epoll_wait) {
    // Without the nanosecond wait (a kernel before 5.11) the loop waits in
    // milliseconds: the run ends with every reply (it spun for ever on the
    // call's failure), and no request goes before its due time.
    scripted_cache cache(serving());
    const client_result r =
        run_load(cache, {"--rate", "100", "--requests", "50", "--connections", "2", "-J"},
                 "http://origin.test/obj", with_faults({"FAULT_NO_EPOLL_PWAIT2=1"}));
    const long long wall_less_mono = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    EXPECT_EQ(s["replies"], 50) << r.out;
    const std::vector<request_seen> seen = cache.requests();
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(arrived_early(s, seen, 10'000'000, wall_less_mono), std::vector<std::size_t>{})
        << "requests that came before they were due";
}

TEST(client_load_test, a_stall_of_the_cache_shows_in_the_requests_due_during_it) {
    // 200 a second for 3 s; from the 201st request (1 s in) the cache
    // answers nothing for 0.5 s. The 100 requests due in the stall each
    // wait out the rest of it: about rate * stall / 2 = 50 of them wait
    // 0.25 s or more. Measured from the send, only the few on the 8
    // connections when it began would.
    const int rate = 200;
    const int stall_ms = 500;
    cache_script script = serving();
    script.stall_at_request = rate + 1;
    script.stall_ms = stall_ms;
    scripted_cache cache(script);
    const client_result r = run_load(
        cache, {"--rate", std::to_string(rate), "--duration", "3", "--connections", "8", "-J"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    ASSERT_EQ(s["replies"], 3 * rate) << r.out;
    const long long half = stall_ms * 1'000'000LL / 2;
    const long long expected = rate * stall_ms / 1000 / 2;
    const long long late = bucket_count_from(s, "hit", half);
    EXPECT_GE(late, expected * 8 / 10) << r.err;
    EXPECT_LE(late, expected * 13 / 10) << r.err;
    EXPECT_LE(bucket_count_from(s, "service", half), 8) << r.err;
    const double max = s["latency"]["all"]["max"].get<double>();
    EXPECT_GE(max, stall_ms * 0.9 / 1000);
    EXPECT_LT(max, stall_ms * 2.0 / 1000);
    EXPECT_GE(s["late"].get<int>(), static_cast<int>(expected)) << "sends slipped in the stall";
}

TEST(client_load_test, connections_the_cache_ends_are_made_again) {
    cache_script script = serving();
    script.requests_per_connection = 5;  // then it closes
    scripted_cache cache(script);
    const client_result r =
        run_load(cache, {"--rate", "200", "--requests", "40", "--connections", "2", "-J"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    EXPECT_EQ(s["replies"], 40);
    EXPECT_EQ(s["failed"], 0) << r.err;
    EXPECT_GE(cache.connections(), 8);
    EXPECT_GE(s["connections_replaced"].get<int>(), 6);
    for (const request_seen &seen : cache.requests()) EXPECT_LT(seen.connection, 10);
}

struct failure_case {
    std::string name;
    cache_script script;
    std::vector<std::string> options;
    std::string kind;  // the failures' kind
    int failed;
    int replies;
};

std::vector<failure_case> failure_cases() {
    std::vector<failure_case> cases;
    cache_script reset = serving();
    reset.resets_after = {-1, 10};  // the second connection's first reply: 10 bytes, then a reset
    cases.push_back({"a reset", reset, {"--connections", "2", "--requests", "20"}, "reset", 1, 19});
    cache_script closing = serving();
    closing.close_before_request = 3;  // each connection ends at its third request
    // A POST does not go again on a new connection (a GET would: below).
    cases.push_back({"a close before the reply",
                     closing,
                     {"--connections", "1", "--requests", "9", "-m", "POST"},
                     "closed",
                     3,
                     6});
    cache_script refusing = serving();
    refusing.requests_per_connection = 3;
    refusing.stop_listening_after = 1;  // then every connection is refused
    cases.push_back(
        {"refused", refusing, {"--connections", "1", "--requests", "6"}, "connect", 3, 3});
    cache_script stalling = serving();
    stalling.stalls_after = {-1, 0};  // the second connection never answers
    cases.push_back({"a stall past -T",
                     stalling,
                     {"--connections", "2", "--requests", "10", "-T", "1"},
                     "timeout",
                     1,
                     9});
    return cases;
}

TEST(client_load_test, failures_are_counted_by_kind_and_the_run_goes_on) {
    for (const failure_case &c : failure_cases()) {
        scripted_cache cache(c.script);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--rate", "50", "-J"});
        const client_result r = run_load(cache, options);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const json s = summary_of(r);
        EXPECT_EQ(s["failures"][c.kind], c.failed) << c.name << "\n" << r.err;
        EXPECT_EQ(s["failed"], c.failed) << c.name;
        EXPECT_EQ(s["replies"], c.replies) << c.name;
        EXPECT_NE(r.err.find("failed " + std::to_string(c.failed) + ": " + c.kind + " " +
                             std::to_string(c.failed)),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
    }
}

// A kept connection the cache ends under a request before any byte of its
// reply (as a cache ending an idle connection races a request going out):
// a request that means the same when repeated goes once more on a new
// connection; any other fails by the way it ended.
TEST(client_load_test, a_request_a_kept_connection_ended_under_goes_once_more) {
    struct row {
        std::string method;
        bool reset;
        int replies, failed;
        int connections;  // -1: not counted (the last failure's new one may not be in yet)
        std::string kind;
        int ends_at = 3;  // the request at which each connection ends
    };
    // Each connection answers two requests and ends at its third: 9 GETs
    // take 5 connections, each third going once more on the next; 9 POSTs
    // fail each third.
    for (const row &c : {row{"GET", false, 9, 0, 5, ""}, row{"GET", true, 9, 0, 5, ""},
                         row{"HEAD", false, 9, 0, 5, ""}, row{"POST", false, 6, 3, -1, "closed"},
                         row{"POST", true, 6, 3, -1, "reset"}, row{"DELETE", true, 9, 0, 5, ""},
                         // A new connection is no kept one: its first request fails.
                         row{"GET", false, 0, 9, -1, "closed", 1}}) {
        cache_script script = serving(
            c.method == "HEAD" ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" : small_hit);
        script.close_before_request = c.ends_at;
        script.reset_before_request = c.reset;
        scripted_cache cache(script);
        const client_result r = run_load(
            cache, {"--rate", "50", "--requests", "9", "--connections", "1", "-m", c.method, "-J"});
        const std::string name = c.method + (c.reset ? " reset" : " close");
        EXPECT_EQ(r.status, c.replies > 0 ? 0 : 1) << name << r.err;
        const json s = summary_of(r);
        EXPECT_EQ(s["replies"], c.replies) << name << r.err;
        EXPECT_EQ(s["failed"], c.failed) << name;
        if (!c.kind.empty()) {
            EXPECT_EQ(s["failures"][c.kind], c.failed) << name;
        }
        if (c.connections >= 0) {
            EXPECT_EQ(cache.connections(), c.connections) << name;
        }
    }
}

TEST(client_load_test, hits_and_misses_are_told_apart_by_the_replies_verdicts) {
    storing_cache store;
    constexpr int miss_delay_ms = 30;
    cache_script script = serving();
    script.answer = [&store](const std::string &head) { return store.answer(head, miss_delay_ms); };
    scripted_cache cache(script);
    const client_result r = run_load(cache,
                                     {"--rate", "0", "--requests", "300", "--objects", "30",
                                      "--zipf", "1", "--seed", "3", "--connections", "4", "-J"},
                                     "http://origin.test/obj/{n}");
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    ASSERT_EQ(store.hits + store.misses, 300);
    EXPECT_EQ(s["hits"], store.hits);
    EXPECT_EQ(s["misses"], store.misses);
    EXPECT_EQ(s["stale"], 0);
    EXPECT_EQ(s["unknown"], 0);
    EXPECT_NEAR(s["hit_share"].get<double>(), store.hits / 300.0, 0.0001);
    EXPECT_NEAR(s["origin_share"].get<double>(), store.misses / 300.0, 0.0001);
    EXPECT_GE(s["latency"]["miss"]["p50"].get<double>(), miss_delay_ms / 1000.0);
    EXPECT_LT(s["latency"]["hit"]["p50"].get<double>(), miss_delay_ms / 1000.0);
    EXPECT_EQ(bucket_total(s, "hit"), store.hits);
    EXPECT_EQ(bucket_total(s, "miss"), store.misses);
    EXPECT_NE(r.err.find("replies 300: hits " + std::to_string(store.hits)), std::string::npos)
        << r.err;
}

// How often each object was asked for, from the request lines the cache saw.
std::map<int, int> object_counts(const scripted_cache &cache) {
    std::map<int, int> counts;
    for (const request_seen &seen : cache.requests()) {
        const std::size_t at = seen.line.find("/obj/");
        counts[std::stoi(seen.line.substr(at + 5))] += 1;
    }
    return counts;
}

TEST(client_load_test, objects_are_drawn_by_their_law_and_a_seed_repeats_them) {
    const int objects = 10;
    const int requests = 4000;
    std::map<int, int> first;
    for (int run = 0; run < 2; ++run) {
        scripted_cache cache(serving());
        const client_result r =
            run_load(cache,
                     {"--rate", "0", "--requests", std::to_string(requests), "--objects",
                      std::to_string(objects), "--zipf", "1", "--seed", "42", "--connections", "4"},
                     "http://origin.test/obj/{n}");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<int, int> counts = object_counts(cache);
        if (run == 1) {
            EXPECT_EQ(counts, first) << "the same seed asks for the same objects";
            break;
        }
        first = counts;
        double norm = 0;
        for (int n = 1; n <= objects; ++n) norm += 1.0 / n;
        double chi_square = 0;
        for (int n = 1; n <= objects; ++n) {
            const double expected = requests / (n * norm);
            const double got = counts.count(n) != 0 ? counts.at(n) : 0;
            chi_square += (got - expected) * (got - expected) / expected;
        }
        EXPECT_LT(chi_square, 27.88) << "9 degrees of freedom, p = 0.001";
        EXPECT_EQ(counts.begin()->first, 1);
        EXPECT_LE(counts.rbegin()->first, objects);
    }
}

TEST(client_load_test, a_list_of_urls_is_drawn_from_by_line) {
    const temp_file list("http://a.test/obj/1\nhttp://b.test/obj/2\r\n\nhttp://c.test:81/obj/3\n");
    scripted_cache cache(serving());
    const client_result r = run_load(
        cache, {"--rate", "0", "--requests", "300", "--urls", list.path(), "--seed", "1", "-J"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<int, int> counts = object_counts(cache);
    ASSERT_EQ(counts.size(), 3u);
    for (const auto &[n, count] : counts) EXPECT_NEAR(count, 100, 35) << n;
    std::set<std::string> hosts;
    for (const std::string &bytes : cache.received()) {
        std::size_t at = 0;
        while ((at = bytes.find("\r\nHost: ", at)) != std::string::npos) {
            at += 8;
            hosts.insert(bytes.substr(at, bytes.find("\r\n", at) - at));
        }
    }
    EXPECT_EQ(hosts, (std::set<std::string>{"a.test", "b.test", "c.test:81"}));
    EXPECT_EQ(summary_of(r)["objects"], 3);
}

TEST(client_load_test, each_second_has_its_object_then_the_summary_adds_up) {
    storing_cache store;
    cache_script script = serving();
    script.answer = [&store](const std::string &head) { return store.answer(head, 0); };
    scripted_cache cache(script);
    const client_result r =
        run_load(cache, {"--rate", "100", "--duration", "2.5", "--objects", "50", "-J"},
                 "http://origin.test/obj/{n}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 3u) << r.out;
    for (int i = 0; i < 2; ++i) {
        const json &second = objects[static_cast<std::size_t>(i)];
        EXPECT_EQ(second["type"], "interval");
        EXPECT_NEAR(second["elapsed"].get<double>(), i + 1.0, 0.2);
        EXPECT_NEAR(second["requests"].get<int>(), 100, 20);
        EXPECT_NEAR(second["rate"].get<double>(), 100, 20);
        EXPECT_EQ(second["rate_asked"], 100.0);
        EXPECT_EQ(second["hits"].get<int>() + second["misses"].get<int>(), second["replies"]);
        EXPECT_TRUE(second["p50"].is_number());
        EXPECT_LE(second["p50"].get<double>(), second["p99"].get<double>());
    }
    const json &s = objects[2];
    EXPECT_EQ(s["type"], "load_summary");
    EXPECT_EQ(s["requests"], 250);
    EXPECT_EQ(s["replies"], 250);
    EXPECT_EQ(s["status"]["2xx"], 250);
    EXPECT_EQ(s["hits"], store.hits);
    EXPECT_EQ(s["misses"], store.misses);
    EXPECT_EQ(s["latency"]["all"]["count"], 250);
    EXPECT_EQ(bucket_total(s, "hit") + bucket_total(s, "miss"), 250);
    EXPECT_EQ(bucket_total(s, "wait"), 250);
    const json &all = s["latency"]["all"];
    EXPECT_LE(all["min"].get<double>(), all["p50"].get<double>());
    EXPECT_LE(all["p50"].get<double>(), all["p90"].get<double>());
    EXPECT_LE(all["p90"].get<double>(), all["p99"].get<double>());
    EXPECT_LE(all["p99"].get<double>(), all["p999"].get<double>());
    EXPECT_LE(all["p999"].get<double>(), all["max"].get<double>());
    // Not a terminal: no status lines.
    EXPECT_EQ(r.err.find("load 1 s"), std::string::npos) << r.err;
}

TEST(client_load_test, each_second_has_its_object_while_any_thread_runs) {
    // Two threads of one connection each: the first thread's (the run's
    // first connection, the cache's first) is answered at once, so its
    // share is done in a moment; the second's waits 250 ms a reply, so its
    // ten requests take 2.5 s at least.
    cache_script script = serving();
    script.delays_ms = {0, 250};
    scripted_cache cache(script);
    const client_result r = run_load(
        cache, {"--rate", "0", "--requests", "20", "--threads", "2", "--connections", "2", "-J"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> objects = json_lines(r.out);
    ASSERT_FALSE(objects.empty());
    const json &s = objects.back();
    ASSERT_EQ(s["type"], "load_summary") << r.out;
    EXPECT_EQ(s["threads"], 2);
    EXPECT_EQ(s["replies"], 20);
    const double elapsed = s["elapsed"].get<double>();
    ASSERT_GE(elapsed, 2.5);
    std::vector<double> seconds;
    long long replies = 0;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        ASSERT_EQ(objects[i]["type"], "interval") << objects[i];
        seconds.push_back(objects[i]["elapsed"].get<double>());
        replies += objects[i]["replies"].get<long long>();
    }
    // One object a second, with none missing, up to the last second of the run.
    ASSERT_GE(seconds.size(), 2u) << r.out;
    EXPECT_NEAR(seconds.front(), 1.0, 0.5);
    for (std::size_t i = 1; i < seconds.size(); ++i)
        EXPECT_NEAR(seconds[i] - seconds[i - 1], 1.0, 0.5) << r.out;
    EXPECT_GT(seconds.back(), elapsed - 1.0) << r.out;
    EXPECT_LE(replies, 20);
}

// Whether the summary's buckets of `shorter` lie at or below those of
// `key`: for every bound, no more of its times above it. So they do when
// each request's `shorter` time is at most its `key` time.
bool bounded_by(const json &summary, const std::string &shorter, const std::string &key) {
    for (const json &pair : summary["buckets"][shorter]) {
        const long long from = pair[0].get<long long>();
        if (bucket_count_from(summary, shorter, from) > bucket_count_from(summary, key, from))
            return false;
    }
    return true;
}

TEST(client_load_test, service_times_start_at_the_kernels_stamp_of_each_send) {
    // Each send() is held up before it reaches the kernel (as a send on
    // its way to the device is, for less long). With --send-stamps and the
    // kernel's stamps (of a request in one send, or in many) the hold
    // counts in each request's latency but not in its service; without
    // them (not asked, the kernel refuses, or never stamps) the clock read
    // before the send stands, and every service time has the hold in it.
    // Either way each service time starts at its own request's send, after
    // its due time: none is longer than its latency, as a stamp of an
    // earlier request would make it.
    struct stamp_case {
        std::string name;
        std::vector<std::string> faults;
        double hold_s;  // before each send
        bool asked;     // --send-stamps
        bool stamped;
    };
    const std::vector<stamp_case> cases = {
        {"stamped", {"FAULT_SEND_DELAY_MS=200"}, 0.2, true, true},
        {"stamped, in sends of 16 bytes",
         {"FAULT_SEND_DELAY_MS=50", "FAULT_SOCKET_WRITE_CAP=16"},
         0.05,
         true,
         true},
        {"no stamps from the kernel",
         {"FAULT_SEND_DELAY_MS=200", "FAULT_SEND_STAMPS=refused"},
         0.2,
         true,
         false},
        {"stamps that never come",
         {"FAULT_SEND_DELAY_MS=200", "FAULT_SEND_STAMPS=silent"},
         0.2,
         true,
         false},
        {"stamps not asked for", {"FAULT_SEND_DELAY_MS=200"}, 0.2, false, false},
    };
    for (const stamp_case &c : cases) {
        scripted_cache cache(serving());
        std::vector<std::string> options = {"--rate",        "0", "--requests", "4",
                                            "--connections", "1", "-J"};
        if (c.asked) options.emplace_back("--send-stamps");
        const client_result r =
            run_load(cache, options, "http://origin.test/obj", with_faults(c.faults));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const json s = summary_of(r);
        ASSERT_EQ(s["replies"], 4) << c.name << ": " << r.out;
        EXPECT_EQ(cache.requests().size(), 4u) << c.name;
        EXPECT_EQ(bucket_total(s, "service"), 4) << c.name;
        EXPECT_TRUE(bounded_by(s, "service", "hit")) << c.name << ": " << s["buckets"];
        const json &service = s["latency"]["service"];
        const json &all = s["latency"]["all"];
        if (c.stamped) {
            // Request by request service <= latency - hold: so for the
            // longest and for the mean (to the microsecond they are written in).
            EXPECT_LE(service["max"].get<double>(), all["max"].get<double>() - c.hold_s + 1e-6)
                << c.name << ": " << s["latency"];
            EXPECT_LE(service["mean"].get<double>(), all["mean"].get<double>() - c.hold_s + 1e-6)
                << c.name << ": " << s["latency"];
        } else {
            EXPECT_GE(service["min"].get<double>(), c.hold_s) << c.name << ": " << s["latency"];
        }
    }
}

TEST(client_load_test, a_terminal_gets_a_status_line_each_second) {
    int terminal = -1;
    int far_end = -1;
    ASSERT_EQ(openpty(&terminal, &far_end, nullptr, nullptr, nullptr), 0);
    scripted_cache cache(serving());
    client_process p = start_client({"-h", "127.0.0.1", "-p", std::to_string(cache.port()),
                                     "--rate", "50", "--duration", "2.2", "http://origin.test/"},
                                    {.stderr_fd = far_end});
    close(far_end);
    std::string seen;
    read_through(terminal, seen, "--- load of", 20000);
    const client_result r = finish_client(p);
    read_through(terminal, seen, "service", 2000);
    close(terminal);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(seen.find("load 1 s: "), std::string::npos) << seen;
    EXPECT_NE(seen.find("load 2 s: "), std::string::npos) << seen;
    EXPECT_NE(seen.find("/s of 50/s, hits 100.0 %, p50 "), std::string::npos) << seen;
}

TEST(client_load_test, a_stop_signal_ends_the_run_at_once_with_its_report) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        scripted_cache cache(serving());
        client_process p =
            start_client({"-h", "127.0.0.1", "-p", std::to_string(cache.port()), "--rate", "100",
                          "--duration", "60", "-J", "http://origin.test/"});
        ASSERT_TRUE(wait_until([&cache] { return cache.requests().size() >= 30; }));
        const long sent_at = now_ms();
        kill(p.pid, signal_number);
        const client_result r = finish_client(p);
        EXPECT_LT(now_ms() - sent_at, 3000) << "at once";
        EXPECT_EQ(r.status, 0) << r.err;
        const json s = summary_of(r);
        EXPECT_EQ(s["stopped"], true) << r.out;
        const auto asked = static_cast<long long>(cache.requests().size());
        EXPECT_EQ(s["replies"].get<long long>() + s["in_flight"].get<long long>(), asked);
        EXPECT_NE(r.err.find("stopped: "), std::string::npos) << r.err;
    }
}

TEST(client_load_test, every_request_carries_the_same_lines_after_its_host) {
    scripted_cache cache(serving());
    const std::string url = "http://origin.test:8080/obj";
    const client_result r = run_load(
        cache,
        {"--rate", "20", "--requests", "3", "--connections", "1", "-r", "-H", "X-A: 1\\n", "-v"},
        url);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "GET " + url +
                             " HTTP/1.1\r\nHost: origin.test:8080\r\nPragma: no-cache\r\n"
                             "Accept: */*\r\nX-A: 1\r\n\r\n";
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], head + head + head);
    EXPECT_EQ(r.err.find("headers: '" + head + "'\n"), 0u) << r.err;
}

// The cache's credentials go on every request, as a single request sends them.
TEST(client_load_test, proxy_credentials_go_on_every_request) {
    scripted_cache cache(serving());
    const client_result r = run_load(
        cache, {"--rate", "20", "--requests", "3", "--connections", "1", "--proxy-user", "u:p"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    const std::string bytes = cache.received()[0];
    std::size_t lines = 0;
    for (std::size_t at = 0;
         (at = bytes.find("\r\nProxy-Authorization: Basic dTpw\r\n", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 3u) << bytes;
}

TEST(client_load_test, histograms_of_hits_and_misses_follow_the_summary) {
    storing_cache store;
    cache_script script = serving();
    script.answer = [&store](const std::string &head) { return store.answer(head, 5); };
    scripted_cache cache(script);
    const client_result r =
        run_load(cache, {"--rate", "0", "--requests", "200", "--objects", "20", "-G"},
                 "http://origin.test/obj/{n}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t hits = r.err.find("\nhits:\n");
    const std::size_t misses = r.err.find("\nmisses:\n");
    ASSERT_NE(hits, std::string::npos) << r.err;
    ASSERT_NE(misses, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("service"), hits);
    // Each histogram's rows count its replies.
    const auto row_total = [&r](std::size_t from, std::size_t to) {
        long total = 0;
        std::istringstream lines(r.err.substr(from, to - from));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t bar = line.find('|');
            if (bar == std::string::npos) continue;
            std::istringstream rest(line.substr(line.find(' ', bar)));
            long count = 0;
            rest >> count;
            total += count;
        }
        return total;
    };
    EXPECT_EQ(row_total(hits, misses), store.hits);
    EXPECT_EQ(row_total(misses, r.err.size()), store.misses);
}

TEST(client_load_test, too_few_descriptors_is_told_before_the_run) {
    scripted_cache cache(serving());
    const std::string command = "ulimit -n 64; exec " + client_path() + " -h 127.0.0.1 -p " +
                                std::to_string(cache.port()) +
                                " --rate 10 --requests 5 --connections 100 http://origin.test/";
    const client_result r = run_client({"-c", command}, {.binary = "/bin/sh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("client: ERROR: --connections 100 needs "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("RLIMIT_NOFILE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ulimit -n"), std::string::npos) << r.err;
    EXPECT_EQ(cache.connections(), 0);
    // A soft limit below what the run needs is raised to it, when the hard one allows.
    const std::string soft = "ulimit -S -n 64; exec " + client_path() + " -h 127.0.0.1 -p " +
                             std::to_string(cache.port()) +
                             " --rate 100 --requests 5 --connections 100 http://origin.test/";
    const client_result raised = run_client({"-c", soft}, {.binary = "/bin/sh"});
    EXPECT_EQ(raised.status, 0) << raised.err;
    EXPECT_NE(raised.err.find("replies 5:"), std::string::npos) << raised.err;
}

TEST(client_load_test, a_cache_that_cannot_be_reached_ends_it_before_the_run) {
    const client_result r = run_client(
        {"-h", "127.0.0.1", "-p", "1", "--rate", "10", "--requests", "5", "http://origin.test/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to 127.0.0.1:1: Connection refused\n");
}

struct usage_case {
    std::vector<std::string> options;
    std::string url;
    std::string message;
    bool usage_follows = true;  // a parse error; what the run finds after is its line alone
};

TEST(client_load_test, bad_values_and_mixtures_are_usage_errors_naming_the_option) {
    const std::string obj = "http://origin.test/obj";
    const std::string marked = "http://origin.test/obj/{n}";
    const std::string rate_rule =
        "a number of requests a second, 0 or more, with up to 3 decimals (0: a closed loop)";
    const temp_file empty("\n  \n");
    const usage_case cases[] = {
        {{"--rate", "-1"}, obj, "client: --rate takes " + rate_rule + ", not \"-1\""},
        {{"--rate", "fast"}, obj, "client: --rate takes " + rate_rule + ", not \"fast\""},
        {{"--rate", "1.2345"}, obj, "client: --rate takes " + rate_rule + ", not \"1.2345\""},
        {{"--rate", "10", "--connections", "0"},
         obj,
         "client: --connections takes a whole number from 1 to 1000000, not \"0\""},
        {{"--rate", "10", "--threads", "9"},
         obj,
         "client: --threads takes a whole number from 1 to 8, not \"9\""},
        {{"--rate", "10", "--duration", "0"},
         obj,
         "client: --duration takes a number of seconds above 0, with up to 3 decimals, not "
         "\"0\""},
        {{"--rate", "10", "--requests", "-5"},
         obj,
         "client: --requests takes a whole number from 1 up, not \"-5\""},
        {{"--rate", "10", "--objects", "10", "--zipf", "-1"},
         marked,
         "client: --zipf takes a popularity exponent, 0 or more (0 is uniform), with up to 6 "
         "decimals, not \"-1\""},
        {{"--rate", "10"}, marked, "client: --objects gives the count of {n} in the URL"},
        {{"--rate", "10", "--objects", "5"}, obj, "client: --objects needs {n} in the URL"},
        {{"--rate", "10", "--zipf", "1"}, obj, "client: --zipf draws among --objects or --urls"},
        {{"--connections", "4"},
         obj,
         "client: --connections is for load mode, which --rate turns on"},
        {{"--send-stamps"}, obj, "client: --send-stamps is for load mode, which --rate turns on"},
        {{"--rate", "10", "--send-stamps=yes"}, obj, "client: --send-stamps takes no value"},
        {{"--rate", "10", "-g", "3"}, obj, "client: -g is ping mode; --rate is load mode"},
        {{"--rate", "10", "-h", "a,b"}, obj, "client: -h names one cache in load mode (--rate)"},
        {{"--rate", "10", "--urls", empty.path()},
         obj,
         "client: --urls " + empty.path() + " has no URL (one a line)",
         false},
        {{"--rate", "10"},
         "https://origin.test/",
         "client: load mode (--rate) needs an http:// URL with a host, not https://origin.test/",
         false},
    };
    for (const usage_case &c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.begin(), {"-p", "1"});
        options.push_back(c.url);
        const client_result r = run_client(options);
        EXPECT_EQ(r.status, 1) << c.message;
        // Its line, then the usage text, as every usage error has.
        EXPECT_EQ(r.err, c.message + "\n" + (c.usage_follows ? usage_text() : ""));
    }
}

}  // namespace
