// The reader of ping mode's standard error that the ping tests share
// (tests/support/ping_output): each kind of line, with the values written
// out by hand from the text.
#include "ping_output.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string stamp = "2026-12-21 06:00:00 ";

TEST(ping_output_test, each_kind_of_line) {
    // One text holds all the kinds of line, in an order a real run could give, so the checks below
    // also show that lines are sorted into their kinds without disturbing each other.
    const std::string err =
        stamp + "[1]: 1.234 secs, 4.051864 KB/s\n" + stamp +
        "[2]: 0.005 secs, -1.000000 KB/s; connect 0.120 ms, first byte -, total 5.001 ms, "
        "HTTP -, cache -\n" +
        stamp +
        "[3]: 12.000 secs, 0.416667 KB/s; connect 1.000 ms, first byte 12.345 ms, total "
        "12000.999 ms, HTTP 200, cache stale\n" +
        stamp + "[4]: failed: Cannot connect to 127.0.0.1:1: Connection refused\n" +
        "Interrupted.\n"
        "3 requests, round-trip (secs) min/avg/max = 0.005/4.413/12.000\n"
        "round-trip (ms) min/avg/max/mdev = 5.001/4402.345/12000.999/5.500, "
        "p50/p90/p99 = 1234.000/12000.999/12000.999\n"
        "1 of 4 requests failed\n";
    const ping_output out = parse_ping_output(err);
    EXPECT_EQ(out.kinds,
              (std::vector<ping_line>{ping_line::report, ping_line::report, ping_line::report,
                                      ping_line::failure, ping_line::other, ping_line::summary,
                                      ping_line::statistics, ping_line::failed_count}));
    // The ASSERTs on sizes stop the test before an index could run past the end.
    ASSERT_EQ(out.lines.size(), 8u);
    EXPECT_EQ(out.lines[4], "Interrupted.");
    // The failed exchange counts as a report too, so there are four reports for three lines of
    // kind report.
    ASSERT_EQ(out.reports.size(), 4u);

    const ping_report &plain = out.reports[0];
    EXPECT_EQ(plain.seq, 1);
    EXPECT_FALSE(plain.failed);
    // Seconds with three decimals become whole milliseconds: 1.234 gives 1234. The throughput
    // stays text, so its digits are compared exactly.
    EXPECT_EQ(plain.elapsed_ms, 1234);
    EXPECT_EQ(plain.throughput, "4.051864");
    EXPECT_FALSE(plain.details);

    const ping_report &no_first_byte = out.reports[1];
    EXPECT_EQ(no_first_byte.seq, 2);
    EXPECT_EQ(no_first_byte.elapsed_ms, 5);
    EXPECT_EQ(no_first_byte.throughput, "-1.000000");
    EXPECT_TRUE(no_first_byte.details);
    EXPECT_EQ(no_first_byte.connect_us, 120);
    // A dash for a time reads as -1, while the dashes for HTTP and cache stay as text.
    EXPECT_EQ(no_first_byte.first_us, -1);
    EXPECT_EQ(no_first_byte.total_us, 5001);
    EXPECT_EQ(no_first_byte.http, "-");
    EXPECT_EQ(no_first_byte.cache, "-");

    const ping_report &detailed = out.reports[2];
    EXPECT_EQ(detailed.elapsed_ms, 12000);
    EXPECT_EQ(detailed.connect_us, 1000);
    EXPECT_EQ(detailed.first_us, 12345);
    // The detail times are in microseconds, so 12000.999 ms becomes 12000999, finer than the 12000
    // of elapsed_ms on the same line.
    EXPECT_EQ(detailed.total_us, 12000999);
    EXPECT_EQ(detailed.http, "200");
    EXPECT_EQ(detailed.cache, "stale");

    const ping_report &failure = out.reports[3];
    EXPECT_EQ(failure.seq, 4);
    EXPECT_TRUE(failure.failed);
    EXPECT_EQ(failure.failure, "Cannot connect to 127.0.0.1:1: Connection refused");

    // This is the number printed in the summary line, not the number of reports read. The three
    // values after it are milliseconds, from seconds in the text.
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(out.min, 5);
    EXPECT_EQ(out.avg, 4413);
    EXPECT_EQ(out.max, 12000);
    ASSERT_TRUE(out.statistics.has_value());
    // Microseconds, in the order of the line: min, avg, max, mdev, then p50, p90 and p99.
    EXPECT_EQ(*out.statistics,
              (std::array<long, 7>{5001, 4402345, 12000999, 5500, 1234000, 12000999, 12000999}));
    // The failed number comes first, then the total.
    EXPECT_EQ(out.failed_of, std::make_pair(1L, 4L));
    EXPECT_EQ(out.other_lines, std::vector<std::string>{"Interrupted."});
}

// Lines close to the forms but not of them are other lines, as is a last
// line cut short of its line feed.
TEST(ping_output_test, near_misses_are_other_lines) {
    // Each row breaks one rule: a unit after a dash, a time without its unit, an unknown cache
    // word, a negative time, two decimals in place of three, and a summary with two values in
    // place of three.
    const std::vector<std::string> lines = {
        stamp +
            "[1]: 0.005 secs, 1.000000 KB/s; connect 0.120 ms, first byte - ms, total 5.001 "
            "ms, HTTP 200, cache hit",
        stamp +
            "[1]: 0.005 secs, 1.000000 KB/s; connect 0.120 ms, first byte 1.000, total 5.001 "
            "ms, HTTP 200, cache hit",
        stamp +
            "[1]: 0.005 secs, 1.000000 KB/s; connect 0.120 ms, first byte 1.000 ms, total "
            "5.001 ms, HTTP 200, cache maybe",
        stamp + "[1]: -0.005 secs, 1.000000 KB/s",
        stamp + "[1]: 0.05 secs, 1.000000 KB/s",
        "3 requests, round-trip (secs) min/avg/max = 0.005/0.005",
    };
    for (const std::string &line : lines) {
        // The line feed is added here so that a row is refused for its form and not for being cut
        // short.
        const ping_output out = parse_ping_output(line + "\n");
        EXPECT_EQ(out.kinds, std::vector<ping_line>{ping_line::other}) << line;
        EXPECT_EQ(out.other_lines, std::vector<std::string>{line});
        EXPECT_TRUE(out.reports.empty()) << line;
    }
    // Well formed but for the missing line feed. The report before it is still read, while this
    // line gives no count and is kept whole among the other lines.
    const std::string cut = "1 requests, round-trip (secs) min/avg/max = 0.005/0.005/0.005";
    const ping_output out = parse_ping_output(stamp + "[1]: 0.005 secs, 3.800000 KB/s\n" + cut);
    EXPECT_EQ(out.kinds, (std::vector<ping_line>{ping_line::report, ping_line::other}));
    EXPECT_FALSE(out.count.has_value());
    EXPECT_EQ(out.other_lines, std::vector<std::string>{cut});
}

}  // namespace
