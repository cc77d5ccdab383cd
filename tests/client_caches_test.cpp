// Several caches in one run (-h LIST): a request to each in turn, ping
// rounds over them with a report line and a summary per cache, and the exit
// status they come to.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "wait.h"

namespace {

using nlohmann::ordered_json;

// The form in which a list entry names a cache is also the one the reports print, so the same
// string serves for the arguments and for the expected output.
std::string entry(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string entry(const scripted_cache &cache) { return entry(cache.port()); }

// getline drops the line ends, and a newline at the very end adds no empty line, so the size is
// the number of lines printed.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line that is not JSON is reported with its text. Parsing then runs with exceptions off and
// yields a discarded value, so the test goes on to its other checks instead of stopping with a
// throw.
std::vector<ordered_json> objects_of(const std::string &out) {
    std::vector<ordered_json> objects;
    for (const std::string &line : lines_of(out)) {
        EXPECT_TRUE(ordered_json::accept(line)) << line;
        objects.push_back(ordered_json::parse(line, nullptr, false));
    }
    return objects;
}

// ordered_json keeps the keys in the order they were written, so comparing this list also checks
// their order; the plain json type would sort them.
std::vector<std::string> keys_of(const ordered_json &object) {
    std::vector<std::string> keys;
    for (const auto &item : object.items()) keys.push_back(item.key());
    return keys;
}

// The keys of every run's objects, with the target after address (exchanges)
// or after type (summaries).
const std::vector<std::string> exchange_keys = {
    "type",    "seq",        "time",        "address",   "target",
    "connect", "first_byte", "total",       "bytes",     "status",
    "cache",   "error",      "age",         "lifetime",  "lifetime_source",
    "ttl",     "stale",      "answered_by", "cache_ttl", "resolve"};
const std::vector<std::string> summary_keys = {"type", "target", "count", "ok",   "failed",
                                               "min",  "avg",    "max",   "mdev", "p50",
                                               "p90",  "p99",    "late",  "url"};

// The pattern for the local time that opens a report line, with the space after it. The digits are
// not compared, since the time is that of the run.
const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

// The message for a port nobody listens on, with the system's own wording of the error, used both
// for the fatal line and inside report lines.
std::string refusal(int port) {
    return "Cannot connect to " + entry(port) + ": " + std::strerror(ECONNREFUSED);
}

const std::string request_of_e = "GET http://e/x HTTP/1.0\r\nAccept: */*\r\n\r\n";

TEST(client_caches_test, a_request_goes_to_each_cache_in_turn) {
    const std::string replies[] = {"HTTP/1.0 200 OK\r\n\r\none\n", "HTTP/1.0 200 OK\r\n\r\ntwo\n",
                                   "HTTP/1.0 404 Not Found\r\n\r\nthree\n"};
    scripted_cache first({.reply = replies[0]});
    scripted_cache second({.reply = replies[1]});
    scripted_cache third({.reply = replies[2]});
    // An entry without its port takes -p's.
    const client_result r = run_client({"-h", entry(first) + ",localhost," + entry(third), "-p",
                                        std::to_string(second.port()), "http://e/x"});
    // The third cache answers 404 and the status is still 0: a reply with an error status is not a
    // failed request.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The replies come out whole, headers included, one straight after the other in the order of
    // the list.
    EXPECT_EQ(r.out, replies[0] + replies[1] + replies[2]);
    // The requests are compared as whole lists, so a second request to any of the three would fail
    // the test just as a missing one would.
    for (const scripted_cache *cache : {&first, &second, &third}) {
        cache->wait_idle();
        EXPECT_EQ(cache->received(), std::vector<std::string>{request_of_e});
    }
}

TEST(client_caches_test, the_first_failure_ends_a_run_of_single_requests) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nfirst\n";
    scripted_cache first({.reply = reply});
    scripted_cache never({.reply = reply});
    // Nothing listens on this port, so the second request is refused. The cache listed after it
    // must then see no connection, which tells a stopped run from one that carried on.
    const int refusing = free_port();
    const client_result r =
        run_client({"-h", entry(first) + "," + entry(refusing) + "," + entry(never), "http://e/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reply);
    EXPECT_EQ(r.err, "client: ERROR: " + refusal(refusing) + "\n");
    EXPECT_EQ(never.connections(), 0);
}

TEST(client_caches_test, ping_rounds_visit_each_cache_in_order_and_summarise_each) {
    // Delays apart by far more than loopback takes, so each line's time
    // tells which cache it came from.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nX-Cache: HIT from c\r\nContent-Length: 2\r\n\r\nok";
    scripted_cache fast({.reply = reply});
    scripted_cache slow({.reply = reply, .delay_ms = 120});
    const std::string names[] = {entry(fast), entry(slow)};
    const client_result r = run_client(
        {"-g", "3", "-I", "0.001", "-D", "-J", "-h", names[0] + "," + names[1], "http://e/x"});
    EXPECT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> lines = lines_of(r.err);
    // Three rounds over two caches make six report lines, followed by two summary lines for each
    // cache, ten in all.
    ASSERT_EQ(lines.size(), 6u + 2 * 2) << r.err;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string &name = names[i % 2];
        const std::regex form(stamp + "\\[" + std::to_string(i / 2 + 1) + "\\] " + name +
                              R"(: (\d+)\.(\d{3}) secs, .*; connect .*, HTTP 200, cache hit)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        // Joins the two captured parts into milliseconds: "0" and "121" give 121.
        const long elapsed = std::stol(m[1]) * 1000 + std::stol(m[2]);
        if (i % 2 == 1)
            EXPECT_GE(elapsed, 120) << lines[i];
        else
            EXPECT_LT(elapsed, 120) << lines[i];
    }
    // A summary and the statistics line per cache, in the listed order.
    for (std::size_t c = 0; c < 2; ++c) {
        const std::string &name = names[c];
        EXPECT_TRUE(std::regex_match(
            lines[6 + 2 * c],
            std::regex(name + R"(: 3 requests, round-trip \(secs\) min/avg/max = [\d./]+)")))
            << lines[6 + 2 * c];
        EXPECT_TRUE(std::regex_match(
            lines[7 + 2 * c],
            std::regex(name +
                       R"(: round-trip \(ms\) min/avg/max/mdev = [\d./]+, p50/p90/p99 = [\d./]+)")))
            << lines[7 + 2 * c];
    }
    // Captures the milliseconds of the slow cache's minimum, which is the first of the three
    // figures. They have to be at least its delay, so no time of the fast cache may have been
    // counted in.
    const std::regex slow_summary(
        names[1] + R"(: 3 requests, round-trip \(secs\) min/avg/max = 0\.(\d{3}).*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[8], m, slow_summary));
    EXPECT_GE(std::stol(m[1]), 120);

    std::vector<ordered_json> objects = objects_of(r.out);
    ASSERT_EQ(objects.size(), 6u + 2) << r.out;
    // The objects follow the same order as the report lines: six exchanges, alternating between
    // the caches, and then a summary for each.
    for (std::size_t i = 0; i < 6; ++i) {
        ordered_json &e = objects[i];
        EXPECT_EQ(keys_of(e), exchange_keys) << e;
        EXPECT_EQ(e["seq"], i / 2 + 1);
        EXPECT_EQ(e["target"], names[i % 2]);
        EXPECT_EQ(e["address"], names[i % 2]);
        EXPECT_EQ(e["cache"], "hit");
        EXPECT_GE(e["total"].get<double>(), i % 2 == 1 ? 0.120 : 0.0) << e;
    }
    for (std::size_t c = 0; c < 2; ++c) {
        ordered_json &s = objects[6 + c];
        EXPECT_EQ(keys_of(s), summary_keys) << s;
        EXPECT_EQ(s["target"], names[c]);
        EXPECT_EQ(s["count"], 3);
        EXPECT_EQ(s["ok"], 3);
    }
    // The slowest reply of the fast cache must still be under the other's delay and the quickest
    // of the slow one above it, so the two series are kept apart.
    EXPECT_GE(objects[7]["min"].get<double>(), 0.120);
    EXPECT_LT(objects[6]["max"].get<double>(), 0.120);
}

TEST(client_caches_test, rounds_start_an_interval_apart) {
    struct row {
        int delay_first, delay_second;         // ms each cache takes to answer
        long between_at_least, between_below;  // from the first cache's start to the second's
        long rounds_at_least, rounds_below;    // from one round's start to the next
    };
    // An interval of 0.6 s. Bounds a little under the times for the clocks'
    // rounding and well above them for a loaded machine, yet below what a
    // pause after each exchange would give (the second cache 0.6 s after the
    // first) or a round timed from its last exchange (1.1 s between rounds
    // when the first takes 0.5 s).
    const row rows[] = {{100, 100, 95, 550, 560, 1150}, {500, 0, 495, 1000, 560, 1000}};
    // The interval runs from the start of one round to the start of the next. In the second row
    // the first cache takes 500 ms, so about 100 ms of pause remain; in the first row the two
    // replies take 200 ms and leave about 400.
    for (const row &c : rows) {
        SCOPED_TRACE(c.delay_first);
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
        scripted_cache first({.reply = reply, .delay_ms = c.delay_first});
        scripted_cache second({.reply = reply, .delay_ms = c.delay_second});
        const client_result r = run_client(
            {"-g", "3", "-I", "0.6", "-h", entry(first) + "," + entry(second), "http://e/x"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The times are those at which the caches accepted the connections, so the spacing is
        // checked from outside, without relying on the client's own figures.
        const std::vector<long> starts_first = first.accept_times_ms();
        const std::vector<long> starts_second = second.accept_times_ms();
        ASSERT_EQ(starts_first.size(), 3u);
        ASSERT_EQ(starts_second.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_GE(starts_second[i] - starts_first[i], c.between_at_least) << i;
            EXPECT_LT(starts_second[i] - starts_first[i], c.between_below) << i;
            // The first round has none before it to be measured against.
            if (i > 0) {
                EXPECT_GE(starts_first[i] - starts_first[i - 1], c.rounds_at_least) << i;
                EXPECT_LT(starts_first[i] - starts_first[i - 1], c.rounds_below) << i;
            }
        }
    }
}

TEST(client_caches_test, with_continue_a_cache_without_a_success_makes_the_status_one) {
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'b');
    scripted_cache good({.reply = reply});
    // Reset once, then answering: it had a success.
    scripted_cache once({.reply = reply, .resets_after = {5}});
    const int refusing = free_port();
    struct row {
        std::vector<std::string> caches;
        std::string failing;  // the cache that fails in the first round
        std::string failure;
        std::string tally;  // its last summary line
        int status;
    };
    // With -c a failure does not end the series, and the status depends on whether every cache had
    // at least one success. One that failed 2 of 2 gives 1; one that failed 1 of 2 gives 0.
    const row rows[] = {
        // A cache that never answers makes it 1, first in the list or last.
        {{entry(refusing), entry(good)},
         entry(refusing),
         refusal(refusing),
         entry(refusing) + ": 2 of 2 requests failed",
         1},
        {{entry(good), entry(refusing)},
         entry(refusing),
         refusal(refusing),
         entry(refusing) + ": 2 of 2 requests failed",
         1},
        {{entry(good), entry(once)},
         entry(once),
         std::string("read: ") + std::strerror(ECONNRESET),
         entry(once) + ": 1 of 2 requests failed",
         0},
    };
    for (const row &c : rows) {
        const client_result r = run_client(
            {"-c", "-g", "2", "-I", "0.001", "-h", c.caches[0] + "," + c.caches[1], "http://e/x"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        // Two rounds over two caches give four report lines, and at least one summary line must
        // follow; the indexing below relies on this.
        ASSERT_GE(lines.size(), 5u) << r.err;
        // The place of the failing cache in the list is also the index of its line in the first
        // round, so the good cache's line is at 1 - failing.
        const std::size_t failing = c.caches[0] == c.failing ? 0 : 1;
        EXPECT_TRUE(lines[failing].ends_with(" [1] " + c.failing + ": failed: " + c.failure))
            << r.err;
        EXPECT_TRUE(std::regex_match(lines[1 - failing],
                                     std::regex(stamp + "\\[1\\] " + entry(good) + ": .* KB/s")))
            << r.err;
        // Each cache's summary in the listed order: the failing one's tally
        // ends its lines.
        const auto at = [&](const std::string &text) {
            // Gives the index of the line, or the number of lines when there is none; the
            // assertions below use that to tell a missing line from one in the wrong place.
            return std::find(lines.begin(), lines.end(), text) - lines.begin();
        };
        const auto good_summary =
            std::find_if(lines.begin(), lines.end(),
                         [&](const std::string &line) {
                             return line.rfind(entry(good) + ": 2 requests, round-trip (secs) ",
                                               0) == 0;
                         }) -
            lines.begin();
        ASSERT_LT(good_summary, static_cast<long>(lines.size())) << r.err;
        ASSERT_LT(at(c.tally), static_cast<long>(lines.size())) << r.err;
        // Compares two truths: the failing cache's tally stands before the good cache's summary
        // exactly when the failing one is listed first.
        EXPECT_EQ(at(c.tally) < good_summary, failing == 0) << r.err;
    }
}

TEST(client_caches_test, an_interrupt_ends_the_series_with_every_summary) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    scripted_cache first({.reply = reply});
    // The second cache's second reply never comes: the interrupt lands there.
    scripted_cache second({.reply = reply, .stalls_after = {-1, 0}});
    client_process p = start_client(
        {"-g", "3", "-I", "0.001", "-J", "-h", entry(first) + "," + entry(second), "http://e/x"});
    // The second connection to this cache is the exchange that hangs. The wait also ends when the
    // client has exited, so a client that stops early leads to failed checks instead of an endless
    // wait.
    wait_until([&] { return second.connections() >= 2 || has_exited(p.pid); });
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    // An interrupt is a regular way to end a series, so the status is 0.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    // Three finished exchanges, the line "Interrupted." and one summary for each cache. The
    // exchange cut short has no line of its own.
    ASSERT_EQ(lines.size(), 6u) << r.err;
    EXPECT_NE(lines[0].find(" [1] " + entry(first) + ": "), std::string::npos) << r.err;
    EXPECT_NE(lines[1].find(" [1] " + entry(second) + ": "), std::string::npos) << r.err;
    EXPECT_NE(lines[2].find(" [2] " + entry(first) + ": "), std::string::npos) << r.err;
    EXPECT_EQ(lines[3], "Interrupted.");
    EXPECT_EQ(lines[4].rfind(entry(first) + ": 2 requests, round-trip (secs) ", 0), 0u) << r.err;
    // The second cache counts 1 request, not 2: the exchange that was interrupted is left out of
    // its figures.
    EXPECT_EQ(lines[5].rfind(entry(second) + ": 1 requests, round-trip (secs) ", 0), 0u) << r.err;
    std::vector<ordered_json> objects = objects_of(r.out);
    // Three exchange objects and two summaries; here too the interrupted exchange leaves nothing.
    ASSERT_EQ(objects.size(), 5u) << r.out;
    EXPECT_EQ(objects[3]["target"], entry(first));
    EXPECT_EQ(objects[3]["count"], 2);
    EXPECT_EQ(objects[4]["target"], entry(second));
    EXPECT_EQ(objects[4]["count"], 1);
    // No exchange after the interrupt.
    EXPECT_EQ(first.connections(), 2);
}

// With a single entry the lines carry no cache name after the sequence number and the objects have
// no target key, so output for one cache keeps its form.
TEST(client_caches_test, one_entry_keeps_todays_reports_and_may_give_its_port) {
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
    // The entry's port wins over -p.
    const client_result r =
        run_client({"-g", "1", "-J", "-p", "1", "-h", entry(cache), "http://e/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(stamp + R"(\[1\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s\n)"
                                  R"(1 requests, round-trip \(secs\) min/avg/max = [\d./]+\n)")))
        << r.err;
    std::vector<ordered_json> objects = objects_of(r.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_FALSE(objects[0].contains("target"));
    EXPECT_FALSE(objects[1].contains("target"));
    EXPECT_EQ(objects[0]["address"], entry(cache));
}

// The colons of ::1 belong to the address and must not be read as the start of a port. In the
// reports it gets brackets, which keep the address and the port apart.
TEST(client_caches_test, a_bare_ipv6_entry_takes_the_port_of_minus_p_and_brackets_in_reports) {
    scripted_cache v6({.reply = "HTTP/1.0 200 OK\r\n\r\nok", .ipv6 = true});
    scripted_cache v4({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
    const std::string port = std::to_string(v6.port());
    const client_result r =
        run_client({"-g", "1", "-p", port, "-h", "::1," + entry(v4), "http://e/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_NE(lines[0].find(" [1] [::1]:" + port + ": "), std::string::npos) << r.err;
    // Two report lines come first, so the summary of the cache listed first is at index 2.
    EXPECT_EQ(lines[2].rfind("[::1]:" + port + ": 1 requests", 0), 0u) << r.err;
    EXPECT_EQ(v6.connections(), 1);
}

TEST(client_caches_test, manager_pages_and_the_verbose_echo_are_per_cache) {
    scripted_cache first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
    scripted_cache second({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
    // The same machine is named once by address and once by name, so the two heads differ in the
    // host of their URL and show which entry each was built from.
    const std::string list = entry(first) + ",localhost:" + std::to_string(second.port());
    const std::string head_of_1 =
        "GET cache_object://127.0.0.1/info HTTP/1.0\r\nAccept: */*\r\n\r\n";
    const std::string head_of_2 =
        "GET cache_object://localhost/info HTTP/1.0\r\nAccept: */*\r\n\r\n";
    const client_result pages = run_client({"-v", "-h", list, "mgr:info"});
    EXPECT_EQ(pages.status, 0) << pages.err;
    // The echo goes to the error stream, once for each cache here because the heads differ. The
    // order is that of the list.
    EXPECT_EQ(pages.err, "headers: '" + head_of_1 + "'\nheaders: '" + head_of_2 + "'\n");
    first.wait_idle();
    second.wait_idle();
    EXPECT_EQ(first.received(), std::vector<std::string>{head_of_1});
    EXPECT_EQ(second.received(), std::vector<std::string>{head_of_2});
    // The same head for each cache is echoed once.
    const client_result same = run_client({"-v", "-h", list, "http://e/x"});
    EXPECT_EQ(same.err, "headers: '" + request_of_e + "'\n");
}

TEST(client_caches_test, bad_lists_and_purges_in_a_series_are_usage_errors) {
    std::string too_many = "c0";
    for (int i = 1; i <= 32; ++i) too_many += ",c" + std::to_string(i);
    const std::string long_host = "a," + std::string(300, 'h');
    struct row {
        std::vector<std::string> args;
        std::string line;  // what the usage text follows
    };
    const std::vector<row> cases = {
        {{"-h", "", "http://e/"}, "client: -h '': bad cache entry (empty)"},
        {{"-h", "a,,b", "http://e/"}, "client: -h a,,b: bad cache entry 2 (empty)"},
        {{"-h", "a,", "http://e/"}, "client: -h a,: bad cache entry 2 (empty)"},
        {{"-h", "cache1:0", "http://e/"}, "client: -h cache1:0: bad cache entry (port 0)"},
        {{"-h", "cache1:65536", "http://e/"},
         "client: -h cache1:65536: bad cache entry (port 65536)"},
        {{"-h", "cache1:http", "http://e/"}, "client: -h cache1:http: bad cache entry (port http)"},
        {{"-h", "[::1", "http://e/"}, "client: -h [::1: bad cache entry (no closing bracket)"},
        {{"-h", "[::1]x", "http://e/"},
         "client: -h [::1]x: bad cache entry (only :PORT may follow the bracket)"},
        {{"-h", too_many, "http://e/"}, "client: -h " + too_many + ": more than 32 caches"},
        {{"-h", long_host, "http://e/"},
         "client: -h " + long_host + ": bad cache entry 2 (a host of more than 255 characters)"},
        {{"-Z", "-g", "2", "http://e/"}, "client: -Z cannot be used with -g"},
        {{"-Z", "-P", "/dev/null", "http://e/"}, "client: -Z cannot be used with -P"},
    };
    for (const row &c : cases) {
        const client_result r = run_client(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.line + "\n" + usage_text()) << c.args[1];
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

namespace {

TEST(client_caches_test, explain_and_only_if_cached_work_per_cache) {
    scripted_cache stored(
        {.reply =
             "HTTP/1.1 200 OK\r\nCache-Status: a; hit\r\nAge: 5\r\nContent-Length: 2\r\n\r\nok"});
    // The answer of a cache that was told to reply from its store alone and has nothing there.
    scripted_cache absent({.reply = "HTTP/1.1 504 Not Cached\r\nContent-Length: 0\r\n\r\n"});
    const std::string a = entry(stored), b = entry(absent);
    const client_result r = run_client({"-E", "-O", "-s", "-h", a + "," + b, "http://e/x"});
    // The 504 of the second cache does not make the run fail; with -O it is an answer, explained
    // below as "not stored".
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Each reply's facts, each line after its cache's name.
    EXPECT_EQ(r.err, a + ": status: 200 OK\n" + a + ": cache: hit, answered by a\n" + a +
                         ": chain: Cache-Status: a; hit\n" + a + ": age: 5 s\n" + a + ": ttl: -\n" +
                         b + ": status: 504 Not Cached\n" + b +
                         ": cache: not stored (504 to only-if-cached)\n" + b + ": ttl: -\n");
    const std::string head =
        "GET http://e/x HTTP/1.0\r\nAccept: */*\r\nCache-Control: only-if-cached\r\n\r\n";
    // Both caches must have received the same head, with the only-if-cached line that -O adds.
    for (const scripted_cache *cache : {&stored, &absent}) {
        cache->wait_idle();
        EXPECT_EQ(cache->received(), std::vector<std::string>{head});
    }
    // In ping mode each report line is followed by its cache's facts.
    const client_result ping = run_client({"-E", "-g", "1", "-h", a + "," + b, "http://e/x"});
    const std::vector<std::string> lines = lines_of(ping.err);
    // In order: the first cache's report line and its 5 facts, the second's report line and its 3
    // facts, then two summaries, which makes 12. The second cache's report line is therefore at
    // index 6.
    ASSERT_EQ(lines.size(), 1u + 5 + 1 + 3 + 2) << ping.err;
    EXPECT_NE(lines[0].find(" [1] " + a + ": "), std::string::npos) << ping.err;
    EXPECT_EQ(lines[1], a + ": status: 200 OK");
    EXPECT_NE(lines[6].find(" [1] " + b + ": "), std::string::npos) << ping.err;
    EXPECT_EQ(lines[7], b + ": status: 504 Not Cached");
    EXPECT_EQ(lines[8], b + ": cache: unknown");  // without -O a 504 is told by its verdict
}

TEST(client_caches_test, each_cache_gets_its_histogram_and_its_late_rounds) {
    // Rounds of 300 ms at an interval of 0.1 s: each after the first starts late.
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    // Its 300 ms make a round last longer than the interval of 100 ms, so the second and the third
    // round cannot start on time.
    scripted_cache slow({.reply = reply, .delay_ms = 300});
    scripted_cache quick({.reply = reply});
    const std::string a = entry(slow), b = entry(quick);
    const client_result r =
        run_client({"-g", "3", "-I", "0.1", "-G", "-J", "-h", a + "," + b, "http://e/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_GT(lines.size(), 6u) << r.err;
    // After the six report lines, each cache's summary and histogram rows,
    // every line after its name; the slow cache's three totals in one row.
    const std::regex row(R"(( *\d+\.\d{3} - +\d+\.\d{3} ms \|#* (\d+)( p50)?( p99)?))");
    // Skips the report lines of three rounds over two caches. From here the index moves forward
    // through the summaries and must end exactly at the last line.
    std::size_t i = 6;
    for (const std::string &name : {a, b}) {
        ASSERT_LT(i, lines.size()) << r.err;
        EXPECT_EQ(lines[i++].rfind(name + ": 3 requests, round-trip (secs) ", 0), 0u) << r.err;
        long counted = 0;
        std::smatch m;
        // The match keeps iterators into the string it was made from, so the row's text needs a
        // variable that lives as long as the match; a temporary from substr would not do.
        std::string rest;
        while (i < lines.size() && lines[i].rfind(name + ": ", 0) == 0 &&
               std::regex_match(rest = lines[i].substr(name.size() + 2), m, row)) {
            // The second group is the number of replies in the row, since the first group encloses
            // the whole row. Empty rows add 0.
            counted += std::stol(m[2]);
            ++i;
        }
        // The rows of one cache together hold its three replies, however they are spread, so none
        // is lost or counted for the other cache.
        EXPECT_EQ(counted, 3) << name << "\n" << r.err;
    }
    // Nothing may be left over: every line after the reports was either a summary or a histogram
    // row.
    EXPECT_EQ(i, lines.size()) << r.err;
    const std::vector<ordered_json> objects = objects_of(r.out);
    ASSERT_EQ(objects.size(), 6u + 2) << r.out;
    EXPECT_EQ(objects[6]["target"], a);
    EXPECT_EQ(objects[6]["late"], 2);
    EXPECT_EQ(objects[7]["target"], b);
    // The quick cache has 2 late rounds as well, although it answers at once: lateness belongs to
    // the round, which the slow cache held up for both.
    EXPECT_EQ(objects[7]["late"], 2);
}

// -Q with several caches: each cache keeps its own connection across the
// rounds, however the exchanges with the others went in between.
TEST(client_caches_test, each_cache_keeps_its_own_connection) {
    const std::string replies[] = {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na",
                                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nbb"};
    scripted_cache first({.reply = replies[0], .requests_per_connection = 3});
    scripted_cache second({.reply = replies[1], .requests_per_connection = 3});
    const std::string names[] = {entry(first), entry(second)};
    const client_result r = run_client(
        {"-Q", "-g", "3", "-I", "0.01", "-J", "-h", names[0] + "," + names[1], "http://e/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<ordered_json> objects = objects_of(r.out);
    ASSERT_EQ(objects.size(), 6u + 2) << r.out;
    for (std::size_t i = 0; i < 6; ++i) {
        const ordered_json &e = objects[i];
        EXPECT_EQ(e["target"], names[i % 2]) << e;
        EXPECT_EQ(e["bytes"], static_cast<int>(replies[i % 2].size())) << e;
        // Each cache's first exchange opens its connection; the rest reuse it.
        EXPECT_EQ(e["reused"], i >= 2) << e;
        EXPECT_TRUE(e["error"].is_null()) << e;
    }
    first.wait_idle();
    second.wait_idle();
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(second.connections(), 1);
    const std::string head =
        "GET http://e/x HTTP/1.0\r\nAccept: */*\r\nProxy-Connection: keep-alive\r\n\r\n";
    const std::vector<std::string> three = {head + head + head};
    EXPECT_EQ(first.received(), three);
    EXPECT_EQ(second.received(), three);
}

// A cache's name in the reports has room for 5135 characters: a longer
// host is cut there, port and all.
TEST(client_caches_test, a_name_longer_than_its_room_is_cut) {
    const std::string host(6000, 'a');
    const client_result r = run_client({"-h", host, "-p", "5", "http://x/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "client: ERROR: Cannot connect to " + host.substr(0, 5135) + ": Host unknown.\n");
    // One that fits keeps its port.
    const std::string fits(5133, 'a');
    const client_result kept = run_client({"-h", fits, "-p", "5", "http://x/"});
    EXPECT_EQ(kept.err, "client: ERROR: Cannot connect to " + fits + ":5: Host unknown.\n");
}

// A name that does not resolve is one cache's fault: under -c its exchanges
// fail (a failure line each round, a summary of all failed) and the others
// go on; without -c it ends the run, after the summaries of what came before.
TEST(client_caches_test, an_unknown_name_under_continue_fails_only_its_cache) {
    const std::string unknown = "no-such-host.invalid:80";
    const std::string unknown_text = "Cannot connect to " + unknown + ": Host unknown.";
    struct row {
        bool unknown_first;
        bool go_on;  // -c
        bool json;
    };
    const row rows[] = {
        {false, true, false}, {true, true, false}, {true, true, true}, {false, false, false}};
    const int rounds = 3;
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.unknown_first ? "unknown first" : "unknown last") +
                     (c.go_on ? " -c" : "") + (c.json ? " -J" : ""));
        scripted_cache good({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
        const std::string list =
            c.unknown_first ? unknown + "," + entry(good) : entry(good) + "," + unknown;
        std::vector<std::string> options = {"-g", std::to_string(rounds), "-I", "0.001", "-h",
                                            list};
        if (c.go_on) options.push_back("-c");
        if (c.json) options.push_back("-J");
        options.push_back("http://e/x");
        const client_result r = run_client(options);
        // A cache whose exchanges all failed makes it 1, as does the end of the run.
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        good.wait_idle();
        // Without -c the round with the unknown name is the last one.
        const int held = c.go_on ? rounds : 1;
        EXPECT_EQ(good.connections(), held) << r.err;
        std::vector<std::string> unknown_lines, good_lines;
        for (const std::string &line : lines) {
            if (line.find("] " + unknown + ": ") != std::string::npos)
                unknown_lines.push_back(line);
            if (line.find("] " + entry(good) + ": ") != std::string::npos)
                good_lines.push_back(line);
        }
        EXPECT_EQ(good_lines.size(), static_cast<std::size_t>(held)) << r.err;
        if (c.go_on) {
            // A row that fails goes on to the next one.
            if (unknown_lines.size() != static_cast<std::size_t>(rounds)) {
                ADD_FAILURE() << r.err;
                continue;
            }
            for (int i = 0; i < rounds; ++i) {
                std::string wanted = " [" + std::to_string(i + 1) + "] ";
                wanted += unknown;
                wanted += ": failed: ";
                wanted += unknown_text;
                EXPECT_TRUE(unknown_lines[i].ends_with(wanted)) << unknown_lines[i];
            }
            const std::string all_failed = unknown + ": " + std::to_string(rounds) + " of " +
                                           std::to_string(rounds) + " requests failed";
            EXPECT_NE(std::find(lines.begin(), lines.end(), all_failed), lines.end()) << r.err;
            EXPECT_EQ(lines.back().rfind("client:", 0), std::string::npos) << r.err;
        } else {
            // The unknown name gets no line: its message ends the run.
            EXPECT_TRUE(unknown_lines.empty()) << r.err;
            EXPECT_EQ(lines.back(), "client: ERROR: " + unknown_text) << r.err;
        }
        const std::string good_summary =
            entry(good) + ": " + std::to_string(held) + " requests, round-trip (secs) ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.rfind(good_summary, 0) == 0;
        })) << r.err;
        if (!c.json) continue;
        std::vector<ordered_json> summaries;
        for (const ordered_json &object : objects_of(r.out))
            if (object["type"] == "summary") summaries.push_back(object);
        if (summaries.size() != 2) {
            ADD_FAILURE() << r.out;
            continue;
        }
        const ordered_json &of_unknown = summaries[c.unknown_first ? 0 : 1];
        const ordered_json &of_good = summaries[c.unknown_first ? 1 : 0];
        EXPECT_EQ(of_unknown["target"], unknown);
        EXPECT_EQ(of_unknown["count"], rounds);
        EXPECT_EQ(of_unknown["failed"], rounds);
        EXPECT_EQ(of_good["ok"], rounds);
    }
}

}  // namespace
