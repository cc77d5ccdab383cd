// When a load run's requests are due, and how the threads share them.
#include "load_schedule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct due_case {
    std::string name;
    std::int64_t milli_per_s;
    std::int64_t index;
    std::int64_t offset_ns;
};

TEST(load_schedule_test, request_i_is_due_i_over_r_seconds_after_the_start) {
    const due_case cases[] = {
        {"the first at the start", 1'000'000, 0, 0},
        {"1000 a second: a millisecond apart", 1'000'000, 7, 7'000'000},
        {"3 a second, rounded down", 3'000, 1, 333'333'333},
        {"3 a second, exact on the second", 3'000, 3, 1'000'000'000},
        {"half a request a second", 500, 3, 6'000'000'000},
        {"50000 a second", 50'000'000, 12'345, 246'900'000},
        {"far into a long run, past 64-bit products", 1'000'000, 10'000'000'000,
         10'000'000'000'000'000},
        {"a closed loop has no schedule", 0, 99, 0},
    };
    for (const due_case &c : cases)
        EXPECT_EQ(due_offset_ns({c.milli_per_s}, c.index), c.offset_ns) << c.name;
}

struct within_case {
    std::string name;
    std::int64_t milli_per_s;
    std::int64_t duration_ns;
    std::int64_t count;
};

TEST(load_schedule_test, the_requests_due_within_a_duration_are_those_due_before_its_end) {
    const within_case cases[] = {
        {"1000 a second for 10 s", 1'000'000, 10'000'000'000, 10'000},
        {"3 a second for 1 s: the one on the second is the next run's", 3'000, 1'000'000'000, 3},
        {"3 a second for a nanosecond past 1 s", 3'000, 1'000'000'001, 4},
        {"0.7 a second for 10 s", 700, 10'000'000'000, 7},
        {"0.7 a second for 10.001 s", 700, 10'001'000'000, 8},
        {"no time, no request", 1'000'000, 0, 0},
        {"a closed loop knows no count", 0, 10'000'000'000, -1},
    };
    for (const within_case &c : cases) {
        EXPECT_EQ(requests_due_within({c.milli_per_s}, c.duration_ns), c.count) << c.name;
        // The last counted is due before the end, the next one not.
        if (c.count > 0) {
            EXPECT_LT(due_offset_ns({c.milli_per_s}, c.count - 1), c.duration_ns) << c.name;
            EXPECT_GE(due_offset_ns({c.milli_per_s}, c.count), c.duration_ns) << c.name;
        }
    }
}

TEST(load_schedule_test, the_requests_and_the_duration_each_bound_the_run) {
    const load_rate thousand{1'000'000};
    EXPECT_EQ(planned_requests(thousand, 0, 2'000'000'000), 2000);
    EXPECT_EQ(planned_requests(thousand, 500, 2'000'000'000), 500);
    EXPECT_EQ(planned_requests(thousand, 5000, 2'000'000'000), 2000);
    EXPECT_EQ(planned_requests(thousand, 5000, 0), 5000);
    EXPECT_EQ(planned_requests({0}, 5000, 2'000'000'000), 5000);
    EXPECT_EQ(planned_requests({0}, 0, 2'000'000'000), -1);
}

TEST(load_schedule_test, the_threads_take_every_request_once) {
    for (const std::int64_t total : {0, 1, 7, 8, 9, 1000, 1001}) {
        for (const int threads : {1, 2, 3, 8}) {
            std::set<std::int64_t> seen;
            std::int64_t shares = 0;
            for (int t = 0; t < threads; ++t) {
                const std::int64_t share = thread_share(total, t, threads);
                shares += share;
                for (std::int64_t k = 0; k < share; ++k)
                    EXPECT_TRUE(seen.insert(schedule_index(k, t, threads)).second);
            }
            EXPECT_EQ(shares, total) << total << " over " << threads;
            ASSERT_EQ(static_cast<std::int64_t>(seen.size()), total);
            if (total > 0) {
                EXPECT_EQ(*seen.rbegin(), total - 1);
            }
        }
    }
    EXPECT_EQ(thread_share(-1, 0, 4), -1);
}

}  // namespace
