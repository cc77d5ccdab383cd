// The status list of --expect-status: codes and spans, and what is no list.
#include "status_list.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace {

struct match_case {
    const char *list;
    std::initializer_list<int> taken;
    std::initializer_list<int> refused;
};

const std::array<match_case, 6> match_cases = {{
    {"200", {200}, {199, 201, 304, -1}},
    {"200,304", {200, 304}, {201, 303, 305}},
    {"200-299,304", {200, 250, 299, 304}, {199, 300, 303, 305}},
    {"100-999", {100, 999}, {99, 1000, -1, 0}},
    {"304,200-204,404", {200, 204, 304, 404}, {205, 403}},
    {"500-500", {500}, {499, 501}},
}};

TEST(status_list_test, takes_the_listed_codes_and_spans_only) {
    for (const match_case &c : match_cases) {
        const status_list_reading reading = read_status_list(c.list);
        ASSERT_EQ(reading.problem, status_list_problem::none) << c.list;
        for (const int status : c.taken)
            EXPECT_TRUE(status_allowed(reading.list, status)) << c.list << " " << status;
        for (const int status : c.refused)
            EXPECT_FALSE(status_allowed(reading.list, status)) << c.list << " " << status;
    }
    EXPECT_EQ(read_status_list("200-299").list.allowed.count(), 100U);
}

struct problem_case {
    const char *text;
    status_list_problem problem;
};

constexpr std::array<problem_case, 14> problem_cases = {{
    {"", status_list_problem::empty_item},
    {",", status_list_problem::empty_item},
    {"200,", status_list_problem::empty_item},
    {",200", status_list_problem::empty_item},
    {"200,,304", status_list_problem::empty_item},
    {"20", status_list_problem::not_a_status},
    {"2000", status_list_problem::not_a_status},
    {"099", status_list_problem::not_a_status},
    {"2x0", status_list_problem::not_a_status},
    {" 200", status_list_problem::not_a_status},
    {"200-", status_list_problem::not_a_status},
    {"-200", status_list_problem::not_a_status},
    {"200-300-400", status_list_problem::not_a_status},
    {"299-200", status_list_problem::span_reversed},
}};

TEST(status_list_test, texts_that_are_no_list) {
    for (const problem_case &c : problem_cases) {
        const status_list_reading reading = read_status_list(c.text);
        EXPECT_EQ(reading.problem, c.problem) << '"' << c.text << '"';
        EXPECT_TRUE(reading.list.allowed.none()) << c.text;
    }
}

}  // namespace
