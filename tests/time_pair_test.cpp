/*
 * Checks the distance between two time pairs in three units, backwards included.
 */
#include "time_pair.h"

#include <gtest/gtest.h>

namespace {

TEST(time_pair_test, differences) {
    struct row {
        time_pair start, end;
        std::int32_t ms, us;
    };
    // Microseconds are subtracted first, then cut toward zero: {10, 999} to {11, 0} is 1000 ms
    // plus -999 / 1000 = 0, though 999001 us passed.
    const row rows[] = {
        {{10, 999}, {11, 0}, 1000, 999001}, {{10, 0}, {10, 999}, 0, 999},
        {{5, 500}, {5, 750}, 0, 250},       {{5, 750}, {6, 500}, 1000, 999750},
        {{0, 0}, {0, 250000}, 250, 250000}, {{100, 0}, {99, 0}, -1000, -1000000},
        {{0, 999}, {0, 1000}, 0, 1},        {{7, 1999}, {7, 2001}, 0, 2},
    };
    for (const row &r : rows) {
        EXPECT_EQ(elapsed_ms(r.start, r.end), r.ms);
        EXPECT_EQ(elapsed_us(r.start, r.end), r.us);
    }
    EXPECT_DOUBLE_EQ(elapsed_seconds({5, 0}, {6, 500}), 1.0005);
    EXPECT_DOUBLE_EQ(elapsed_seconds({6, 500}, {5, 0}), -1.0005);
}

}  // namespace
