// The explain view (-E) on standard error, the cache facts in -J, and the
// only-if-cached request (-O), against the scripted cache.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ping_output.h"
#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"

namespace {

// Runs the client against a scripted cache on the loopback address, or against a refused port, and
// compares what it leaves on standard output and standard error with text worked out from the
// reply's own headers. Command lines come from one helper that puts the options under test first
// and the host, port and URL after them. Tests needing exact text share one clock-free reply and
// its expected lines. Tests of dated replies read the wall clock before and after the run and
// accept any value that fits between the readings.
std::vector<std::string> args_for(int port, std::vector<std::string> options) {
    options.insert(options.end(), {"-h", "127.0.0.1", "-p", std::to_string(port), "http://e/"});
    return options;
}

// Whole seconds of the system clock, not a steady one, because the results are turned into Date
// and Expires headers, which the client has to weigh against real time.
long long wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `seconds` as an HTTP date.
std::string http_date(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // The format below ends in a literal GMT, so the fields must be in UTC; local time would shift
    // every date by the zone's offset.
    gmtime_r(&t, &utc);
    // A date with a four-digit year takes 29 characters, as in "Sat, 03 Feb 2001 04:05:06 GMT", so
    // 64 leaves ample room for it and the terminator.
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// Newlines are dropped and a final one adds no empty element: "a\nb\n" gives two lines, and empty
// text gives none. The line counts asserted below rely on this.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A reply whose facts do not depend on the clock.
const std::string body = "hello\n";
const std::string stored_reply =
    "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nAge: 3\r\n"
    "Cache-Status: shield; hit; ttl=40, edge; fwd=miss; ttl=9\r\nETag: \"e1\"\r\n"
    "Vary: Accept-Encoding\r\nContent-Length: 6\r\n\r\n" +
    body;
const std::string stored_lines =
    "status: 200 OK\n"
    "cache: miss at the edge, hit at shield\n"
    "chain: Cache-Status: shield; hit; ttl=40, edge; fwd=miss; ttl=9\n"
    "age: 3 s\n"
    "freshness: none (no-store)\n"
    "ttl: -\n"
    "cache ttl: 40 s\n"
    "validators: ETag \"e1\"\n"
    "vary: Accept-Encoding\n";

TEST(client_explain_test, explains_a_single_reply_on_stderr_and_leaves_stdout_alone) {
    for (const bool silent : {false, true}) {
        scripted_cache cache({.reply = stored_reply});
        std::vector<std::string> options = {"-E"};
        if (silent) options.push_back("-s");
        const client_result r = run_client(args_for(cache.port(), options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, silent ? "" : stored_reply);
        EXPECT_EQ(r.err, stored_lines) << "silent " << silent;
    }
}

TEST(client_explain_test, a_head_arriving_in_pieces_is_read_whole) {
    // A head of some 20 KB in pieces of 1000 bytes: its last lines come late.
    const std::string filler = "X-Filler: " + std::string(20000, 'f') + "\r\n";
    // The last entry of each list is the one that counts: HIT, from cache-b. These headers come
    // after the filler, so a client that examined only the first pieces would miss them.
    const std::string reply = "HTTP/1.1 200 OK\r\n" + filler +
                              "X-Cache: MISS, HIT\r\nX-Served-By: cache-a, cache-b\r\n"
                              "Last-Modified: Sat, 03 Feb 2001 04:05:06 GMT\r\n"
                              "Cache-Control: private\r\n\r\n" +
                              body;
    scripted_cache cache({.reply = reply, .piece_size = 1000, .piece_delay_ms = 1});
    const client_result r = run_client(args_for(cache.port(), {"-E"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a plain condition so that a mismatch does not print two texts of 20 KB.
    EXPECT_TRUE(r.out == reply);
    // With no Age header there is no age line at all, whereas a missing ttl is still shown, as a
    // dash.
    EXPECT_EQ(r.err,
              "status: 200 OK\n"
              "cache: hit, answered by cache-b\n"
              "chain: X-Cache: MISS, HIT\n"
              "freshness: none (private)\n"
              "ttl: -\n"
              "validators: Last-Modified Sat, 03 Feb 2001 04:05:06 GMT\n");
}

// The "ttl: N s, fresh|stale" line's N, or none.
std::optional<long long> ttl_of(const std::string &err) {
    // The match has to start at the beginning of a line, which keeps the "cache ttl:" line out. A
    // dash in place of the number does not match either and gives nullopt.
    static const std::regex line(R"((?:^|\n)ttl: (-?\d+) s, (fresh|stale)\n)");
    std::smatch m;
    if (!std::regex_search(err, m, line)) return std::nullopt;
    const long long ttl = std::stoll(m[1]);
    // A ttl of exactly 0 counts as stale.
    EXPECT_EQ(m[2], ttl > 0 ? "fresh" : "stale") << err;
    return ttl;
}

TEST(client_explain_test, ttl_is_the_lifetime_less_the_current_age) {
    struct row {
        const char *name;
        // Negative values lie in the past: -100 makes the reply 100 s old by its Date.
        long long date_offset;  // Date, from the wall clock before the run
        long long age;
        long long max_age;
    };
    // The apparent age (since Date) decides in the first rows, Age in the last.
    const row rows[] = {
        {"fresh", -100, 5, 600},
        {"stale", -1000, 5, 600},
        {"Age decides", 0, 300, 600},
    };
    for (const row &c : rows) {
        // Read before the reply is built, since Date is an offset from this moment.
        const long long before = wall_seconds();
        const std::string reply = "HTTP/1.1 200 OK\r\nDate: " + http_date(before + c.date_offset) +
                                  "\r\nAge: " + std::to_string(c.age) +
                                  "\r\nCache-Control: max-age=" + std::to_string(c.max_age) +
                                  "\r\n\r\n";
        scripted_cache cache({.reply = reply});
        const client_result r = run_client(args_for(cache.port(), {"-E", "-s"}));
        const long long after = wall_seconds();
        EXPECT_NE(r.err.find("freshness: " + std::to_string(c.max_age) + " s from max-age\n"),
                  std::string::npos)
            << r.err;
        const std::optional<long long> ttl = ttl_of(r.err);
        ASSERT_TRUE(ttl.has_value()) << c.name << ": " << r.err;
        // The request and the reply fall between the test's readings of the clock.
        const long long span = after - before;
        // The current age is the larger of the time since Date and the Age header, and either may
        // grow by up to span while the client runs. In the "fresh" row that is max(100, 5) = 100,
        // so the ttl is at most 600 - 100 = 500, and 499 also passes if span is 1. "stale" gives
        // at most -400, and "Age decides" at most 300.
        const long long apparent_low = std::max(0LL, -c.date_offset);
        const long long apparent_high = std::max(0LL, span - c.date_offset);
        const long long lowest_age = std::max(apparent_low, c.age);
        const long long highest_age = std::max(apparent_high, c.age + span);
        // The bounds cross over: the lowest age gives the highest ttl allowed.
        EXPECT_LE(*ttl, c.max_age - lowest_age) << c.name;
        EXPECT_GE(*ttl, c.max_age - highest_age) << c.name;
    }
}

TEST(client_explain_test, ping_mode_explains_after_each_report_line) {
    for (const bool details : {false, true}) {
        scripted_cache cache({.reply = stored_reply});
        std::vector<std::string> options = {"-E", "-g", "2", "-I", "0.001"};
        if (details) options.push_back("-D");
        const client_result r = run_client(args_for(cache.port(), options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const ping_output err = parse_ping_output(r.err);
        const std::vector<std::string> &lines = err.lines;
        const std::vector<std::string> explained = lines_of(stored_lines);
        const std::size_t per_exchange = 1 + explained.size();
        ASSERT_GE(lines.size(), 2 * per_exchange + 1) << r.err;
        ASSERT_EQ(err.reports.size(), 2u) << r.err;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string &report = lines[i * per_exchange];
            ASSERT_EQ(err.kinds[i * per_exchange], ping_line::report) << report;
            EXPECT_EQ(err.reports[i].seq, static_cast<long>(i + 1));
            EXPECT_EQ(err.reports[i].details, details) << report;
            for (std::size_t j = 0; j < explained.size(); ++j)
                EXPECT_EQ(lines[i * per_exchange + 1 + j], explained[j]);
        }
        EXPECT_EQ(err.kinds[2 * per_exchange], ping_line::summary) << r.err;
        EXPECT_EQ(err.count, 2) << r.err;
    }
}

TEST(client_explain_test, failed_exchanges_get_no_explain_lines) {
    const int port = free_port();
    const client_result r = run_client(args_for(port, {"-E", "-c", "-g", "2", "-I", "0.001"}));
    EXPECT_EQ(r.status, 1);
    for (const std::string &line : lines_of(r.err)) {
        EXPECT_EQ(line.find("cache:"), std::string::npos) << r.err;
        EXPECT_EQ(line.find("ttl:"), std::string::npos) << r.err;
    }
}

TEST(client_explain_test, json_lines_carry_the_cache_facts) {
    scripted_cache cache({.reply = stored_reply});
    const client_result r = run_client(args_for(cache.port(), {"-J", "-g", "2", "-I", "0.001"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json e = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(e["age"], 3) << lines[i];
        EXPECT_TRUE(e["lifetime"].is_null());
        EXPECT_EQ(e["lifetime_source"], "no-store");
        EXPECT_TRUE(e["ttl"].is_null());
        EXPECT_TRUE(e["stale"].is_null());
        EXPECT_EQ(e["answered_by"], "shield");
        EXPECT_EQ(e["cache_ttl"], 40);
        // The facts follow the error key, after every key there was before.
        EXPECT_LT(lines[i].find("\"error\":null"), lines[i].find("\"age\":3")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(
            ",\"error\":null,\"age\":3,\"lifetime\":null,\"lifetime_source\":\"no-store\","
            "\"ttl\":null,\"stale\":null,\"answered_by\":\"shield\",\"cache_ttl\":40,"
            // An address needs no resolver.
            "\"resolve\":null}"))
            << lines[i];
    }
}

TEST(client_explain_test, json_ttl_and_staleness_follow_the_head) {
    const long long before = wall_seconds();
    // Expires one hour after Date, and Date 4000 s ago: stale by some 400 s.
    const std::string reply = "HTTP/1.1 200 OK\r\nDate: " + http_date(before - 4000) +
                              "\r\nExpires: " + http_date(before - 400) +
                              "\r\nVia: 1.1 far (ApacheTrafficServer/9 [cHs f ])\r\n\r\n";
    scripted_cache cache({.reply = reply});
    const client_result r = run_client(args_for(cache.port(), {"-J"}));
    const long long after = wall_seconds();
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const nlohmann::json e = nlohmann::json::parse(lines[0]);
    EXPECT_TRUE(e["age"].is_null());
    EXPECT_EQ(e["lifetime"], 3600);
    EXPECT_EQ(e["lifetime_source"], "expires");
    // The lifetime is Expires less Date, 3600 s, and the reply is already 4000 s old, so the ttl
    // is -400 at most and falls by whatever time the run takes. The age key stays null because it
    // reports the Age header alone, not the age computed from Date.
    EXPECT_LE(e["ttl"].get<long long>(), 3600 - 4000);
    EXPECT_GE(e["ttl"].get<long long>(), 3600 - 4000 - (after - before));
    EXPECT_EQ(e["stale"], true);
    EXPECT_EQ(e["answered_by"], "far");
    EXPECT_TRUE(e["cache_ttl"].is_null());
}

TEST(client_explain_test, a_cut_reply_states_no_facts_in_json) {
    // Reset in its body: the whole head arrived, and its status is known.
    const long head_size = static_cast<long>(stored_reply.size() - body.size());
    // The reset comes after two of the six body bytes.
    scripted_cache cache({.reply = stored_reply, .resets_after = {head_size + 2}});
    const client_result r = run_client(args_for(cache.port(), {"-J"}));
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const nlohmann::json e = nlohmann::json::parse(lines[0]);
    ASSERT_TRUE(e["error"].is_string()) << lines[0];
    EXPECT_EQ(e["status"], 200) << lines[0];
    for (const char *key :
         {"age", "lifetime", "lifetime_source", "ttl", "stale", "answered_by", "cache_ttl"})
        EXPECT_TRUE(e[key].is_null()) << key;
}

TEST(client_explain_test, only_if_cached_goes_after_keep_alive_and_before_extra_headers) {
    const std::string not_cached =
        "HTTP/1.0 504 Not Cached\r\nCache-Control: no-store\r\nContent-Length: 0\r\n\r\n";
    for (const bool explain : {false, true}) {
        scripted_cache cache({.reply = not_cached, .keep_open = true});
        // The client receives a backslash and an n here, not a newline, and turns them into the
        // line ending seen in the expected request.
        std::vector<std::string> options = {"-O", "-k", "-H", "X-A: 1\\n"};
        if (explain) options.push_back("-E");
        const client_result r = run_client(args_for(cache.port(), options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, not_cached);
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_EQ(cache.received()[0],
                  "GET http://e/ HTTP/1.0\r\nAccept: */*\r\nProxy-Connection: keep-alive\r\n"
                  "Cache-Control: only-if-cached\r\nX-A: 1\r\n\r\n");
        // With -O a 504 is read as the cache's own statement that it holds no copy, so this
        // wording replaces the usual hit or miss verdict.
        EXPECT_EQ(r.err, explain ? "status: 504 Not Cached\n"
                                   "cache: not stored (504 to only-if-cached)\n"
                                   "freshness: none (no-store)\n"
                                   "ttl: -\n"
                                 : "");
    }
}

// The counterpart of the test above: without -O the same status says nothing about storage, so the
// verdict comes from X-Cache. No header here bears on freshness, so that line is left out while
// the ttl dash remains.
TEST(client_explain_test, a_504_without_only_if_cached_shows_its_verdict) {
    scripted_cache cache({.reply = "HTTP/1.0 504 Gateway Timeout\r\nX-Cache: MISS\r\n\r\n"});
    const client_result r = run_client(args_for(cache.port(), {"-E", "-s"}));
    EXPECT_EQ(r.err, "status: 504 Gateway Timeout\ncache: miss\nchain: X-Cache: MISS\nttl: -\n");
}

}  // namespace
