#include "series_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "decimal_text.h"

namespace {

series_statistics shuffled(std::vector<std::int64_t> values) {
    std::mt19937 random(7);
    std::shuffle(values.begin(), values.end(), random);
    series_statistics s;
    for (const std::int64_t v : values) statistics_add(s, v);
    return s;
}

TEST(series_statistics_test, no_sample) {
    series_statistics s;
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

namespace {

// ---- bounded memory: exact totals up to the limit, log buckets past it ------

// Every total lies in its bucket, whose midpoint is within 0.1 % of it, and
// every power of two is the low edge of a bucket.
TEST(series_statistics_test, buckets_hold_their_totals_within_a_thousandth) {
    const std::pair<std::int64_t, std::size_t> indices[] = {
        {0, 0},       {1, 1},       {1023, 1023}, {1024, 1024},
        {1025, 1024}, {1026, 1025}, {2047, 1535}, {2048, 1536},
        {2051, 1536}, {2052, 1537}, {4096, 2048}, {1 << 20, 1024 + 10 * 512},
    };
    for (const auto &[total, index] : indices) EXPECT_EQ(bucket_of(total), index) << total;
    EXPECT_EQ(bucket_of(std::numeric_limits<std::int64_t>::max()), bucket_count - 1);

    std::vector<std::int64_t> totals;
    for (std::int64_t v = 0; v < 70'000; ++v) totals.push_back(v);
    for (int k = 0; k < 63; ++k) {
        const std::int64_t power = std::int64_t{1} << k;
        for (const std::int64_t d : {-2, -1, 0, 1, 2}) {
            if (power + d >= 0) totals.push_back(power + d);
        }
        totals.push_back(power + power / 3);
        totals.push_back(power + power / 1024 * 1023);
    }
    totals.push_back(std::numeric_limits<std::int64_t>::max());
    for (const std::int64_t v : totals) {
        const std::size_t b = bucket_of(v);
        ASSERT_LT(b, bucket_count) << v;
        const std::int64_t low = bucket_low(b);
        const std::int64_t width = bucket_width(b);
        EXPECT_LE(low, v);
        EXPECT_LE(v - low, width - 1) << v;
        const std::int64_t middle = low + width / 2;
        EXPECT_LE(std::abs(static_cast<long double>(middle) - static_cast<long double>(v)),
                  static_cast<long double>(v) / 1000)
            << v;
    }
    for (int k = 0; k < 63; ++k) {
        const std::int64_t power = std::int64_t{1} << k;
        EXPECT_EQ(bucket_low(bucket_of(power)), power) << k;
    }
}

// The summary of `values` worked out here, the slow way: long double sums,
// nearest ranks of a sorted copy.
statistics_summary expected_summary(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    statistics_summary e;
    e.count = static_cast<std::int64_t>(values.size());
    e.min_us = values.front();
    e.max_us = values.back();
    long double sum = 0;
    for (const std::int64_t v : values) sum += v;
    const long double mean = sum / values.size();
    long double squares = 0;
    for (const std::int64_t v : values) squares += (v - mean) * (v - mean);
    e.avg_us = static_cast<double>(mean);
    e.mdev_us = static_cast<double>(std::sqrt(squares / values.size()));
    const auto rank = [&](double p) {
        const auto k = static_cast<std::size_t>(std::ceil(p / 100 * values.size() - 1e-9));
        return values[std::max<std::size_t>(k, 1) - 1];
    };
    e.p50_us = rank(50);
    e.p90_us = rank(90);
    e.p99_us = rank(99);
    return e;
}

void expect_exact_moments(const statistics_summary &got, const statistics_summary &want) {
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.min_us, want.min_us);
    EXPECT_EQ(got.max_us, want.max_us);
    EXPECT_NEAR(got.avg_us, want.avg_us, std::abs(want.avg_us) * 1e-12);
    EXPECT_NEAR(got.mdev_us, want.mdev_us, want.mdev_us * 1e-9 + 1e-9);
}

TEST(series_statistics_test, totals_up_to_the_limit_are_exact) {
    // One microsecond apart: any bucket would merge hundreds of them.
    constexpr std::int64_t base = 1'000'000;
    std::vector<std::int64_t> values(exact_sample_limit);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<std::int64_t>(i);
    series_statistics s = shuffled(values);
    const statistics_summary summary = statistics_summarize(s);
    const statistics_summary want = expected_summary(values);
    expect_exact_moments(summary, want);
    // Nearest rank: the ceil(p/100 * N)-th of base, base + 1, ...
    const auto n = static_cast<std::int64_t>(exact_sample_limit);
    EXPECT_EQ(summary.p50_us, base + (n * 50 + 99) / 100 - 1);
    EXPECT_EQ(summary.p90_us, base + (n * 90 + 99) / 100 - 1);
    EXPECT_EQ(summary.p99_us, base + (n * 99 + 99) / 100 - 1);
    EXPECT_EQ(summary.p50_us, want.p50_us);
}

// Past the limit: three million totals of two modes and a tail, a tenth of
// them no success. Count, min, max, average and deviation stay exact, the
// percentiles within 0.1 %, and the counts per power of two exact, for all
// of them and for the successes alone.
TEST(series_statistics_test, past_the_limit_percentiles_are_within_a_thousandth) {
    std::mt19937_64 random(11);
    std::lognormal_distribution<double> fast(std::log(400.0), 0.3);     // ~0.4 ms
    std::lognormal_distribution<double> slow(std::log(60'000.0), 0.5);  // ~60 ms
    std::vector<std::int64_t> all, successes;
    series_statistics s;
    for (int i = 0; i < 3'000'000; ++i) {
        const bool is_slow = random() % 5 == 0;
        auto v = static_cast<std::int64_t>(is_slow ? slow(random) : fast(random));
        if (i == 1'234'567) v = 30'000'000;  // one outlier of 30 s
        const bool success = i % 10 != 3;
        statistics_add(s, v, success);
        all.push_back(v);
        if (success) successes.push_back(v);
    }
    for (const samples_of which : {samples_of::all, samples_of::successes}) {
        const std::vector<std::int64_t> &values = which == samples_of::all ? all : successes;
        SCOPED_TRACE(which == samples_of::all ? "all" : "successes");
        const statistics_summary got = statistics_summarize(s, which);
        const statistics_summary want = expected_summary(values);
        expect_exact_moments(got, want);
        for (const auto &[p, w] :
             {std::pair{got.p50_us, want.p50_us}, std::pair{got.p90_us, want.p90_us},
              std::pair{got.p99_us, want.p99_us}}) {
            EXPECT_LE(std::abs(p - w), w / 1000) << p << " for " << w;
        }
        octave_counts want_octaves{};
        for (const std::int64_t v : values)
            ++want_octaves[v < 1 ? 0
                                 : static_cast<std::size_t>(
                                       std::bit_width(static_cast<std::uint64_t>(v)) - 1)];
        EXPECT_EQ(statistics_octaves(s, which), want_octaves);
    }
}

// Past the limit, a percentile that lies at either end of its bucket, the
// bucket 1/512 of its value wide, is still within 0.1 %; below 1024 us it is
// exact.
TEST(series_statistics_test, past_the_limit_a_percentile_at_a_bucket_edge_is_within_a_thousandth) {
    constexpr std::int64_t octave20 = std::int64_t{1} << 20;  // buckets of 2048 us from here
    const std::int64_t middles[] = {octave20 + 2047, octave20, 2 * octave20 - 1, 1025, 1023, 7};
    constexpr std::int64_t top = std::int64_t{1} << 24;
    for (const std::int64_t middle : middles) {
        SCOPED_TRACE(middle);
        // 30 % below, 40 % (and one) at the middle value, 30 % at the top:
        // the p50 is the middle one, the p90 and p99 the top one.
        series_statistics s;
        for (int i = 0; i < 300'000; ++i) statistics_add(s, 3);
        for (int i = 0; i < 400'001; ++i) statistics_add(s, middle);
        for (int i = 0; i < 300'000; ++i) statistics_add(s, top);
        const statistics_summary summary = statistics_summarize(s);
        EXPECT_EQ(summary.count, 1'000'001);
        EXPECT_LE(std::abs(summary.p50_us - middle), middle / 1000) << summary.p50_us;
        if (middle < 1024) {
            EXPECT_EQ(summary.p50_us, middle);
        }
        // The top total is its bucket's low edge: the midpoint, above every
        // total, gives way to the max.
        EXPECT_EQ(summary.max_us, top);
        EXPECT_EQ(summary.p90_us, top);
        EXPECT_EQ(summary.p99_us, top);
    }
}

// Process memory while totals pour in: eight bytes a total up to the limit
// (more under the sanitizers, which keep freed blocks a while), then nothing
// more. Without the limit, five million totals would take over 40 MB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(series_statistics_test, memory_stays_bounded_however_many_totals) {
    const long before = resident_kib();
    ASSERT_GT(before, 0);
    series_statistics s;
    long at_the_limit = 0;
    for (std::int64_t i = 0; i < 5'000'000; ++i) {
        statistics_add(s, 100 + i % 50'000, i % 3 != 0);
        if (i + 1 == static_cast<std::int64_t>(exact_sample_limit)) at_the_limit = resident_kib();
    }
    const long after = resident_kib();
    EXPECT_LT(at_the_limit - before, 32 * 1024) << "KiB";
    EXPECT_LT(after - before, 32 * 1024) << "KiB";
    EXPECT_EQ(statistics_summarize(s).count, 5'000'000);
    EXPECT_EQ(statistics_summarize(s, samples_of::successes).count, 3'333'333);
}

}  // namespace
