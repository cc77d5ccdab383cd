// The check that a table's rows sit at their keys' indexes, on tables in
// order and out of it, at compile time and at run time.
#include "table_order.h"

#include <gtest/gtest.h>

#include <array>

namespace {

enum class colour { red, green, blue };

struct colour_row {
    colour key;
    const char *name;
};

constexpr std::array<colour_row, 3> in_order = {
    {{colour::red, "red"}, {colour::green, "green"}, {colour::blue, "blue"}}};
constexpr std::array<colour_row, 3> swapped = {
    {{colour::red, "red"}, {colour::blue, "blue"}, {colour::green, "green"}}};
constexpr std::array<colour_row, 2> shifted = {{{colour::green, "green"}, {colour::blue, "blue"}}};
constexpr std::array<colour_row, 0> empty = {};

static_assert(rows_in_key_order(in_order, &colour_row::key));
static_assert(!rows_in_key_order(swapped, &colour_row::key));
static_assert(!rows_in_key_order(shifted, &colour_row::key));
static_assert(rows_in_key_order(empty, &colour_row::key));

TEST(table_order_test, rows_are_in_order_only_where_each_key_is_its_index) {
    std::array<colour_row, 3> table = in_order;
    EXPECT_TRUE(rows_in_key_order(table, &colour_row::key));
    table[2].key = colour::red;
    EXPECT_FALSE(rows_in_key_order(table, &colour_row::key));
    EXPECT_FALSE(rows_in_key_order(swapped, &colour_row::key));
}

}  // namespace
