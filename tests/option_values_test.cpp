// The readers of option values: a number read whole or refused, decimal
// seconds to the microsecond, lists, and the note a refusal writes.
#include "option_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

given_option port_option(const char *value) { return {&row_of(option_id::port), "--port", value}; }

TEST(option_values_test, integers_are_read_whole) {
    struct row {
        const char *text;
        number_form form;
        long long value;
    };
    const row rows[] = {
        {"0", number_form::whole, 0},      {"3128", number_form::whole, 3128},
        {"+80", number_form::whole, 80},   {"-5", number_form::whole, -5},
        {" \t42", number_form::whole, 42}, {"007", number_form::whole, 7},
        {"", number_form::none, 0},        {"abc", number_form::none, 0},
        {"-", number_form::none, 0},       {"+ 5", number_form::none, 0},
        {"1O", number_form::trailing, 1},  {"4312x", number_form::trailing, 4312},
        {"5 ", number_form::trailing, 5},  {"1.5", number_form::trailing, 1},
    };
    for (const row &r : rows) {
        const integer_text read = read_integer_text(r.text);
        EXPECT_EQ(read.form, r.form) << '"' << r.text << '"';
        if (read.form != number_form::none) {
            EXPECT_EQ(read.value, r.value) << r.text;
        }
    }
    // Far beyond any range the magnitude stops growing, without overflow.
    const integer_text huge = read_integer_text("99999999999999999999999999");
    EXPECT_EQ(huge.form, number_form::whole);
    EXPECT_GT(huge.value, 1'000'000'000'000LL);
    EXPECT_LT(read_integer_text("-99999999999999999999999999").value, -1'000'000'000'000LL);
}

TEST(option_values_test, seconds_are_read_to_the_microsecond) {
    struct row {
        const char *text;
        number_form form;
        std::int64_t microseconds;
    };
    const row rows[] = {
        // Half a second, however it is written.
        {"0.5", number_form::whole, 500'000},
        {".5", number_form::whole, 500'000},
        {"+.5", number_form::whole, 500'000},
        {" 0.50", number_form::whole, 500'000},
        {"2", number_form::whole, 2'000'000},
        {"1.", number_form::whole, 1'000'000},
        {"0.000001", number_form::whole, 1},
        {"1.2345678", number_form::whole, 1'234'567},  // past the sixth decimal: dropped
        {"-0.25", number_form::whole, -250'000},
        {"0", number_form::whole, 0},
        {".", number_form::none, 0},
        {"+", number_form::none, 0},
        {"", number_form::none, 0},
        {"abc", number_form::none, 0},
        {"1,5", number_form::trailing, 1'000'000},
        {"5s", number_form::trailing, 5'000'000},
        {"0.5.", number_form::trailing, 500'000},
        {"1e3", number_form::trailing, 1'000'000},
    };
    for (const row &r : rows) {
        const seconds_text read = read_seconds_text(r.text);
        EXPECT_EQ(read.form, r.form) << '"' << r.text << '"';
        if (read.form != number_form::none) {
            EXPECT_EQ(read.microseconds, r.microseconds) << r.text;
        }
    }
    // Saturated, not wrapped, far beyond any wait.
    EXPECT_GT(read_seconds_text("99999999999999999999.9").microseconds, 1'000'000'000'000'000LL);
}

TEST(option_values_test, an_integer_outside_its_rule_is_refused_with_a_note) {
    const integer_rule rule{1, 65535, "a port is 1 to 65535"};
    struct row {
        const char *value;
        bool accepted;
        std::string note;
    };
    const row rows[] = {
        {"1", true, ""},
        {"65535", true, ""},
        {"0", false, "client: --port 0: a port is 1 to 65535\n"},
        {"65536", false, "client: --port 65536: a port is 1 to 65535\n"},
        {"80x", false, "client: --port 80x: a port is 1 to 65535\n"},
        {"", false, "client: --port '': a port is 1 to 65535\n"},
    };
    for (const row &r : rows) {
        usage_note note;
        long long value = -1;
        EXPECT_EQ(read_integer(port_option(r.value), rule, value, note), r.accepted) << r.value;
        EXPECT_EQ(note.line(), r.note) << r.value;
        if (r.accepted) {
            EXPECT_EQ(std::to_string(value), r.value);
        }
    }
    // Words of their own for each end, and digits alone when asked.
    const integer_rule ends{10, 20, "ten to twenty", "at least ten", "at most twenty", true};
    for (const auto &[value, said] :
         std::vector<std::pair<const char *, std::string>>{{"9", "at least ten"},
                                                           {"21", "at most twenty"},
                                                           {"+15", "ten to twenty"},
                                                           {" 15", "ten to twenty"}}) {
        usage_note note;
        long long read = 0;
        EXPECT_FALSE(read_integer(port_option(value), ends, read, note)) << value;
        EXPECT_EQ(note.line(), std::string("client: --port ") + value + ": " + said + "\n");
    }
}

TEST(option_values_test, seconds_outside_their_rule_are_refused_with_a_note) {
    const seconds_rule rule{1000, 60'000'000, "the wait is a number of seconds",
                            "the wait is at least 0.001 s", "the wait is at most 60 s"};
    struct row {
        const char *value;
        std::int64_t microseconds;  // -1: refused
        const char *said;
    };
    const row rows[] = {
        {"0.001", 1000, ""},
        {"60", 60'000'000, ""},
        {"+.5", 500'000, ""},
        {"0.0009", -1, "the wait is at least 0.001 s"},
        {"60.000001", -1, "the wait is at most 60 s"},
        {"1,5", -1, "the wait is a number of seconds"},
    };
    for (const row &r : rows) {
        usage_note note;
        std::int64_t read = 0;
        const given_option given{&row_of(option_id::interval), "-I", r.value};
        EXPECT_EQ(read_seconds(given, rule, read, note), r.microseconds >= 0) << r.value;
        if (r.microseconds >= 0) {
            EXPECT_EQ(read, r.microseconds) << r.value;
            EXPECT_EQ(note.line(), "");
        } else {
            EXPECT_EQ(note.line(), std::string("client: -I ") + r.value + ": " + r.said + "\n");
        }
    }
}

TEST(option_values_test, lists_are_read_item_by_item) {
    std::array<std::string_view, 3> items{};
    std::size_t count = 0;
    usage_note note;
    const given_option three{&row_of(option_id::host), "--host", "a,bb,c"};
    ASSERT_TRUE(read_list(three, "a list of up to 3 names", items, count, note));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(items[1], "bb");
    for (const char *bad : {"", "a,,b", "a,", ",a", "a,b,c,d"}) {
        const given_option given{&row_of(option_id::host), "--host", bad};
        EXPECT_FALSE(read_list(given, "a list of up to 3 names", items, count, note)) << bad;
        EXPECT_EQ(note.line(), std::string("client: --host ") + (*bad ? bad : "''") +
                                   ": a list of up to 3 names\n");
    }

    const integer_rule status{100, 599, "a status list is up to 4 codes from 100 to 599"};
    std::array<long long, 4> codes{};
    const given_option good{&row_of(option_id::port), "--port", "200,304, 404"};
    ASSERT_TRUE(read_integer_list(good, status, codes, count, note));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(codes[0], 200);
    EXPECT_EQ(codes[2], 404);
    for (const char *bad : {"", "200,", "2OO", "200,99", "200,600", "1,2,3,4,5", "200;304"}) {
        const given_option given{&row_of(option_id::port), "--port", bad};
        EXPECT_FALSE(read_integer_list(given, status, codes, count, note)) << bad;
    }
    const given_option five{&row_of(option_id::port), "--port", "200,200,200,200,200"};
    EXPECT_FALSE(read_integer_list(five, status, codes, count, note));
}

TEST(option_values_test, a_note_too_long_for_its_room_ends_cut) {
    usage_note note;
    const std::string long_text(2000, 'x');
    note_usage(note, "client: %s\n", long_text.c_str());
    EXPECT_EQ(note.length, note.text.size() - 1);
    EXPECT_EQ(note.line().substr(0, 8), "client: ");
    EXPECT_EQ(note.line().substr(note.length - 4), "...\n");
}

}  // namespace
