/*
 * Compares the text made for errno values, HTTP dates, log times and integers with exact strings.
 * The time tests pass fixed seconds, so they do not depend on the clock. in_zone changes the zone
 * of the whole process and puts UTC back, so its calls must not overlap.
 */
#include "render.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs `body` with the local zone set to `zone`, restoring UTC afterwards.
template <typename F>
void in_zone(const char *zone, F body) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; localtime_r need not look at the variable itself.
    tzset();
    body();
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(render_test, errno_text_known_and_unknown) {
    errno = 2;
    EXPECT_EQ(std::string(errno_text()), std::string("(2) ") + std::strerror(2));
    // Numbers without a system message give a fixed word, not the C library's own wording.
    errno = -1;
    EXPECT_STREQ(errno_text(), "(-1) Unknown");
    errno = 100000;
    EXPECT_STREQ(errno_text(), "(100000) Unknown");
}

TEST(render_test, http_date_text_examples) {
    struct row {
        std::time_t seconds;
        const char *expected;
    };
    // Includes a leap day in a century year and the last second that has a four-digit year.
    for (const row &r :
         {row{0, "Thu, 01 Jan 1970 00:00:00 GMT"}, row{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
          row{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
          row{253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"}}) {
        EXPECT_STREQ(http_date_text(r.seconds), r.expected);
    }
}

TEST(render_test, http_date_text_ignores_locale_and_zone) {
    // Local time there is five hours behind, so a result in local time would read 03:49:37.
    in_zone("America/New_York",
            [] { EXPECT_STREQ(http_date_text(784111777), "Sun, 06 Nov 1994 08:49:37 GMT"); });
}

TEST(render_test, log_time_text_zone_field) {
    struct row {
        // POSIX zone strings count hours west as positive: <-07>7 is seven hours behind UTC, so
        // 20:55:36 becomes 13:55:36.
        const char *zone;
        std::time_t seconds;
        const char *expected;
    };
    // 10 Oct 2000 20:55:36 UTC.
    const row rows[] = {
        {"UTC", 971211336, "10/Oct/2000:20:55:36 +0000"},
        {"<-07>7", 971211336, "10/Oct/2000:13:55:36 -0700"},
        {"<-0330>3:30", 971211336, "10/Oct/2000:17:25:36 -0330"},
        {"<+0530>-5:30", 971211336, "11/Oct/2000:02:25:36 +0530"},
        // Less than an hour west: the minus sign stays.
        {"<-0030>0:30", 971211336, "10/Oct/2000:20:25:36 -0030"},
        // Straddling a year end, both ways.
        {"<-05>5", 946684800, "31/Dec/1999:19:00:00 -0500"},
        {"<+09>-9", 946681200, "01/Jan/2000:08:00:00 +0900"},
    };
    for (const row &r : rows) {
        in_zone(r.zone, [&] { EXPECT_STREQ(log_time_text(r.seconds), r.expected) << r.zone; });
    }
}

TEST(render_test, int_text_overwrites_its_buffer) {
    const char *first = int_text(-42);
    EXPECT_STREQ(first, "-42");
    const char *second = int_text(2147483647);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2147483647");
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_STREQ(int_text(-2147483647 - 1), "-2147483648");
}

}  // namespace
