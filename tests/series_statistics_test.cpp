#include "series_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "decimal_text.h"

namespace {

// Releases a test's series at the end of its scope.
struct released_at_end {
    series_statistics &s;
    ~released_at_end() { statistics_release(s); }
};

series_statistics shuffled(std::vector<std::int64_t> values) {
    std::mt19937 random(7);
    std::shuffle(values.begin(), values.end(), random);
    series_statistics s;
    for (const std::int64_t v : values) statistics_add(s, v);
    return s;
}

TEST(series_statistics_test, no_sample) {
    series_statistics s;
    const released_at_end release{s};
    const statistics_summary summary = statistics_summarize(s);
    EXPECT_EQ(summary.count, 0);
    EXPECT_EQ(summary.min_us, 0);
    EXPECT_EQ(summary.max_us, 0);
    EXPECT_EQ(summary.avg_us, 0);
    EXPECT_EQ(summary.mdev_us, 0);
    EXPECT_EQ(summary.p50_us, 0);
    EXPECT_EQ(summary.p99_us, 0);
}

TEST(series_statistics_test, one_sample) {
    series_statistics s;
    const released_at_end release{s};
    statistics_add(s, 1234);
    const statistics_summary summary = statistics_summarize(s);
    EXPECT_EQ(summary.count, 1);
    EXPECT_EQ(summary.min_us, 1234);
    EXPECT_EQ(summary.max_us, 1234);
    EXPECT_EQ(summary.avg_us, 1234.0);
    EXPECT_EQ(summary.mdev_us, 0.0);
    EXPECT_EQ(summary.p50_us, 1234);
    EXPECT_EQ(summary.p90_us, 1234);
    EXPECT_EQ(summary.p99_us, 1234);
}

TEST(series_statistics_test, four_samples) {
    series_statistics s = shuffled({4000, 1000, 3000, 2000});
    const released_at_end release{s};
    const std::vector<std::int64_t> arrival(s.totals_us, s.totals_us + s.count);
    const statistics_summary summary = statistics_summarize(s);
    EXPECT_EQ(summary.count, 4);
    EXPECT_EQ(summary.min_us, 1000);
    EXPECT_EQ(summary.max_us, 4000);
    EXPECT_EQ(summary.avg_us, 2500.0);
    // Deviations of 1500, 500, 500, 1500: variance (2 * 1500^2 + 2 * 500^2) / 4.
    EXPECT_NEAR(summary.mdev_us, std::sqrt(1250000.0), 1e-9);
    EXPECT_EQ(summary.p50_us, 2000);  // ranks ceil(2), ceil(3.6), ceil(3.96)
    EXPECT_EQ(summary.p90_us, 4000);
    EXPECT_EQ(summary.p99_us, 4000);
    EXPECT_EQ(std::vector<std::int64_t>(s.totals_us, s.totals_us + s.count),
              arrival);  // left in arrival order
}

// Samples 1..N times `step`, shuffled: mean (N+1)/2 * step, population
// variance (N^2 - 1)/12 * step^2; the ranks worked out by hand.
TEST(series_statistics_test, nearest_rank_percentiles) {
    struct rank_case {
        std::int64_t n, step;
        std::int64_t p50, p90, p99;  // ranks: ceil(N/2), ceil(0.9 N), ceil(0.99 N)
    };
    const rank_case cases[] = {
        {1, 10, 1, 1, 1},       {2, 10, 1, 2, 2},         {10, 10, 5, 9, 10},
        {16, 1, 8, 15, 16},     {100, 1, 50, 90, 99},     {101, 1, 51, 91, 100},
        {160, 1, 80, 144, 159}, {1000, 3, 500, 900, 990},
    };
    for (const rank_case &c : cases) {
        std::vector<std::int64_t> values(static_cast<std::size_t>(c.n));
        for (std::int64_t i = 0; i < c.n; ++i)
            values[static_cast<std::size_t>(i)] = (i + 1) * c.step;
        series_statistics s = shuffled(values);
        const released_at_end release{s};
        const statistics_summary summary = statistics_summarize(s);
        EXPECT_EQ(summary.count, c.n);
        EXPECT_EQ(summary.min_us, c.step);
        EXPECT_EQ(summary.max_us, c.n * c.step);
        EXPECT_EQ(summary.p50_us, c.p50 * c.step) << c.n;
        EXPECT_EQ(summary.p90_us, c.p90 * c.step) << c.n;
        EXPECT_EQ(summary.p99_us, c.p99 * c.step) << c.n;
        const double n = static_cast<double>(c.n), step = static_cast<double>(c.step);
        EXPECT_NEAR(summary.avg_us, (n + 1) / 2 * step, 1e-9) << c.n;
        EXPECT_NEAR(summary.mdev_us, std::sqrt((n * n - 1) / 12) * step, 1e-9) << c.n;
    }
}

// A large common part must not swamp the spread.
TEST(series_statistics_test, deviation_is_stable_on_large_values) {
    constexpr std::int64_t base = 4'000'000'000'000'000;
    series_statistics s = shuffled({base, base + 1, base + 2});
    const released_at_end release{s};
    const statistics_summary summary = statistics_summarize(s);
    EXPECT_NEAR(summary.mdev_us, std::sqrt(2.0 / 3.0), 1e-9);
    EXPECT_EQ(summary.p50_us, base + 1);
}

TEST(series_statistics_test, milliseconds_from_whole_microseconds) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0.000"},
        {1, "0.001"},
        {999, "0.999"},
        {1000, "1.000"},
        {1234, "1.234"},
        {123456789, "123456.789"},
        {-1, "-0.001"},
        {-1500, "-1.500"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775.807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775.808"},
    };
    for (const auto &[microseconds, text] : cases) {
        std::array<char, 32> buffer;
        EXPECT_EQ(milliseconds_text(microseconds, buffer), text);
    }
}

TEST(series_statistics_test, milliseconds_from_fractional_microseconds) {
    const std::pair<double, const char *> cases[] = {
        {0.0, "0.000"},
        {0.4, "0.000"},
        {0.5, "0.001"},
        {-0.4, "0.000"},
        {-0.5, "-0.001"},
        {1234.4, "1.234"},
        {1234.5, "1.235"},
        {999.5, "1.000"},
        {1118.0339887, "1.118"},
        {2500000.0, "2500.000"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto &[microseconds, text] : cases) {
        std::array<char, 32> buffer;
        EXPECT_EQ(milliseconds_text(microseconds, buffer), text) << microseconds;
    }
    // Past every integer: still fits, and reads back as the value.
    for (const double huge : {1e19, -1e30, std::numeric_limits<double>::max()}) {
        std::array<char, 32> buffer;
        const std::string text(milliseconds_text(huge, buffer));
        EXPECT_NEAR(std::stod(text) / (huge / 1000), 1.0, 1e-12) << text;
    }
}

}  // namespace
