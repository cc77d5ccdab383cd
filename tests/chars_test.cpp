/*
 * Checks that leading white space is counted in its six ASCII forms, with 0 for null, and that
 * lowercasing keeps non-ASCII bytes.
 */
#include "chars.h"

#include <gtest/gtest.h>

namespace {

TEST(chars_test, leading_space_and_lowercase) {
    EXPECT_EQ(count_leading_space(" \t\nabc"), 3u);
    EXPECT_EQ(count_leading_space("abc"), 0u);
    EXPECT_EQ(count_leading_space(nullptr), 0u);
    EXPECT_EQ(count_leading_space(" \v\f\r"), 4u);
    char text[] = "Mixed CASE 42 \xc3\x84";
    lowercase_in_place(text);
    EXPECT_STREQ(text, "mixed case 42 \xc3\x84");
}

}  // namespace
