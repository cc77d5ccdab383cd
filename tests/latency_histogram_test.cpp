// Load mode's latency buckets: where each value lands, how near a
// percentile read from them comes to the true one, and that histograms add.
#include "latency_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A histogram that gives its buckets back at the end of the test.
struct held_histogram {
    latency_histogram h;
    held_histogram() { histogram_make(h); }
    ~held_histogram() { histogram_release(h); }
    held_histogram(const held_histogram &) = delete;
    held_histogram &operator=(const held_histogram &) = delete;
};

TEST(latency_histogram_test, buckets_are_single_nanoseconds_then_512_to_each_power_of_two) {
    struct bucket_case {
        std::int64_t value;
        std::int64_t low;
        std::int64_t width;
    };
    const bucket_case cases[] = {
        {-5, 0, 1},
        {0, 0, 1},
        {1, 1, 1},
        {1023, 1023, 1},
        {1024, 1024, 2},
        {1025, 1024, 2},
        {1026, 1026, 2},
        {2047, 2046, 2},
        {2048, 2048, 4},
        {1'000'000, 999'424, 1024},
        {1'000'000'000, 999'292'928, 1'048'576},
    };
    for (const bucket_case &c : cases) {
        const std::size_t index = latency_bucket_of(c.value);
        EXPECT_EQ(latency_bucket_low(index), c.low) << c.value;
        EXPECT_EQ(latency_bucket_width(index), c.width) << c.value;
    }
    // The last bucket takes everything from 2^46 ns up.
    EXPECT_EQ(latency_bucket_of(std::int64_t{1} << 46), latency_bucket_count - 1);
    EXPECT_EQ(latency_bucket_of(INT64_MAX), latency_bucket_count - 1);
    EXPECT_EQ(latency_bucket_of((std::int64_t{1} << 46) - 1), latency_bucket_count - 1);
}

TEST(latency_histogram_test, the_buckets_follow_each_other_without_gap) {
    for (std::size_t i = 0; i + 1 < latency_bucket_count; ++i) {
        const std::int64_t low = latency_bucket_low(i);
        const std::int64_t width = latency_bucket_width(i);
        ASSERT_EQ(latency_bucket_low(i + 1), low + width) << i;
        ASSERT_EQ(latency_bucket_of(low), i);
        ASSERT_EQ(latency_bucket_of(low + width - 1), i);
        // The midpoint is within 1/1024 of every value in the bucket.
        ASSERT_LE((width / 2) * 1024, low == 0 ? 0 : low) << i;
    }
}

TEST(latency_histogram_test, percentiles_are_within_a_thousandth_of_the_true_ones) {
    std::mt19937_64 random(5);
    std::lognormal_distribution<double> spread(std::log(200'000.0), 1.2);  // around 0.2 ms
    std::vector<std::int64_t> values;
    held_histogram held;
    for (int i = 0; i < 100'000; ++i) {
        const auto v = static_cast<std::int64_t>(spread(random));
        values.push_back(v);
        histogram_add(held.h, v);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(held.h.count, 100'000);
    EXPECT_EQ(held.h.min_ns, values.front());
    EXPECT_EQ(held.h.max_ns, values.back());
    struct rank {
        std::int64_t parts, whole;
    };
    for (const rank r :
         {rank{1, 100}, rank{50, 100}, rank{90, 100}, rank{99, 100}, rank{999, 1000}, rank{1, 1}}) {
        // Nearest rank: the ceil(N p)-th smallest.
        const auto at = static_cast<std::size_t>((values.size() * r.parts + r.whole - 1) / r.whole);
        const double truth = static_cast<double>(values[at - 1]);
        const double read = static_cast<double>(histogram_percentile(held.h, r.parts, r.whole));
        EXPECT_LE(std::fabs(read - truth), truth / 1000) << r.parts << "/" << r.whole;
    }
}

TEST(latency_histogram_test, merged_histograms_count_as_one) {
    held_histogram a, b, merged, together;
    std::mt19937_64 random(8);
    std::uniform_int_distribution<std::int64_t> value(0, 50'000'000);
    for (int i = 0; i < 20'000; ++i) {
        const std::int64_t v = value(random);
        histogram_add(i % 3 == 0 ? a.h : b.h, v);
        histogram_add(together.h, v);
    }
    histogram_merge(merged.h, a.h);
    histogram_merge(merged.h, b.h);
    EXPECT_EQ(merged.h.count, together.h.count);
    EXPECT_EQ(merged.h.min_ns, together.h.min_ns);
    EXPECT_EQ(merged.h.max_ns, together.h.max_ns);
    EXPECT_EQ(merged.h.sum_ns, together.h.sum_ns);
    for (std::size_t i = 0; i < latency_bucket_count; ++i)
        ASSERT_EQ(merged.h.counts[i], together.h.counts[i]) << i;
    const latency_histogram pair[] = {a.h, b.h};
    for (const std::int64_t p : {50, 90, 99})
        EXPECT_EQ(joint_percentile(pair, p, 100), histogram_percentile(together.h, p, 100));
    histogram_clear(merged.h);
    EXPECT_EQ(merged.h.count, 0);
    EXPECT_EQ(histogram_percentile(merged.h, 50, 100), 0);
}

}  // namespace
