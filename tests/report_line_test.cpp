// The human report as exact text: a record (or a series) in, the line out.
#include "report_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "record_fixture.h"

namespace {

// Returns a copy of the text, because the sink writes into a local array that is gone once the
// function returns.
std::string line_of(const exchange_record &r, bool details) {
    std::array<char, 8192> space{};
    text_sink out{space};
    format_exchange_line(out, r, fixed_local(), details);
    return std::string(out.text());
}

TEST(report_line_test, exchange_lines) {
    exchange_record hit = timed_record(1, 61, 412, 455, 312);
    hit.status = 200;
    hit.verdict = cache_verdict::hit;
    exchange_record cut = timed_record(7, 1500, -1, 2'001'999, 0);
    exchange_record miss = timed_record(12, 250, 1999, 12'345, 22);
    miss.status = 404;
    miss.verdict = cache_verdict::miss;
    struct row {
        const char *name;
        exchange_record record;
        bool details;
        std::string line;
    };
    const row rows[] = {
        // Under a millisecond: no throughput can be told, so -1.
        {"classic, 0 ms", hit, false, "2026-12-21 00:08:00 [1]: 0.000 secs, -1.000000 KB/s\n"},
        // 22 bytes in 12 whole milliseconds (the 345 us are cut off).
        {"classic", miss, false, "2026-12-21 00:08:00 [12]: 0.012 secs, 1.833333 KB/s\n"},
        {"details", hit, true,
         "2026-12-21 00:08:00 [1]: 0.000 secs, -1.000000 KB/s; connect 0.061 ms, first byte "
         "0.412 ms, total 0.455 ms, HTTP 200, cache hit\n"},
        {"details of a miss", miss, true,
         "2026-12-21 00:08:00 [12]: 0.012 secs, 1.833333 KB/s; connect 0.250 ms, first byte "
         "1.999 ms, total 12.345 ms, HTTP 404, cache miss\n"},
        // No byte arrived: an unknown value is a dash, without a unit.
        {"details without a reply", cut, true,
         "2026-12-21 00:08:00 [7]: 2.001 secs, 0.000000 KB/s; connect 1.500 ms, first byte -, "
         "total 2001.999 ms, HTTP -, cache -\n"},
    };
    for (const row &c : rows) EXPECT_EQ(line_of(c.record, c.details), c.line) << c.name;
}

TEST(report_line_test, failure_lines) {
    exchange_record refused = timed_record(2, -1, -1, 80, 0);
    refused.failure = exchange_failure::connect;
    refused.error = ECONNREFUSED;
    refused.cache = "cache1:3128";
    exchange_record timed_out = timed_record(3, 10, -1, 2'000'000, 0);
    timed_out.failure = exchange_failure::timed_out;
    timed_out.error = ETIMEDOUT;
    const std::pair<exchange_record, std::string> rows[] = {
        {refused, "2026-12-21 00:08:00 [2]: failed: Cannot connect to cache1:3128: " +
                      std::string(std::strerror(ECONNREFUSED)) + "\n"},
        {timed_out,
         "2026-12-21 00:08:00 [3]: failed: " + std::string(std::strerror(ETIMEDOUT)) + "\n"},
    };
    for (const auto &[record, line] : rows) {
        std::array<char, 8192> space{};
        text_sink out{space};
        format_failure_line(out, record, fixed_local());
        EXPECT_EQ(out.text(), line);
    }
}

TEST(report_line_test, an_overlong_line_is_cut_and_still_ends_its_line) {
    const std::string host(6000, 'h');
    exchange_record r = timed_record(1, -1, -1, 10, 0);
    r.failure = exchange_failure::connect;
    r.error = ECONNREFUSED;
    r.cache = host;
    std::array<char, report_line_limit> space{};
    text_sink out{space};
    format_failure_line(out, r, fixed_local());
    const std::string line(out.text());
    ASSERT_EQ(line.size(), report_line_limit);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(0, 61), "2026-12-21 00:08:00 [1]: failed: Cannot connect to hhhhhhhhhh");
}

TEST(report_line_test, summaries) {
    // Three reported exchanges of 10, 11 and 12 ms (and a few microseconds).
    series three;
    three.timed = true;
    const exchange_outcome ok{};
    for (const std::int64_t us : {10'400, 12'900, 11'100})
        series_add(three, timed_record(1, 5, 6, us, 100), ok);
    series with_failures;
    series_add(with_failures, timed_record(1, 5, 6, 2500, 1), ok);
    exchange_record failed = timed_record(2, -1, -1, 9, 0);
    failed.failure = exchange_failure::connect;
    const exchange_outcome failed_line = classify(exchange_failure::connect, true);
    series_add(with_failures, failed, failed_line);
    series_add(with_failures, failed, failed_line);
    series only_failures;
    series_add(only_failures, failed, failed_line);
    struct row {
        const char *name;
        const series &s;
        bool details;
        std::string text;
    };
    const row rows[] = {
        {"classic", three, false,
         "3 requests, round-trip (secs) min/avg/max = 0.010/0.011/0.012\n"},
        // The statistics are over the exact totals: 10.4, 11.1 and 12.9 ms.
        {"with -D", three, true,
         "3 requests, round-trip (secs) min/avg/max = 0.010/0.011/0.012\n"
         "round-trip (ms) min/avg/max/mdev = 10.400/11.467/12.900/1.053, p50/p90/p99 = "
         "11.100/12.900/12.900\n"},
        {"failures counted", with_failures, false,
         "1 requests, round-trip (secs) min/avg/max = 0.002/0.002/0.002\n"
         "2 of 3 requests failed\n"},
        // Nothing reported: no round-trip line and no statistics, even with -D.
        {"only failures", only_failures, true, "1 of 1 requests failed\n"},
    };
    for (const row &c : rows) {
        std::array<char, 8192> space{};
        text_sink out{space};
        format_summary(out, c.s, c.details);
        EXPECT_EQ(out.text(), c.text) << c.name;
    }
}

}  // namespace
