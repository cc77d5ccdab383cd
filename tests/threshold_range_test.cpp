// Threshold ranges as the monitoring-plugins guidelines define them: the
// table of example ranges, each edge on both sides, and the texts that are
// no range.
#include "threshold_range.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::string range_text(const threshold_range &range) {
    std::array<char, 512> space{};
    text_sink out{space};
    append_range(out, range);
    return std::string(out.text());
}

struct alert_case {
    const char *range;
    double value;
    bool alerts;
};

// The guidelines' table: 10 alerts below 0 or above 10; 10: below 10;
// ~:10 above 10; 10:20 below 10 or above 20; @10:20 from 10 to 20. Each
// edge is inside the range, and a step past it is not.
constexpr std::array<alert_case, 34> alert_cases = {{
    {"10", -0.001, true},    {"10", 0, false},          {"10", 5, false},
    {"10", 10, false},       {"10", 10.001, true},      {"10:", 9.999, true},
    {"10:", 10, false},      {"10:", 1e300, false},     {"10:", -5, true},
    {"~:10", -1e300, false}, {"~:10", 10, false},       {"~:10", 10.5, true},
    {"10:20", 9.99, true},   {"10:20", 10, false},      {"10:20", 20, false},
    {"10:20", 20.01, true},  {"@10:20", 9.99, false},   {"@10:20", 10, true},
    {"@10:20", 15, true},    {"@10:20", 20, true},      {"@10:20", 20.01, false},
    {"-5:-1", -3, false},    {"-5:-1", 0, true},        {"-5:-1", -5.5, true},
    {"0.5:2.25", 0.4, true}, {"0.5:2.25", 2.25, false}, {"0.5:2.25", 2.26, true},
    {"~:", -1e300, false},   {"~:", 1e300, false},      {"@~:", 0, true},
    {"@10", 0, true},        {"@10", 10.5, false},      {"@10:", 9, false},
    {"@10:", 10, true},
}};

TEST(threshold_range_test, alerts_as_the_guidelines_table_says) {
    for (const alert_case &c : alert_cases) {
        const range_reading reading = read_threshold_range(c.range);
        ASSERT_EQ(reading.problem, range_problem::none) << c.range;
        EXPECT_EQ(range_alerts(reading.range, c.value), c.alerts) << c.range << " at " << c.value;
    }
}

TEST(threshold_range_test, reads_the_edges_it_is_given) {
    const range_reading plain = read_threshold_range("10");
    EXPECT_EQ(plain.range.start, 0);
    EXPECT_EQ(plain.range.end, 10);
    EXPECT_FALSE(plain.range.start_unbounded || plain.range.end_unbounded || plain.range.inside);
    const range_reading open = read_threshold_range("~:-2.5");
    EXPECT_TRUE(open.range.start_unbounded);
    EXPECT_EQ(open.range.end, -2.5);
    const range_reading inside = read_threshold_range("@1.5:");
    EXPECT_TRUE(inside.range.inside);
    EXPECT_EQ(inside.range.start, 1.5);
    EXPECT_TRUE(inside.range.end_unbounded);
}

struct problem_case {
    const char *text;
    range_problem problem;
};

constexpr std::array<problem_case, 18> problem_cases = {{
    {"", range_problem::empty},
    {"@", range_problem::empty},
    {":10", range_problem::not_a_number},
    {":", range_problem::not_a_number},
    {"~", range_problem::not_a_number},
    {"10:~", range_problem::not_a_number},
    {"abc", range_problem::not_a_number},
    {"1e3", range_problem::not_a_number},
    {"inf", range_problem::not_a_number},
    {"nan", range_problem::not_a_number},
    {"+5", range_problem::not_a_number},
    {" 5", range_problem::not_a_number},
    {"5 ", range_problem::not_a_number},
    {"5.", range_problem::not_a_number},
    {".5", range_problem::not_a_number},
    {"1:2:3", range_problem::not_a_number},
    {"@@1", range_problem::not_a_number},
    {"20:10", range_problem::start_above_end},
}};

TEST(threshold_range_test, texts_that_are_no_range) {
    for (const problem_case &c : problem_cases)
        EXPECT_EQ(read_threshold_range(c.text).problem, c.problem) << '"' << c.text << '"';
    // A number beyond a double's range is no number either.
    const std::string huge = "1" + std::string(400, '0');
    EXPECT_EQ(read_threshold_range(huge).problem, range_problem::not_a_number);
}

TEST(threshold_range_test, writes_each_range_in_its_shortest_form) {
    const std::array<std::pair<const char *, const char *>, 9> forms = {{
        {"10", "10"},
        {"0:10", "10"},
        {"10:", "10:"},
        {"0:", "0:"},
        {"~:10", "~:10"},
        {"10:20", "10:20"},
        {"@10:20", "@10:20"},
        {"-0.25:1.5", "-0.25:1.5"},
        {"~:", "~:"},
    }};
    for (const auto &[text, form] : forms) {
        const range_reading reading = read_threshold_range(text);
        ASSERT_EQ(reading.problem, range_problem::none) << text;
        const std::string written = range_text(reading.range);
        EXPECT_EQ(written, form) << text;
        // What it writes reads back as the same range.
        const range_reading again = read_threshold_range(written);
        ASSERT_EQ(again.problem, range_problem::none) << written;
        EXPECT_EQ(range_text(again.range), written);
    }
    EXPECT_EQ(range_text(at_least(90)), "90:");
    EXPECT_EQ(range_text(at_most(3600)), "~:3600");
    // Large and small numbers keep their digits, without an exponent.
    EXPECT_EQ(range_text(at_most(1e21)), "~:1000000000000000000000");
    EXPECT_EQ(range_text(at_least(0.0001)), "0.0001:");
}

TEST(threshold_range_test, helpers_alert_on_the_side_they_say) {
    EXPECT_TRUE(range_alerts(at_least(90), 89.9));
    EXPECT_FALSE(range_alerts(at_least(90), 90));
    EXPECT_TRUE(range_alerts(at_most(60), 60.5));
    EXPECT_FALSE(range_alerts(at_most(60), 60));
    EXPECT_FALSE(range_alerts(at_most(60), -1e9));
}

}  // namespace
