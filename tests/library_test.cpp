/*
 * Checks three small sets of helpers on fixed values: differences between time pairs, ratios with
 * a zero divisor, and leading space and lowercase in C strings.
 */
#include <gtest/gtest.h>

#include "chars.h"
#include "ratio.h"
#include "time_pair.h"

namespace {

TEST(time_pair_test, differences) {
    struct row {
        time_pair start, end;
        std::int32_t ms, us;
    };
    // Milliseconds come from whole seconds plus the microsecond difference cut to thousands. From
    // {10, 999} to {11, 0} that is 1000 + 0, though only 999001 us passed. From 1999 to 2001 us
    // gives 0, as the difference is cut, not each end.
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

TEST(ratio_test, zero_divisor_gives_minus_one) {
    EXPECT_EQ(ratio_or_minus_one(5, 0), -1.0);
    EXPECT_EQ(percent_of(1, 0), -1.0);
    EXPECT_EQ(percent_rounded(1, 0), -1);
    EXPECT_EQ(ratio_or_minus_one(5, 2), 2.5);
    EXPECT_EQ(percent_of(1, 4), 25.0);
    EXPECT_EQ(percent_rounded(1, 3), 33);
    EXPECT_EQ(percent_rounded(2, 3), 67);
    EXPECT_EQ(percent_rounded(-2, 3), -67);
    // A result too large for int stops at its maximum.
    EXPECT_EQ(percent_rounded(1e300, 1), 2147483647);
}

TEST(chars_test, leading_space_and_lowercase) {
    EXPECT_EQ(count_leading_space(" \t\nabc"), 3u);
    EXPECT_EQ(count_leading_space("abc"), 0u);
    EXPECT_EQ(count_leading_space(nullptr), 0u);
    EXPECT_EQ(count_leading_space(" \v\f\r"), 4u);
    // An array, because the text is changed in place. The two bytes at the end are a UTF-8 capital
    // letter and must stay as they are: only ASCII is lowered.
    char text[] = "Mixed CASE 42 \xc3\x84";
    lowercase_in_place(text);
    EXPECT_STREQ(text, "mixed case 42 \xc3\x84");
}

}  // namespace
