/*
 * Checks parse_http_date against a fixed table of texts and expected times, then against texts
 * rendered from known instants. The table runs once in the zone the process starts with and again
 * under four TZ settings, so a result that leaned on local time would show up as a mismatch. The
 * round trip goes the other way: an instant is broken down in UTC, written in three layouts, and
 * each text must parse back to the same number. The last test calls the readers beneath the parser
 * directly, to pin down month lookup, digit pairs and which layout each reader turns away.
 */
#include "http_date_parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render.h"

namespace {

constexpr std::time_t nov_6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

struct date_case {
    const char *text;
    std::time_t expected;
};

// Both table tests walk these rows. A row expecting -1 is a rejection, which is why the second
// before 1970, whose own count would be -1, sits among the rejected ones. The unknown month row
// equals 6 January 1994 08:49:37, since the lookup falls back to index 0.
const date_case cases[] = {
    {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
    {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
    {"Sun Nov  6 08:49:37 1994", nov_6_1994},
    {"  Sun Nov 6 08:49:37 1994\r\n", nov_6_1994},
    {"Sun, 6 Nov 1994 08:49:37 GMT", nov_6_1994},
    {"Sun,   06 Nov 1994 08:49:37 GMT", nov_6_1994},
    {"Sun, 06 nov 1994 08:49:37 GMT", nov_6_1994},
    {"Sun, 06 NOV 1994 08:49:37 GMT", nov_6_1994},
    {"Sun Nov  6 08:49:37 1994 extra", nov_6_1994},
    {"Xxx, 06 Nov 1994 08:49:37 UTC", nov_6_1994},  // weekday and zone are not checked
    {"Sun, 06 Xyz 1994 08:49:37 GMT", 757846177},   // unknown month: January
    {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
    {"Thu, 31 Dec 2020 23:59:59 GMT", 1609459199},
    {"Fri, 01 Jan 2021 00:00:00 GMT", 1609459200},  // the present day parses
    {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
    {"Thursday, 31-Dec-20 23:59:59 GMT", 1609459199},
    {"Friday, 01-Jan-21 00:00:00 GMT", 1609459200},
    {"Sunday, 01-Jan-69 00:00:00 GMT", 3124224000},  // 2069
    {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
    {"Wed, 31 Feb 1994 00:00:00 GMT", 762652800},   // normalised to 3 March 1994
    {"Sun, 28 Mar 2021 02:30:00 GMT", 1616898600},  // inside Europe's spring-forward gap
    {"Sun, 31 Oct 2021 02:30:00 GMT", 1635647400},  // inside Europe's autumn overlap
    {"Sun, 14 Mar 2021 02:30:00 GMT", 1615689000},  // inside America's spring-forward gap
    {"Sun, 07 Nov 2021 01:30:00 GMT", 1636248600},  // inside America's autumn overlap
    // Rejected.
    {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
    {"Sun, 06 Nov 1994 08:49:60 GMT", -1},
    {"Sun, 06 Nov 1994 24:49:37 GMT", -1},
    {"Sun, 00 Nov 1994 08:49:37 GMT", -1},
    {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
    {"Sun, 06 Nov 1994", -1},
    {"Sunday, 06-Nov-94", -1},
    {"Sun Nov  6 08:49:37", -1},
    {"Sun Nov  6 08:49:60 1994", -1},
    {"Sun Nov  6 08:49:37 99999999999999999999", -1},
    {"Sun Nov  6 -8:49:37 1994", -1},
    {"", -1},
    {",", -1},
    {"garbage", -1},
};

TEST(http_date_parse_test, layouts_and_range) {
    for (const date_case &c : cases) EXPECT_EQ(parse_http_date(c.text), c.expected) << c.text;
    // Null is checked apart from the table and gives the same -1 as unreadable text.
    EXPECT_EQ(parse_http_date(nullptr), -1);
}

TEST(http_date_parse_test, result_does_not_depend_on_the_local_zone) {
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        setenv("TZ", zone, 1);
        // The C library takes up the changed TZ here, so local-time conversions in the rows below
        // use the new zone. The gap and overlap rows matter most under Berlin and New York, where
        // those wall-clock times are missing or occur twice.
        tzset();
        for (const date_case &c : cases)
            EXPECT_EQ(parse_http_date(c.text), c.expected) << zone << ": " << c.text;
    }
    // Tests that run later in the same process find UTC, not the last zone of the loop.
    setenv("TZ", "UTC", 1);
    tzset();
}

// The three layouts of an instant, built from its broken-down UTC time.
void check_round_trip(std::time_t t) {
    std::tm u{};
    gmtime_r(&t, &u);
    // Indexed by tm_wday, which counts from Sunday as 0, so the order must stay. Only the RFC 850
    // layout spells the weekday out.
    constexpr const char *weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    char rfc850[64];
    char asctime_text[64];
    // The year keeps two digits: 2005 has tm_year 105, and 105 % 100 prints as 05.
    std::snprintf(rfc850, sizeof rfc850, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", weekdays[u.tm_wday],
                  u.tm_mday, month_names[u.tm_mon], u.tm_year % 100, u.tm_hour, u.tm_min, u.tm_sec);
    // The day is padded with a space, not a zero, so the sixth gives two spaces after the month.
    std::snprintf(asctime_text, sizeof asctime_text, "%s %s %2d %02d:%02d:%02d %d",
                  day_names[u.tm_wday], month_names[u.tm_mon], u.tm_mday, u.tm_hour, u.tm_min,
                  u.tm_sec, u.tm_year + 1900);
    const char *rfc1123 = http_date_text(t);
    // A failed ASSERT leaves only this helper; the caller's loop goes on with the next instant.
    ASSERT_EQ(parse_http_date(rfc1123), t) << rfc1123;
    ASSERT_EQ(parse_http_date(asctime_text), t) << asctime_text;
    // Two-digit years name only 1970 to 2069.
    if (u.tm_year + 1900 < 2070) {
        ASSERT_EQ(parse_http_date(rfc850), t) << rfc850;
    }
}

TEST(http_date_parse_test, round_trip_from_1970_to_9999) {
    // The step is 90 days and 1777 seconds, so the time of day moves by almost half an hour each
    // time while the dates pass through all seasons.
    for (std::time_t t = 0; t <= 253402300799; t += 7777777) check_round_trip(t);
    // The steps do not land on the last second of 9999, so it is checked by itself.
    check_round_trip(253402300799);
    check_round_trip(951782400);  // 29 February 2000
}

TEST(http_date_parse_test, field_readers) {
    struct month_case {
        const char *text;
        int index;
    };
    // Letter case is ignored. An unknown name gives 0, the same as January, and so does a text
    // that ends before its third letter.
    for (const month_case &m : {month_case{"Jan", 0},
                                {"feb", 1},
                                {"MAR", 2},
                                {"aPr", 3},
                                {"Dec", 11},
                                {"Xyz", 0},
                                {"Ma\0", 0}}) {
        EXPECT_EQ(month_index(m.text), m.index) << m.text;
    }
    EXPECT_EQ(two_digits("42"), 42);
    // A leading space counts as zero, which the space-padded day of the asctime layout needs.
    EXPECT_EQ(two_digits(" 7"), 7);
    EXPECT_EQ(two_digits("07"), 7);
    // The null check comes first because the next line reads through the result.
    ASSERT_NE(read_rfc1123_layout("Sun, 06 Nov 1994 08:49:37 GMT"), nullptr);
    EXPECT_EQ(read_rfc1123_layout("Sun, 06 Nov 1994 08:49:37 GMT")->tm_year, 94);
    EXPECT_EQ(read_rfc1123_layout("Sunday, 06-Nov-94 08:49:37 GMT"), nullptr);
    EXPECT_EQ(read_rfc850_layout("Sun, 06 Nov 1994 08:49:37 GMT"), nullptr);
    ASSERT_NE(read_rfc850_layout("Sunday, 06-Nov-05 08:49:37 GMT"), nullptr);
    // Years count from 1900, and two digits below 70 belong to the 2000s: 05 becomes 105, while 94
    // in the four-digit layout gives 94.
    EXPECT_EQ(read_rfc850_layout("Sunday, 06-Nov-05 08:49:37 GMT")->tm_year, 105);
    ASSERT_NE(read_asctime_layout("Sun Nov  6 08:49:37 1994"), nullptr);
    EXPECT_EQ(read_asctime_layout("Sun Nov  6 08:49:37 1994")->tm_mday, 6);
    EXPECT_EQ(read_asctime_layout("Sun Nov"), nullptr);
}

}  // namespace
