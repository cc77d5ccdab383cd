// Ping mode's measurements: the phases and head facts of -D, the JSON Lines
// of -J, failed exchanges under -c and sub-second intervals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ping_output.h"
#include "ports.h"
#include "rfc3339.h"
#include "run_client.h"
#include "scripted_cache.h"

namespace {

using nlohmann::ordered_json;

// ---- stderr (read by tests/support/ping_output) ------------------------------

// The report line's seconds are today's whole milliseconds of the same span
// the total measures, truncated on either side of it.
void expect_elapsed_matches_total(const ping_report &r) {
    EXPECT_LT(std::labs(r.elapsed_ms * 1000 - r.total_us), 1000)
        << r.seq << ": " << r.elapsed_ms << " ms against " << r.total_us << " us";
}

// ---- statistics recomputed from the totals ----------------------------------

// min avg max mdev p50 p90 p99 of `totals_us`: population standard
// deviation, percentiles by nearest rank (the ceil(p/100*N)-th smallest).
void expect_statistics(const std::array<long, 7> &printed, std::vector<long> totals_us) {
    // A failed ASSERT returns from this helper only; the calling test goes on. It also keeps
    // front(), back() and the divisions below from meeting an empty list.
    ASSERT_FALSE(totals_us.empty());
    // The vector is a copy, so the caller's totals keep the order of the exchanges.
    std::sort(totals_us.begin(), totals_us.end());
    const double n = static_cast<double>(totals_us.size());
    double sum = 0;
    for (const long v : totals_us) sum += static_cast<double>(v);
    const double mean = sum / n;
    double squares = 0;
    for (const long v : totals_us) squares += (static_cast<double>(v) - mean) * (v - mean);
    const double mdev = std::sqrt(squares / n);
    const auto rank = [&](double p) {
        // With ten totals, p50 gives ceil(5) = 5, the fifth smallest at index 4; p90 gives index
        // 8; p99 gives ceil(9.9) = 10, the largest.
        const auto k = static_cast<std::size_t>(std::ceil(p / 100.0 * n));
        // The lower bound of 1 keeps the unsigned subtraction from wrapping if the rank came out
        // as 0.
        return totals_us[std::max<std::size_t>(k, 1) - 1];
    };
    // Minimum, maximum and percentiles are totals that really occurred, so they must match to the
    // microsecond; only the average and the deviation get a tolerance.
    EXPECT_EQ(printed[0], totals_us.front()) << "min";
    // Averages are printed to the nearest microsecond.
    EXPECT_LE(std::abs(static_cast<double>(printed[1]) - mean), 0.5 + 1e-6) << "avg " << mean;
    EXPECT_EQ(printed[2], totals_us.back()) << "max";
    // Half a microsecond is the most that rounding can add; the extra 1e-6 covers the
    // floating-point sums on both sides.
    EXPECT_LE(std::abs(static_cast<double>(printed[3]) - mdev), 0.5 + 1e-6) << "mdev " << mdev;
    EXPECT_EQ(printed[4], rank(50)) << "p50";
    EXPECT_EQ(printed[5], rank(90)) << "p90";
    EXPECT_EQ(printed[6], rank(99)) << "p99";
}

// ---- stdout: JSON Lines -------------------------------------------------------

struct json_lines {
    // The text of each line stays beside its parsed object, because parsing loses how a number was
    // written and the six decimals could no longer be checked. raw[i] belongs to objects[i].
    std::vector<std::string> raw;
    std::vector<ordered_json> objects;
};

// Splits stdout into lines that must each be a JSON value on their own. Output that does not end
// in a newline is reported, since getline would hide a cut last line.
json_lines parse_out(const std::string &out) {
    json_lines lines;
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_TRUE(ordered_json::accept(line)) << line;
        lines.raw.push_back(line);
        // With exceptions off, a malformed line becomes a discarded value rather than a throw, so
        // the two vectors stay the same length and the failure is the one reported above.
        lines.objects.push_back(ordered_json::parse(line, nullptr, false));
    }
    return lines;
}

// The keys in the order they were written. That works because ordered_json keeps insertion order;
// the plain json type would sort them.
std::vector<std::string> keys_of(const ordered_json &object) {
    std::vector<std::string> keys;
    for (const auto &item : object.items()) keys.push_back(item.key());
    return keys;
}

const std::vector<std::string> first_exchange_keys = {"type",    "seq",        "time",  "address",
                                                      "connect", "first_byte", "total", "bytes",
                                                      "status",  "cache",      "error"};
// Keys added later go at the end; the first keep their places.
const std::vector<std::string> added_exchange_keys = {
    "age", "lifetime", "lifetime_source", "ttl", "stale", "answered_by", "cache_ttl", "resolve"};
const std::vector<std::string> exchange_keys = [] {
    std::vector<std::string> keys = first_exchange_keys;
    keys.insert(keys.end(), added_exchange_keys.begin(), added_exchange_keys.end());
    return keys;
}();
const std::vector<std::string> summary_keys = {"type", "count", "ok",   "failed", "min",
                                               "avg",  "max",   "mdev", "p50",    "p90",
                                               "p99",  "late",  "url"};

// Rounds instead of truncating: a decimal such as 0.030001 has no exact double, and its product
// with 1e6 may land just under 30001. Values written with six decimals come back exact.
long seconds_us(const ordered_json &value) { return std::lround(value.get<double>() * 1e6); }

// Microseconds of a phase, -1 for null.
long phase_us(ordered_json &object, const char *key) {
    // The object is not const because operator[] adds a missing key with the value null. A missing
    // phase therefore reads as -1, like null, and the comparison of keys_of is what tells the two
    // apart.
    return object[key].is_null() ? -1 : seconds_us(object[key]);
}

// The shape every exchange object has: keys in order, types, seconds written
// with six decimals.
void expect_exchange_shape(ordered_json &e, const std::string &raw, long seq) {
    // Returns from this helper alone when the line is no object; indexing such a value by key
    // would throw.
    ASSERT_TRUE(e.is_object()) << raw;
    // Must come before the lookups below: those insert a missing key as null, and the comparison
    // would then no longer see what the client wrote.
    EXPECT_EQ(keys_of(e), exchange_keys) << raw;
    EXPECT_EQ(e["type"], "exchange");
    EXPECT_EQ(e["seq"], seq);
    EXPECT_TRUE(e["time"].is_string()) << raw;
    EXPECT_TRUE(e["address"].is_string() || e["address"].is_null()) << raw;
    EXPECT_TRUE(e["bytes"].is_number_integer()) << raw;
    EXPECT_TRUE(e["status"].is_number_integer() || e["status"].is_null()) << raw;
    EXPECT_TRUE(e["cache"].is_string() || e["cache"].is_null()) << raw;
    EXPECT_TRUE(e["error"].is_string() || e["error"].is_null()) << raw;
    for (const char *key : {"age", "lifetime", "ttl", "cache_ttl"})
        EXPECT_TRUE(e[key].is_number_integer() || e[key].is_null()) << key << " in " << raw;
    for (const char *key : {"lifetime_source", "answered_by"})
        EXPECT_TRUE(e[key].is_string() || e[key].is_null()) << key << " in " << raw;
    EXPECT_TRUE(e["stale"].is_boolean() || e["stale"].is_null()) << raw;
    // A failed exchange states no cache facts.
    if (!e["error"].is_null()) {
        for (const char *key :
             {"age", "lifetime", "lifetime_source", "ttl", "stale", "answered_by", "cache_ttl"})
            EXPECT_TRUE(e[key].is_null()) << key << " in " << raw;
    }
    for (const char *key : {"connect", "first_byte", "total"}) {
        // Searches the raw text for the key, then null or digits with exactly six decimals, then a
        // comma or brace. The closing character matters: without it 0.0300001 would pass as
        // 0.030000.
        const std::regex number(std::string("\"") + key + R"(":(null|\d+\.\d{6})[,}])");
        EXPECT_TRUE(std::regex_search(raw, number)) << key << " in " << raw;
    }
}

// The summary object over `totals_us`, the totals of the successful exchanges.
void expect_json_summary(ordered_json &s, const std::string &raw, long count, long ok,
                         const std::vector<long> &totals_us) {
    ASSERT_TRUE(s.is_object()) << raw;
    EXPECT_EQ(keys_of(s), summary_keys) << raw;
    EXPECT_EQ(s["type"], "summary");
    EXPECT_EQ(s["count"], count);
    EXPECT_EQ(s["ok"], ok);
    EXPECT_EQ(s["failed"], count - ok);
    EXPECT_EQ(s["url"], "http://e/") << raw;  // the URL as the command line gave it
    const char *names[] = {"min", "avg", "max", "mdev", "p50", "p90", "p99"};
    if (totals_us.empty()) {
        for (const char *name : names) EXPECT_TRUE(s[name].is_null()) << name << " in " << raw;
        return;
    }
    std::array<long, 7> printed{};
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const std::regex number(std::string("\"") + names[i] + R"(":\d+\.\d{6}[,}])");
        EXPECT_TRUE(std::regex_search(raw, number)) << names[i] << " in " << raw;
        printed[i] = s[names[i]].is_number() ? seconds_us(s[names[i]]) : -1;
    }
    expect_statistics(printed, totals_us);
}

// Uses the wall clock because its readings are compared with rfc3339_us of the client's time
// stamps; a steady clock has another starting point.
long long wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- running ------------------------------------------------------------------

std::vector<std::string> args_for(int port, std::vector<std::string> options) {
    // Works on its own copy of the options and puts the target behind them. A test that needs
    // another host must build the whole argument list itself.
    options.insert(options.end(), {"-h", "127.0.0.1", "-p", std::to_string(port), "http://e/"});
    return options;
}

// The reason comes from strerror, so the expected text follows the C library in use. The same text
// is expected on stderr and in the "error" member.
std::string refused_text(int port) {
    return "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
           std::strerror(ECONNREFUSED);
}

// 65 bytes in all, 60 of head and 5 of body. Byte counts and throughput in the tests cover the
// head as well.
const std::string x_cache_hit_reply =
    "HTTP/1.1 200 OK\r\nX-Cache: HIT from c1\r\nContent-Length: 5\r\n\r\nhello";

// ---- -D -------------------------------------------------------------------------

TEST(client_ping_details_test, detail_lines_and_round_trip_statistics) {
    const std::vector<int> delays = {30, 10, 50, 20, 40, 5, 60, 15, 25, 35};
    scripted_cache cache({.reply = x_cache_hit_reply, .delays_ms = delays});
    const client_result r = run_client(args_for(cache.port(), {"-D", "-g", "10", "-I", "0.001"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const ping_output err = parse_ping_output(r.err);
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    ASSERT_EQ(err.reports.size(), delays.size()) << r.err;
    std::vector<long> totals;
    long sum_ms = 0, min_ms = 0, max_ms = 0;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        const ping_report &line = err.reports[i];
        SCOPED_TRACE(err.lines[i]);
        EXPECT_EQ(line.seq, static_cast<long>(i + 1));
        ASSERT_TRUE(line.details);
        EXPECT_GE(line.first_us, delays[i] * 1000L);
        EXPECT_GE(line.total_us, delays[i] * 1000L);
        EXPECT_LE(line.connect_us, line.first_us);
        EXPECT_LE(line.first_us, line.total_us);
        EXPECT_EQ(line.http, "200");
        EXPECT_EQ(line.cache, "hit");
        EXPECT_EQ(line.throughput,
                  throughput_text(static_cast<long>(x_cache_hit_reply.size()), line.elapsed_ms));
        expect_elapsed_matches_total(line);
        totals.push_back(line.total_us);
        sum_ms += line.elapsed_ms;
        min_ms = i == 0 ? line.elapsed_ms : std::min(min_ms, line.elapsed_ms);
        max_ms = i == 0 ? line.elapsed_ms : std::max(max_ms, line.elapsed_ms);
    }
    // Today's summary line stays, then the round-trip line over the totals.
    ASSERT_TRUE(err.count.has_value()) << r.err;
    EXPECT_EQ(*err.count, 10);
    EXPECT_EQ(err.min, min_ms);
    EXPECT_EQ(err.max, max_ms);
    EXPECT_EQ(err.avg, sum_ms / 10);
    ASSERT_TRUE(err.statistics.has_value()) << r.err;
    expect_statistics(*err.statistics, totals);
    ASSERT_GE(err.lines.size(), 2u);
    EXPECT_EQ(err.kinds[err.kinds.size() - 2], ping_line::summary);
    EXPECT_EQ(err.kinds.back(), ping_line::statistics);
    EXPECT_FALSE(err.failed_of.has_value());
}

// What the reply's first bytes say, on the -D line and in the JSON object of
// the same exchange.
TEST(client_ping_details_test, reply_heads_give_status_and_cache_in_both_reports) {
    struct row {
        std::string name;
        std::string reply;
        long reset_after;  // -1: reply as usual
        std::string http, cache;
        ordered_json status, json_cache;
    };
    const std::string hostile =
        std::string("HTTP/1.1 200 \"\\\x01\x1b[31m\xff\xfe\xc0\x80\x00 OK\r\n", 31) +
        "X-Cache: \"\\\x7f\xed\xa0\x80 \"}\r\nCache-Status: \"unterminated\r\n\r\n\xff\xfe";
    const row rows[] = {
        {"x_cache", x_cache_hit_reply, -1, "200", "hit", 200, "hit"},
        {"cache_status", "HTTP/1.1 404 Not Found\r\nCache-Status: cache1; fwd=uri-miss\r\n\r\n", -1,
         "404", "miss", 404, "miss"},
        {"stale", "HTTP/1.1 200 OK\r\nCache-Status: cache1; fwd=stale; fwd-status=304\r\n\r\n", -1,
         "200", "stale", 200, "stale"},
        {"no_cache_header", "HTTP/1.0 304 Not Modified\r\n\r\n", -1, "304", "-", 304, nullptr},
        {"no_head", "just some bytes\r\n\r\n", -1, "-", "-", nullptr, nullptr},
        {"hostile_head", hostile, -1, "200", "-", 200, nullptr},
        {"no_bytes", "HTTP/1.1 200 OK\r\n\r\n", 0, "-", "-", nullptr, nullptr},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        scripted_cache cache({.reply = c.reply, .resets_after = {c.reset_after}});
        const client_result r = run_client(args_for(cache.port(), {"-D", "-J", "-g", "1"}));
        EXPECT_EQ(r.status, 0) << r.err;
        const ping_output err = parse_ping_output(r.err);
        ASSERT_EQ(err.reports.size(), 1u) << r.err;
        const ping_report &line = err.reports[0];
        ASSERT_TRUE(line.details) << r.err;
        EXPECT_EQ(line.http, c.http);
        EXPECT_EQ(line.cache, c.cache);
        json_lines out = parse_out(r.out);
        ASSERT_EQ(out.objects.size(), 2u) << r.out;
        ordered_json &e = out.objects[0];
        expect_exchange_shape(e, out.raw[0], 1);
        EXPECT_EQ(e["status"], c.status) << out.raw[0];
        EXPECT_EQ(e["cache"], c.json_cache) << out.raw[0];
        const long sent = c.reset_after >= 0 ? c.reset_after : static_cast<long>(c.reply.size());
        EXPECT_EQ(e["bytes"], sent);
        // Both reports measure the same exchange.
        EXPECT_EQ(phase_us(e, "total"), line.total_us);
        EXPECT_EQ(phase_us(e, "first_byte"), line.first_us);
        EXPECT_EQ(phase_us(e, "connect"), line.connect_us);
        if (sent == 0) {
            EXPECT_TRUE(e["first_byte"].is_null()) << out.raw[0];
            EXPECT_EQ(e["error"], std::string("read: ") + std::strerror(ECONNRESET));
        } else {
            EXPECT_TRUE(e["error"].is_null()) << out.raw[0];
        }
    }
}

// -D without -g: one request, its reply on stdout as ever, then its one -D
// line, measured as in ping mode; no summary follows.
TEST(client_ping_details_test, details_alone_time_one_request_after_its_reply) {
    struct row {
        const char *name;
        std::vector<std::string> extra;
        bool prints_body;
    };
    const row rows[] = {{"reply printed", {}, true}, {"silent", {"-s"}, false}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const int delay_ms = 40;
        scripted_cache cache({.reply = x_cache_hit_reply, .delay_ms = delay_ms});
        std::vector<std::string> options = c.extra;
        options.push_back("-D");
        const client_result r = run_client(args_for(cache.port(), options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cache.connections(), 1);
        EXPECT_EQ(r.out, c.prints_body ? x_cache_hit_reply : "");
        const ping_output err = parse_ping_output(r.err);
        ASSERT_EQ(err.lines.size(), 1u) << r.err;
        ASSERT_EQ(err.reports.size(), 1u) << r.err;
        const ping_report &line = err.reports[0];
        EXPECT_EQ(line.seq, 1);
        ASSERT_TRUE(line.details) << r.err;
        EXPECT_GE(line.first_us, delay_ms * 1000L);
        EXPECT_LE(line.connect_us, line.first_us);
        EXPECT_LE(line.first_us, line.total_us);
        EXPECT_EQ(line.http, "200");
        EXPECT_EQ(line.cache, "hit");
        EXPECT_EQ(line.throughput,
                  throughput_text(static_cast<long>(x_cache_hit_reply.size()), line.elapsed_ms));
        expect_elapsed_matches_total(line);
        EXPECT_FALSE(err.count.has_value()) << r.err;
    }
}

// -D alone and -E: the -D line first, then the explain lines, as in ping mode.
TEST(client_ping_details_test, details_alone_come_before_the_explain_lines) {
    scripted_cache cache({.reply = x_cache_hit_reply});
    const client_result r = run_client(args_for(cache.port(), {"-s", "-D", "-E"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const ping_output err = parse_ping_output(r.err);
    ASSERT_GE(err.lines.size(), 2u) << r.err;
    EXPECT_EQ(err.kinds[0], ping_line::report) << r.err;
    EXPECT_EQ(err.lines[1], "status: 200 OK") << r.err;
}

// ---- -J -------------------------------------------------------------------------

TEST(client_ping_details_test, json_lines_carry_every_field_in_order) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nCache-Status: edge; hit, cache1; fwd=uri-miss\r\n"
        "Content-Length: 300\r\n\r\n" +
        std::string(300, 'b');
    const std::vector<int> delays = {60, 20, 40};
    scripted_cache cache({.reply = reply, .delays_ms = delays});
    const long long before = wall_us();
    const client_result r = run_client(args_for(cache.port(), {"-J", "-g", "3", "-I", "0.001"}));
    const long long after = wall_us();
    EXPECT_EQ(r.status, 0) << r.err;

    // stderr keeps today's lines, without details.
    const ping_output err = parse_ping_output(r.err);
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    ASSERT_EQ(err.reports.size(), 3u) << r.err;
    EXPECT_EQ(err.count, 3);
    EXPECT_FALSE(err.statistics.has_value());

    json_lines out = parse_out(r.out);
    ASSERT_EQ(out.objects.size(), 4u) << r.out;
    std::vector<long> totals;
    long long previous_time = before;
    for (std::size_t i = 0; i < 3; ++i) {
        ordered_json &e = out.objects[i];
        SCOPED_TRACE(out.raw[i]);
        expect_exchange_shape(e, out.raw[i], static_cast<long>(i + 1));
        const long long time = rfc3339_us(e["time"].get<std::string>());
        EXPECT_GE(time, previous_time);
        EXPECT_LE(time, after);
        previous_time = time;
        EXPECT_EQ(e["address"], "127.0.0.1:" + std::to_string(cache.port()));
        const long connect = phase_us(e, "connect");
        const long first = phase_us(e, "first_byte");
        const long total = phase_us(e, "total");
        EXPECT_GE(connect, 0);
        EXPECT_LE(connect, first);
        EXPECT_LE(first, total);
        EXPECT_GE(first, delays[i] * 1000L);
        EXPECT_EQ(e["bytes"], static_cast<long>(reply.size()));
        EXPECT_EQ(e["status"], 200);
        EXPECT_EQ(e["cache"], "miss");  // the last member is the nearest cache
        EXPECT_TRUE(e["error"].is_null());
        EXPECT_LT(std::labs(err.reports[i].elapsed_ms * 1000 - total), 1000);
        totals.push_back(total);
    }
    expect_json_summary(out.objects[3], out.raw[3], 3, 3, totals);
}

TEST(client_ping_details_test, each_json_line_is_written_as_its_exchange_ends) {
    // The second exchange stalls for as long as the client waits (the
    // two-minute limit): the first line must be out while it does.
    scripted_cache cache({.reply = x_cache_hit_reply, .stalls_after = {-1, 0}});
    client_process p = start_client(args_for(cache.port(), {"-J", "-g", "2", "-I", "0.001"}));
    std::string seen;
    read_through(p.out_fd, seen, "\n");
    EXPECT_LE(cache.finished(), 1);  // the second exchange has not ended
    kill(p.pid, SIGKILL);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.signal, SIGKILL);
    json_lines out = parse_out(seen + r.out);
    ASSERT_EQ(out.objects.size(), 1u) << seen + r.out;
    expect_exchange_shape(out.objects[0], out.raw[0], 1);
    EXPECT_EQ(out.objects[0]["bytes"], static_cast<long>(x_cache_hit_reply.size()));
}

TEST(client_ping_details_test, json_alone_measures_one_exchange) {
    scripted_cache cache({.reply = x_cache_hit_reply});
    const client_result r = run_client(args_for(cache.port(), {"-J"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cache.connections(), 1);
    json_lines out = parse_out(r.out);  // and no reply body
    ASSERT_EQ(out.objects.size(), 2u) << r.out;
    expect_exchange_shape(out.objects[0], out.raw[0], 1);
    EXPECT_EQ(out.objects[0]["status"], 200);
    EXPECT_EQ(out.objects[0]["cache"], "hit");
    expect_json_summary(out.objects[1], out.raw[1], 1, 1, {phase_us(out.objects[0], "total")});
    const ping_output err = parse_ping_output(r.err);
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    EXPECT_EQ(err.reports.size(), 1u) << r.err;
    EXPECT_EQ(err.count, 1);
}

TEST(client_ping_details_test, reset_reply_without_continue_keeps_its_line_and_fails_in_json) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
    const long sent = 50;
    scripted_cache cache({.reply = reply, .resets_after = {sent}});
    const client_result r = run_client(args_for(cache.port(), {"-D", "-J", "-g", "1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const ping_output err = parse_ping_output(r.err);
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    ASSERT_EQ(err.reports.size(), 1u) << r.err;
    EXPECT_FALSE(err.reports[0].failed);
    EXPECT_EQ(err.reports[0].http, "200");
    EXPECT_EQ(err.reports[0].throughput, throughput_text(sent, err.reports[0].elapsed_ms));
    EXPECT_EQ(err.count, 1);
    EXPECT_TRUE(err.statistics.has_value());
    EXPECT_FALSE(err.failed_of.has_value());

    json_lines out = parse_out(r.out);
    ASSERT_EQ(out.objects.size(), 2u) << r.out;
    ordered_json &e = out.objects[0];
    expect_exchange_shape(e, out.raw[0], 1);
    EXPECT_EQ(e["error"], std::string("read: ") + std::strerror(ECONNRESET));
    EXPECT_EQ(e["bytes"], sent);
    EXPECT_EQ(e["status"], 200);
    EXPECT_EQ(phase_us(e, "total"), err.reports[0].total_us);
    expect_json_summary(out.objects[1], out.raw[1], 1, 0, {});
}

// ---- -G -------------------------------------------------------------------------

struct histogram_line {
    // The edges in microseconds: low_us belongs to the row, high_us already to the next one.
    long low_us, high_us, count;
    std::size_t bar;
    // Whether the row carries the mark of that percentile. One row may carry both, p50 before p99.
    bool p50, p99;
};

// The histogram rows among `lines`; false when another line is among them.
bool parse_histogram(const std::vector<std::string> &lines, std::vector<histogram_line> &rows) {
    static const std::regex row(
        R"(  +(\d+)\.(\d{3}) - +(\d+)\.(\d{3}) ms \|(#*) (\d+)( p50)?( p99)?)");
    for (const std::string &line : lines) {
        std::smatch m;
        // The rows matched so far stay in the vector, so it is of use only when the result is
        // true.
        if (!std::regex_match(line, m, row)) return false;
        rows.push_back({std::stol(m[1]) * 1000 + std::stol(m[2]),
                        std::stol(m[3]) * 1000 + std::stol(m[4]), std::stol(m[6]),
                        static_cast<std::size_t>(m[5].length()), m[7].matched, m[8].matched});
    }
    return true;
}

// The histogram after the summary against the -D report of the same series:
// each row counts the exchanges whose total lies within its edges, the edges
// are powers of one power of two, the bars are scaled to 40, and the marked
// rows hold the printed p50 and p99.
TEST(client_ping_details_test, the_histogram_agrees_with_the_statistics_line) {
    struct row {
        std::string name;
        std::vector<int> delays_ms;
        long slowest_ms;  // the fixture's largest delay: the p99 is at least that
    };
    std::vector<int> two_modes(12, 1);
    two_modes.insert(two_modes.end(), 8, 100);
    std::vector<int> outlier(20, 0);
    outlier[7] = 300;
    const row rows[] = {{"a second mode", two_modes, 100}, {"a single outlier", outlier, 300}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        scripted_cache cache({.reply = x_cache_hit_reply, .delays_ms = c.delays_ms});
        const client_result r = run_client(args_for(
            cache.port(), {"-D", "-G", "-g", std::to_string(c.delays_ms.size()), "-I", "0.001"}));
        EXPECT_EQ(r.status, 0) << r.err;
        const ping_output err = parse_ping_output(r.err);
        ASSERT_EQ(err.reports.size(), c.delays_ms.size()) << r.err;
        ASSERT_TRUE(err.statistics.has_value()) << r.err;
        // The histogram is the last thing printed, right after the statistics.
        std::vector<histogram_line> histogram;
        ASSERT_TRUE(parse_histogram(err.other_lines, histogram)) << r.err;
        ASSERT_FALSE(histogram.empty()) << r.err;
        EXPECT_LE(histogram.size(), 12u);
        ASSERT_GT(err.lines.size(), histogram.size());
        EXPECT_EQ(err.kinds[err.kinds.size() - histogram.size() - 1], ping_line::statistics);
        const long ratio = histogram[0].high_us / std::max(1L, histogram[0].low_us);
        long sum = 0, fullest = 0;
        std::size_t p50_row = histogram.size(), p99_row = histogram.size();
        for (std::size_t i = 0; i < histogram.size(); ++i) {
            const histogram_line &h = histogram[i];
            SCOPED_TRACE(err.other_lines[i]);
            EXPECT_EQ(h.low_us & (h.low_us - 1), 0) << "a power of two";
            EXPECT_EQ(h.high_us, h.low_us * ratio);
            if (i > 0) {
                EXPECT_EQ(h.low_us, histogram[i - 1].high_us);
            }
            long within = 0;
            for (const ping_report &line : err.reports)
                within += std::max(line.total_us, 1L) >= h.low_us && line.total_us < h.high_us;
            EXPECT_EQ(h.count, within);
            sum += h.count;
            fullest = std::max(fullest, h.count);
            if (h.p50) p50_row = i;
            if (h.p99) p99_row = i;
        }
        EXPECT_EQ(sum, static_cast<long>(c.delays_ms.size()));
        EXPECT_NE(histogram.front().count, 0);
        EXPECT_NE(histogram.back().count, 0);
        for (const histogram_line &h : histogram) {
            const std::size_t bar =
                h.count == 0 ? 0
                             : std::max<std::size_t>(1, (h.count * 80 + fullest) / (2 * fullest));
            EXPECT_EQ(h.bar, bar) << h.low_us;
        }
        const long p50 = (*err.statistics)[4], p99 = (*err.statistics)[6];
        ASSERT_LT(p50_row, histogram.size()) << r.err;
        ASSERT_LT(p99_row, histogram.size()) << r.err;
        EXPECT_LE(histogram[p50_row].low_us, p50);
        EXPECT_LT(p50, histogram[p50_row].high_us);
        EXPECT_LE(histogram[p99_row].low_us, p99);
        EXPECT_LT(p99, histogram[p99_row].high_us);
        // From the fixture: the slowest reply is the p99 of 20, above the
        // fast ones' row.
        EXPECT_GT(histogram[p99_row].high_us, c.slowest_ms * 1000);
        EXPECT_EQ(p99_row, histogram.size() - 1);
        EXPECT_LT(p50_row, p99_row);
    }
}

TEST(client_ping_details_test, the_histogram_needs_no_other_report_and_follows_the_summary) {
    scripted_cache cache({.reply = x_cache_hit_reply, .delays_ms = {5, 5, 5}});
    const client_result r = run_client(args_for(cache.port(), {"-G", "-g", "3", "-I", "0.001"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const ping_output err = parse_ping_output(r.err);
    ASSERT_EQ(err.reports.size(), 3u) << r.err;
    EXPECT_FALSE(err.reports[0].details);
    EXPECT_FALSE(err.statistics.has_value());
    std::vector<histogram_line> histogram;
    ASSERT_TRUE(parse_histogram(err.other_lines, histogram)) << r.err;
    long sum = 0;
    for (const histogram_line &h : histogram) sum += h.count;
    EXPECT_EQ(sum, 3);
    ASSERT_EQ(err.lines.size(), 4 + histogram.size());
    EXPECT_EQ(err.kinds[3], ping_line::summary);
    // Outside ping mode, -G changes nothing.
    const client_result plain = run_client(args_for(cache.port(), {}));
    const client_result with_g = run_client(args_for(cache.port(), {"-G"}));
    EXPECT_EQ(with_g.status, plain.status);
    EXPECT_EQ(with_g.out, plain.out);
    EXPECT_EQ(with_g.err, plain.err);
    EXPECT_EQ(with_g.out, x_cache_hit_reply);
}

// ---- -c -------------------------------------------------------------------------

TEST(client_ping_details_test, refused_exchanges_are_reported_and_the_series_goes_on) {
    // The cache stops listening during the first exchange and listens again
    // once the client has reported the third one: two are refused.
    scripted_cache cache({.reply = x_cache_hit_reply, .stop_listening_after = 1});
    client_process p =
        start_client(args_for(cache.port(), {"-c", "-D", "-J", "-g", "4", "-I", "1"}));
    std::string err_text;
    read_through(p.err_fd, err_text, "[3]: failed: ");
    EXPECT_TRUE(cache.listen_again());
    const client_result r = finish_client(p);
    err_text += r.err;
    EXPECT_EQ(r.status, 0) << err_text;
    EXPECT_EQ(cache.connections(), 2);

    const ping_output err = parse_ping_output(err_text);
    EXPECT_TRUE(err.other_lines.empty()) << err_text;
    ASSERT_EQ(err.reports.size(), 4u) << err_text;
    std::vector<long> totals;
    for (std::size_t i = 0; i < 4; ++i) {
        const ping_report &line = err.reports[i];
        EXPECT_EQ(line.seq, static_cast<long>(i + 1));
        const bool refused = i == 1 || i == 2;
        EXPECT_EQ(line.failed, refused) << err.lines[i];
        if (refused) {
            EXPECT_EQ(line.failure, refused_text(cache.port()));
        } else {
            totals.push_back(line.total_us);
        }
    }
    // The summaries cover the two that succeeded; then the failed count.
    EXPECT_EQ(err.count, 2);
    ASSERT_TRUE(err.statistics.has_value());
    expect_statistics(*err.statistics, totals);
    EXPECT_EQ(err.failed_of, std::make_pair(2L, 4L));
    EXPECT_EQ(err.lines.back(), "2 of 4 requests failed");

    json_lines out = parse_out(r.out);
    ASSERT_EQ(out.objects.size(), 5u) << r.out;
    for (std::size_t i = 0; i < 4; ++i) {
        ordered_json &e = out.objects[i];
        SCOPED_TRACE(out.raw[i]);
        expect_exchange_shape(e, out.raw[i], static_cast<long>(i + 1));
        if (i == 1 || i == 2) {
            EXPECT_EQ(e["error"], refused_text(cache.port()));
            for (const char *key : {"address", "connect", "first_byte", "status", "cache"})
                EXPECT_TRUE(e[key].is_null()) << key;
            EXPECT_GE(phase_us(e, "total"), 0);
            EXPECT_EQ(e["bytes"], 0);
        } else {
            EXPECT_TRUE(e["error"].is_null());
            EXPECT_EQ(e["address"], "127.0.0.1:" + std::to_string(cache.port()));
        }
    }
    expect_json_summary(out.objects[4], out.raw[4], 4, 2, totals);
}

TEST(client_ping_details_test, timed_out_and_reset_exchanges_are_reported_and_the_series_goes_on) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'b');
    // The second exchange stalls after 12 bytes, the third is reset after 20.
    scripted_cache cache({.reply = reply, .stalls_after = {-1, 12}, .resets_after = {-1, -1, 20}});
    const client_result r =
        run_client(args_for(cache.port(), {"-c", "-T", "1", "-J", "-g", "4", "-I", "0.2"}));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cache.connections(), 4);
    const std::string reset_text = std::string("read: ") + std::strerror(ECONNRESET);
    // The connection was made and 12 bytes came before the -T 1 limit.
    const std::string timed_out_text = "the reply stalled for 1 s";

    const ping_output err = parse_ping_output(r.err);
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    ASSERT_EQ(err.reports.size(), 4u) << r.err;
    EXPECT_FALSE(err.reports[0].failed);
    EXPECT_TRUE(err.reports[1].failed);
    EXPECT_EQ(err.reports[1].failure, timed_out_text);
    EXPECT_TRUE(err.reports[2].failed);
    EXPECT_EQ(err.reports[2].failure, reset_text);
    EXPECT_FALSE(err.reports[3].failed);
    EXPECT_EQ(err.count, 2);
    EXPECT_EQ(err.failed_of, std::make_pair(2L, 4L));

    json_lines out = parse_out(r.out);
    ASSERT_EQ(out.objects.size(), 5u) << r.out;
    for (std::size_t i = 0; i < 4; ++i)
        expect_exchange_shape(out.objects[i], out.raw[i], static_cast<long>(i + 1));
    EXPECT_TRUE(out.objects[0]["error"].is_null());
    EXPECT_TRUE(out.objects[3]["error"].is_null());
    ordered_json &stalled = out.objects[1];
    EXPECT_EQ(stalled["error"], timed_out_text);
    EXPECT_EQ(stalled["bytes"], 12);
    EXPECT_FALSE(stalled["first_byte"].is_null());
    EXPECT_GE(phase_us(stalled, "total"), 1'000'000);  // the limit is never cut short
    ordered_json &reset = out.objects[2];
    EXPECT_EQ(reset["error"], reset_text);
    EXPECT_EQ(reset["bytes"], 20);
    expect_json_summary(out.objects[4], out.raw[4], 4, 2,
                        {phase_us(out.objects[0], "total"), phase_us(out.objects[3], "total")});
}

TEST(client_ping_details_test, every_exchange_failing_ends_with_status_one) {
    const int port = free_port();
    const client_result r = run_client(args_for(port, {"-c", "-J", "-g", "3", "-I", "0.2"}));
    EXPECT_EQ(r.status, 1);
    const ping_output err = parse_ping_output(r.err);
    ASSERT_EQ(err.reports.size(), 3u) << r.err;
    for (const ping_report &line : err.reports) {
        EXPECT_TRUE(line.failed);
        EXPECT_EQ(line.failure, refused_text(port));
    }
    EXPECT_FALSE(err.count.has_value()) << r.err;  // no round-trip line without a success
    EXPECT_TRUE(err.other_lines.empty()) << r.err;
    EXPECT_EQ(err.lines.back(), "3 of 3 requests failed");
    json_lines out = parse_out(r.out);
    ASSERT_EQ(out.objects.size(), 4u) << r.out;
    for (std::size_t i = 0; i < 3; ++i) {
        expect_exchange_shape(out.objects[i], out.raw[i], static_cast<long>(i + 1));
        EXPECT_EQ(out.objects[i]["error"], refused_text(port));
    }
    expect_json_summary(out.objects[3], out.raw[3], 3, 0, {});
}

// No exchange gives a total: -D prints no statistics line (nor any summary
// line of times, nor -G a histogram), and an exchange that started no connection attempt has no
// times at all in JSON.
TEST(client_ping_details_test, with_every_exchange_failing_no_statistics_are_printed) {
    struct row {
        std::string name;
        std::vector<std::string> arguments;
        int status;
        std::string last_line;
        bool attempted;  // a connection attempt started: the total is known
    };
    const int port = free_port();
    const std::string refused = std::to_string(port);
    const row rows[] = {
        {"refused",
         {"-c", "-D", "-J", "-G", "-g", "3", "-I", "0.2", "-h", "127.0.0.1", "-p", refused,
          "http://e/"},
         1,
         "3 of 3 requests failed",
         true},
        {"no address of the bound family",
         {"-c", "-D", "-J", "-G", "-g", "2", "-I", "0.2", "-l", "127.0.0.1", "-h", "::1", "-p",
          refused, "http://e/"},
         1,
         "2 of 2 requests failed",
         false},
        {"unknown host",
         {"-D", "-J", "-G", "-g", "3", "-4", "-h", "::1", "-p", refused, "http://e/"},
         1,
         "client: ERROR: Cannot connect to ::1:" + refused + ": ::1 has no IPv4 address",
         false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const client_result r = run_client(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        const ping_output err = parse_ping_output(r.err);
        EXPECT_FALSE(err.statistics.has_value()) << r.err;
        EXPECT_FALSE(err.count.has_value()) << r.err;
        EXPECT_EQ(r.err.find("round-trip"), std::string::npos) << r.err;
        ASSERT_FALSE(err.lines.empty());
        EXPECT_EQ(err.lines.back(), c.last_line);
        json_lines out = parse_out(r.out);
        ASSERT_GE(out.objects.size(), 2u) << r.out;
        for (std::size_t i = 0; i + 1 < out.objects.size(); ++i) {
            ordered_json &e = out.objects[i];
            expect_exchange_shape(e, out.raw[i], static_cast<long>(i + 1));
            EXPECT_TRUE(e["error"].is_string()) << out.raw[i];
            EXPECT_TRUE(e["connect"].is_null()) << out.raw[i];
            EXPECT_TRUE(e["first_byte"].is_null()) << out.raw[i];
            EXPECT_EQ(e["total"].is_null(), !c.attempted) << out.raw[i];
        }
        const std::size_t count = out.objects.size() - 1;
        expect_json_summary(out.objects.back(), out.raw.back(), static_cast<long>(count), 0, {});
    }
}

TEST(client_ping_details_test, without_continue_a_refused_exchange_ends_the_run) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "-J" : "no -J");
        scripted_cache cache({.reply = x_cache_hit_reply, .stop_listening_after = 1});
        std::vector<std::string> options = {"-g", "3", "-I", "0.2"};
        if (json) options.push_back("-J");
        const client_result r = run_client(args_for(cache.port(), options));
        EXPECT_EQ(r.status, 1);
        const ping_output err = parse_ping_output(r.err);
        // The series is kept: its summary counts the refused exchange failed,
        // and the failure's message is still the last line.
        ASSERT_EQ(err.lines.size(), 4u) << r.err;
        ASSERT_EQ(err.reports.size(), 1u) << r.err;
        EXPECT_FALSE(err.reports[0].failed);
        EXPECT_EQ(err.count, 1) << r.err;
        EXPECT_EQ(err.lines[2], "1 of 2 requests failed");
        EXPECT_EQ(err.lines[3], "client: ERROR: " + refused_text(cache.port()));
        if (!json) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        // The refused exchange and a summary come out before the run ends.
        json_lines out = parse_out(r.out);
        ASSERT_EQ(out.objects.size(), 3u) << r.out;
        expect_exchange_shape(out.objects[0], out.raw[0], 1);
        expect_exchange_shape(out.objects[1], out.raw[1], 2);
        EXPECT_TRUE(out.objects[0]["error"].is_null());
        EXPECT_EQ(out.objects[1]["error"], refused_text(cache.port()));
        expect_json_summary(out.objects[2], out.raw[2], 2, 1, {phase_us(out.objects[0], "total")});
    }
}

TEST(client_ping_details_test, unknown_host_ends_the_run_even_with_continue) {
    // Only IPv4 asked for an IPv6 literal: no address, with no lookup abroad.
    scripted_cache cache({.reply = x_cache_hit_reply});
    const std::string port = std::to_string(cache.port());
    const client_result r =
        run_client({"-c", "-g", "3", "-4", "-h", "::1", "-p", port, "http://e/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "client: ERROR: Cannot connect to ::1:" + port + ": ::1 has no IPv4 address\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cache.connections(), 0);
}

// ---- -I -------------------------------------------------------------------------

TEST(client_ping_details_test, fractional_intervals_pace_the_starts) {
    struct row {
        std::string interval;
        int count;
        long at_least_ms, below_ms;  // bounds on the gap between starts
    };
    // A little under the interval for the clocks' rounding; well above it
    // for a loaded machine, yet below what a whole-second reading would give.
    const row rows[] = {{"0.2", 3, 160, 900}, {"1.5", 2, 1450, 1950}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.interval);
        scripted_cache cache({.reply = x_cache_hit_reply});
        const client_result r =
            run_client(args_for(cache.port(), {"-g", std::to_string(c.count), "-I", c.interval}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parse_ping_output(r.err).reports.size(), static_cast<std::size_t>(c.count));
        const std::vector<long> starts = cache.accept_times_ms();
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.count));
        for (std::size_t i = 1; i < starts.size(); ++i) {
            EXPECT_GE(starts[i] - starts[i - 1], c.at_least_ms);
            EXPECT_LT(starts[i] - starts[i - 1], c.below_ms);
        }
    }
}

}  // namespace
