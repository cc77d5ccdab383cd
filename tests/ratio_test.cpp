/*
 * Pins the edges of the ratio helpers: a zero divisor gives -1, percentages round to the nearest
 * integer on both sides of zero, and 1e300 stops at 2147483647.
 */
#include "ratio.h"

#include <gtest/gtest.h>

namespace {

TEST(ratio_test, zero_divisor_gives_minus_one) {
    EXPECT_EQ(ratio_or_minus_one(5, 0), -1.0);
    EXPECT_EQ(percent_of(1, 0), -1.0);
    EXPECT_EQ(percent_rounded(1, 0), -1);
    EXPECT_EQ(ratio_or_minus_one(5, 2), 2.5);
    EXPECT_EQ(percent_of(1, 4), 25.0);
    EXPECT_EQ(percent_rounded(1, 3), 33);
    EXPECT_EQ(percent_rounded(2, 3), 67);
    EXPECT_EQ(percent_rounded(-2, 3), -67);
    EXPECT_EQ(percent_rounded(1e300, 1), 2147483647);
}

}  // namespace
