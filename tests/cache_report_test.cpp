// The reports of a run with several caches and of -Z as exact text: each
// line and object names its cache.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "json_line.h"
#include "purge_line.h"
#include "record_fixture.h"
#include "report_line.h"

namespace {

// An exchange of `total_us` that got its reply: connected after 61 us, its
// first byte after 412 us.
exchange_record reached(std::int64_t sequence, std::int64_t total_us) {
    exchange_record r = timed_record(sequence, 61, 412, total_us, 312);
    r.wall_start = {1'797'811'680, 123456};  // 2026-12-21T00:08:00.123456Z
    r.address = "127.0.0.1:39129";
    r.status = 200;
    r.verdict = cache_verdict::hit;
    return r;
}

// A connection to `cache` refused after 80 us.
exchange_record refused(std::int64_t sequence, const char *cache) {
    exchange_record r = timed_record(sequence, -1, -1, 80, 0);
    r.wall_start = {1'797'811'681, 5};
    r.cache = cache;
    r.failure = exchange_failure::connect;
    r.error = ECONNREFUSED;
    return r;
}

// Runs a formatter over a buffer of json_line_limit characters and returns the text as a string of
// its own, since the buffer ends with this function.
template <typename Format>
std::string text_of(Format format) {
    std::array<char, json_line_limit> space{};
    text_sink out{space};
    format(out);
    return std::string(out.text());
}

// Taken from strerror at run time, so the expected texts follow the wording of the C library the
// test runs with.
const std::string refusal = std::strerror(ECONNREFUSED);

// The rate shows how the elapsed time is cut: 312 bytes over 12 whole milliseconds, with 1000
// bytes to the KB, are 26.000000 KB/s. The unrounded 12.345 ms would give about 25.27.
TEST(cache_report_test, report_lines_name_their_cache_after_the_sequence_number) {
    const exchange_record hit = reached(3, 12'345);
    const exchange_record failed = refused(4, "[::1]:3128");
    EXPECT_EQ(text_of([&](text_sink &out) {
                  format_exchange_line(out, hit, fixed_local(), false, "127.0.0.1:39129");
              }),
              "2026-12-21 00:08:00 [3] 127.0.0.1:39129: 0.012 secs, 26.000000 KB/s\n");
    EXPECT_EQ(text_of([&](text_sink &out) {
                  format_exchange_line(out, hit, fixed_local(), true, "edge:8080");
              }),
              "2026-12-21 00:08:00 [3] edge:8080: 0.012 secs, 26.000000 KB/s; connect 0.061 ms, "
              "first byte 0.412 ms, total 12.345 ms, HTTP 200, cache hit\n");
    EXPECT_EQ(text_of([&](text_sink &out) {
                  format_failure_line(out, failed, fixed_local(), "[::1]:3128");
              }),
              "2026-12-21 00:08:00 [4] [::1]:3128: failed: Cannot connect to [::1]:3128: " +
                  refusal + "\n");
    // Without a target, today's line.
    EXPECT_EQ(
        text_of([&](text_sink &out) { format_exchange_line(out, hit, fixed_local(), false); }),
        "2026-12-21 00:08:00 [3]: 0.012 secs, 26.000000 KB/s\n");
}

// Two replies of 10.4 and 12.9 ms and one refusal. The seconds line drops what is below a
// millisecond, so 12.9 ms shows as 0.012 and the average as 0.011. The second line keeps
// microseconds: the mean is 11.650 and both samples lie 1.250 from it. With two samples p50 is the
// lower one, p90 and p99 the higher.
TEST(cache_report_test, every_summary_line_names_its_cache) {
    series two;
    two.timed = true;
    series_add(two, reached(1, 10'400), {});
    series_add(two, reached(2, 12'900), {});
    // The refusal counts among the 3 requests of the failure line but not among the 2 that the
    // round-trip figures are made from.
    series_add(two, refused(3, "edge:1"), classify(exchange_failure::connect, true));
    EXPECT_EQ(text_of([&](text_sink &out) { format_summary(out, two, true, "edge:1"); }),
              "edge:1: 2 requests, round-trip (secs) min/avg/max = 0.010/0.011/0.012\n"
              "edge:1: round-trip (ms) min/avg/max/mdev = 10.400/11.650/12.900/1.250, "
              "p50/p90/p99 = 10.400/12.900/12.900\n"
              "edge:1: 1 of 3 requests failed\n");
    // A series to which nothing was added prints no line at all, not even the cache's name.
    series none;
    EXPECT_EQ(text_of([&](text_sink &out) { format_summary(out, none, true, "edge:1"); }), "");
}

TEST(cache_report_test, json_objects_carry_the_target_after_address_and_after_type) {
    const std::string exchange = text_of([&](text_sink &out) {
        format_json_exchange(out, reached(1, 455), true, "127.0.0.1:39129");
    });
    EXPECT_EQ(exchange,
              "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
              "\"address\":\"127.0.0.1:39129\",\"target\":\"127.0.0.1:39129\","
              "\"connect\":0.000061,\"first_byte\":0.000412,\"total\":0.000455,\"bytes\":312,"
              "\"status\":200,\"cache\":\"hit\",\"error\":null,\"age\":null,\"lifetime\":null,"
              "\"lifetime_source\":null,\"ttl\":null,\"stale\":null,\"answered_by\":null,"
              "\"cache_ttl\":null,\"resolve\":null}\n");
    const std::string failed = text_of(
        [&](text_sink &out) { format_json_exchange(out, refused(2, "a\"b:1"), false, "a\"b:1"); });
    EXPECT_EQ(failed,
              "{\"type\":\"exchange\",\"seq\":2,\"time\":\"2026-12-21T00:08:01.000005Z\","
              "\"address\":null,\"target\":\"a\\\"b:1\",\"connect\":null,\"first_byte\":null,"
              "\"total\":0.000080,\"bytes\":0,\"status\":null,\"cache\":null,"
              "\"error\":\"Cannot connect to a\\\"b:1: " +
                  refusal +
                  "\",\"age\":null,\"lifetime\":null,\"lifetime_source\":null,\"ttl\":null,"
                  "\"stale\":null,\"answered_by\":null,\"cache_ttl\":null,\"resolve\":null}\n");
    series one;
    one.timed = true;
    series_add(one, reached(1, 2000), {});
    const std::string summary =
        text_of([&](text_sink &out) { format_json_summary(out, one, "edge:8080"); });
    EXPECT_EQ(summary,
              "{\"type\":\"summary\",\"target\":\"edge:8080\",\"count\":1,\"ok\":1,\"failed\":0,"
              "\"min\":0.002000,\"avg\":0.002000,\"max\":0.002000,\"mdev\":0.000000,"
              "\"p50\":0.002000,\"p90\":0.002000,\"p99\":0.002000,\"late\":0}\n");
    for (const std::string &text : {exchange, failed, summary})
        EXPECT_NO_THROW(nlohmann::json::parse(text)) << text;
}

// A purge with its status (-1: none) and a check with its status and verdict.
struct purge_case {
    const char *name;
    exchange_record purge;
    // When false, the check record of the row is ignored and the formatters get a null pointer,
    // which stands for a purge that was not followed by a check.
    bool checked;
    exchange_record check;
    std::string line;
    std::string json;
};

// Starts from a complete exchange, so the address and the times are present and the rows differ in
// status and verdict alone.
exchange_record replied(int status, cache_verdict verdict = cache_verdict::unknown) {
    exchange_record r = reached(1, 500);
    r.status = status;
    r.verdict = verdict;
    return r;
}

// Of these rows only the check answered by 504 ends as purged. A check answered by 200 means still
// cached, even after a purge answered by 404, and a 403 or no status leaves the result not
// verified.
TEST(cache_report_test, purge_lines_and_objects) {
    // The status stays 200 beside the failure: the reply broke off after its status was known. The
    // JSON therefore keeps check_status 200 next to the error, while the text line gives the error
    // alone.
    exchange_record cut = replied(200);
    cut.failure = exchange_failure::reply_read;
    cut.error = ECONNRESET;
    const std::string reset = std::strerror(ECONNRESET);
    const purge_case rows[] = {
        {"purged by a 504", replied(200), true, replied(504, cache_verdict::miss),
         "edge:1: purge HTTP 200, check HTTP 504: purged\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":200,\"check_status\":504,\"check_cache\":\"miss\",\"purged\":true,"
         "\"error\":null}\n"},
        {"nothing there, still cached", replied(404), true, replied(200),
         "edge:1: purge HTTP 404, check HTTP 200: still cached\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":404,\"check_status\":200,\"check_cache\":null,\"purged\":false,"
         "\"error\":null}\n"},
        {"neither", replied(204), true, replied(403),
         "edge:1: purge HTTP 204, check HTTP 403: not verified\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":204,\"check_status\":403,\"check_cache\":null,\"purged\":false,"
         "\"error\":null}\n"},
        {"no status", replied(-1), true, replied(-1),
         "edge:1: purge HTTP -, check HTTP -: not verified\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":null,\"check_status\":null,\"check_cache\":null,\"purged\":false,"
         "\"error\":null}\n"},
        {"refused",
         replied(405),
         false,
         {},
         "edge:1: purge HTTP 405: refused\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":405,\"check_status\":null,\"check_cache\":null,\"purged\":false,"
         "\"error\":null}\n"},
        {"purge failed",
         refused(1, "edge:1"),
         false,
         {},
         "edge:1: failed: Cannot connect to edge:1: " + refusal + "\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":null,\"purge_status\":null,"
         "\"check_status\":null,\"check_cache\":null,\"purged\":false,"
         "\"error\":\"Cannot connect to edge:1: " +
             refusal + "\"}\n"},
        {"check failed", replied(200), true, cut, "edge:1: failed: read: " + reset + "\n",
         "{\"type\":\"purge\",\"target\":\"edge:1\",\"address\":\"127.0.0.1:39129\","
         "\"purge_status\":200,\"check_status\":200,\"check_cache\":null,\"purged\":false,"
         "\"error\":\"read: " +
             reset + "\"}\n"},
    };
    for (const purge_case &c : rows) {
        purge_result result;
        result.target = "edge:1";
        // The result points into the row instead of holding the records, so it must not be used
        // after the row is gone.
        result.purge = &c.purge;
        result.check = c.checked ? &c.check : nullptr;
        // The ending is derived from the check pointer, so that pointer has to be set first; a
        // null one tells that no check took place.
        result.ending = purge_ending_of(c.purge, result.check);
        EXPECT_EQ(text_of([&](text_sink &out) { format_purge_line(out, result); }), c.line)
            << c.name;
        const std::string json = text_of([&](text_sink &out) { format_json_purge(out, result); });
        EXPECT_EQ(json, c.json) << c.name;
        EXPECT_NO_THROW(nlohmann::json::parse(json)) << c.name;
    }
}

}  // namespace
