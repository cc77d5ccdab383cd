// The text histogram of -G: which buckets, and its rows as text.
#include "histogram.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "histogram_text.h"
#include "series_statistics.h"

namespace {

// A row covers totals from 2^low up to but not including 2^high microseconds, so {9, 10, 5} stands
// for five totals from 512 to 1023.
struct planned_row {
    int low, high;  // exponents of the edges
    std::int64_t count;
};

// Octave k counts the totals from 2^k to below 2^(k+1); those not listed are zero. The widening is
// the number of octaves joined in one row: 1 for powers of two, 2 for powers of four.
struct plan_case {
    std::string name;
    std::vector<std::pair<int, std::int64_t>> octaves;  // k, count
    int widening;
    std::vector<planned_row> rows;
};

// The expected widening is the smallest that fits twelve rows, and row edges are multiples of it,
// not offsets from the lowest octave. With octaves 0 and 62, a widening of 5 would need rows 0 to
// 12, which is thirteen; 6 gives rows 0 to 10, the last from 60 to 66. Likewise octave 5 under a
// widening of 2 lands in the row from 4 to 6.
TEST(histogram_test, buckets_from_the_lowest_to_the_highest_in_twelve_rows_at_most) {
    const plan_case cases[] = {
        {"no total", {}, 1, {}},
        {"one bucket", {{9, 5}}, 1, {{9, 10, 5}}},
        {"empty buckets between are shown",
         {{3, 2}, {6, 1}},
         1,
         {{3, 4, 2}, {4, 5, 0}, {5, 6, 0}, {6, 7, 1}}},
        {"twelve rows stay as they are",
         {{0, 1}, {11, 1}},
         1,
         {{0, 1, 1},
          {1, 2, 0},
          {2, 3, 0},
          {3, 4, 0},
          {4, 5, 0},
          {5, 6, 0},
          {6, 7, 0},
          {7, 8, 0},
          {8, 9, 0},
          {9, 10, 0},
          {10, 11, 0},
          {11, 12, 1}}},
        {"thirteen become powers of four",
         {{0, 1}, {12, 3}},
         2,
         {{0, 2, 1}, {2, 4, 0}, {4, 6, 0}, {6, 8, 0}, {8, 10, 0}, {10, 12, 0}, {12, 14, 3}}},
        {"edges of powers of four from the one below the lowest",
         {{5, 4}, {6, 1}, {9, 2}, {20, 7}},
         2,
         {{4, 6, 4},
          {6, 8, 1},
          {8, 10, 2},
          {10, 12, 0},
          {12, 14, 0},
          {14, 16, 0},
          {16, 18, 0},
          {18, 20, 0},
          {20, 22, 7}}},
        // Powers of 4 give 21 rows, of 8 14, of 16 11.
        {"widened until they fit",
         {{1, 1}, {2, 1}, {3, 1}, {40, 2}},
         4,
         {{0, 4, 3},
          {4, 8, 0},
          {8, 12, 0},
          {12, 16, 0},
          {16, 20, 0},
          {20, 24, 0},
          {24, 28, 0},
          {28, 32, 0},
          {32, 36, 0},
          {36, 40, 0},
          {40, 44, 2}}},
        {"the whole range",
         {{0, 1}, {62, 1}},
         6,
         {{0, 6, 1},
          {6, 12, 0},
          {12, 18, 0},
          {18, 24, 0},
          {24, 30, 0},
          {30, 36, 0},
          {36, 42, 0},
          {42, 48, 0},
          {48, 54, 0},
          {54, 60, 0},
          {60, 66, 1}}},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(c.name);
        octave_counts octaves{};
        for (const auto &[k, count] : c.octaves) octaves[static_cast<std::size_t>(k)] = count;
        const histogram h = plan_histogram(octaves);
        // Must stop the test on a mismatch, because the loop below indexes the expected rows by
        // the planned count.
        ASSERT_EQ(h.rows, c.rows.size());
        // Without rows no total was widened, so the value is left open.
        if (h.rows > 0) {
            EXPECT_EQ(h.widening, c.widening);
        }
        for (std::size_t i = 0; i < h.rows; ++i) {
            EXPECT_EQ(h.row[i].low_exponent, c.rows[i].low) << i;
            EXPECT_EQ(h.row[i].high_exponent, c.rows[i].high) << i;
            EXPECT_EQ(h.row[i].count, c.rows[i].count) << i;
        }
    }
}

// The rows here have edges 1, 4, 16 and so on up to 16384. A total on an edge belongs to the row
// above it: 4095 is in row 5, 4096 in row 6. Zero lies below the lowest edge yet goes to the first
// row, and a total at or past the top edge gives the row count, which is no valid index.
TEST(histogram_test, a_total_falls_in_the_row_of_its_power_of_two) {
    octave_counts octaves{};
    octaves[0] = 1;
    octaves[13] = 1;  // 13 rows: powers of four
    const histogram h = plan_histogram(octaves);
    ASSERT_EQ(h.rows, 7u);
    const std::pair<std::int64_t, std::size_t> cases[] = {
        {0, 0},  {1, 0},    {3, 0},    {4, 1},     {15, 1},
        {16, 2}, {4095, 5}, {4096, 6}, {16383, 6}, {16384, h.rows},  // above the top edge
    };
    for (const auto &[total, row] : cases) EXPECT_EQ(histogram_row_of(h, total), row) << total;
}

// Plans through the real planner, so the text cases cover planning and formatting together.
histogram rows_of(std::vector<std::pair<int, std::int64_t>> counts) {
    octave_counts octaves{};
    for (const auto &[k, count] : counts) octaves[static_cast<std::size_t>(k)] = count;
    return plan_histogram(octaves);
}

// Both percentiles are in microseconds, like the edges before they are printed as milliseconds.
std::string text_of(const histogram &h, std::int64_t p50, std::int64_t p99) {
    std::array<char, 4096> space{};
    text_sink out{space};
    format_histogram(out, h, p50, p99);
    return std::string(out.text());
}

// Bars scale to the fullest row at 40 marks and round to the nearest: with 7 as the fullest, 3
// gives 17.1, so 17, and 5 gives 28.6, so 29. A count of 1 beside 1000 would round to nothing but
// still gets one mark, which sets it apart from an empty row. The widened case ends at 2^66
// microseconds, which a 64-bit integer cannot hold, and its digits must still be exact.
TEST(histogram_test, rows_as_text) {
    struct text_case {
        std::string name;
        histogram h;
        std::int64_t p50, p99;
        std::string text;
    };
    const text_case cases[] = {
        {"marks on their rows; bars rounded, the fullest 40", rows_of({{8, 7}, {9, 3}, {10, 5}}),
         300, 1500,
         "  0.256 - 0.512 ms |######################################## 7 p50\n"
         "  0.512 - 1.024 ms |################# 3\n"
         "  1.024 - 2.048 ms |############################# 5 p99\n"},
        {"both marks on one row; an empty row between; a lone total gets one #",
         rows_of({{2, 1000}, {4, 1}}), 5, 7,
         "  0.004 - 0.008 ms |######################################## 1000 p50 p99\n"
         "  0.008 - 0.016 ms | 0\n"
         "  0.016 - 0.032 ms |# 1\n"},
        {"edges right-aligned so the bars line up", rows_of({{13, 2}, {14, 1}, {16, 1}}), 10'000,
         70'000,
         "   8.192 -  16.384 ms |######################################## 2 p50\n"
         "  16.384 -  32.768 ms |#################### 1\n"
         "  32.768 -  65.536 ms | 0\n"
         "  65.536 - 131.072 ms |#################### 1 p99\n"},
        {"widened edges past the 64-bit range", rows_of({{0, 1}, {62, 1}}), 0,
         std::int64_t{1} << 62,
         "                 0.001 -                 0.064 ms "
         "|######################################## 1 p50\n"
         "                 0.064 -                 4.096 ms | 0\n"
         "                 4.096 -               262.144 ms | 0\n"
         "               262.144 -             16777.216 ms | 0\n"
         "             16777.216 -           1073741.824 ms | 0\n"
         "           1073741.824 -          68719476.736 ms | 0\n"
         "          68719476.736 -        4398046511.104 ms | 0\n"
         "        4398046511.104 -      281474976710.656 ms | 0\n"
         "      281474976710.656 -    18014398509481.984 ms | 0\n"
         "    18014398509481.984 -  1152921504606846.976 ms | 0\n"
         "  1152921504606846.976 - 73786976294838206.464 ms "
         "|######################################## 1 p99\n"},
        {"no rows", rows_of({}), 0, 0, ""},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.h, c.p50, c.p99), c.text);
    }
}

// ---- the picture and the numbers agree ------------------------------------

struct parsed_row {
    // Edges are turned back into whole microseconds to compare them with totals without rounding.
    // The type limits this to series whose top edge fits 64 bits.
    long long low_us, high_us, count;
    bool p50, p99;
};

// The rows of a histogram's text; fails the test on a line of another form.
std::vector<parsed_row> parse_rows(const std::string &text) {
    // Groups 1 to 4 are the milliseconds and three decimals of the two edges, 5 the bar, 6 the
    // count, 7 and 8 the marks. The p50 must come before the p99 when a row has both. Static, so
    // the pattern is compiled once.
    static const std::regex row(
        R"(  +(\d+)\.(\d{3}) - +(\d+)\.(\d{3}) ms \|(#*) (\d+)( p50)?( p99)?)");
    std::vector<parsed_row> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, row)) << line;
        // A line that did not match has already failed the test; skipping it keeps stoll from
        // throwing on empty groups.
        if (!m.ready() || m.empty()) continue;
        // The decimals have exactly three digits, so they are microseconds as they stand: 1.024
        // becomes 1 * 1000 + 24. The leading zero is harmless, as stoll reads base ten by default.
        rows.push_back({std::stoll(m[1]) * 1000 + std::stoll(m[2]),
                        std::stoll(m[3]) * 1000 + std::stoll(m[4]), std::stoll(m[6]), m[7].matched,
                        m[8].matched});
    }
    return rows;
}

// A series' histogram against its own summary: the marked rows hold the
// p50 and p99, the counts add up, and each row counts the totals within its
// edges.
void expect_agreement(const std::vector<std::int64_t> &totals, const std::vector<bool> &success) {
    // The two vectors run in parallel and need the same length. Histogram and summary are taken
    // from one series, while the count per row is worked out again from the raw totals, so an
    // error shared by both would still show.
    series_statistics s;
    for (std::size_t i = 0; i < totals.size(); ++i) statistics_add(s, totals[i], success[i]);
    std::vector<char> space(8192);
    text_sink out{space};
    format_series_histogram(out, s);
    const statistics_summary summary = statistics_summarize(s);
    const std::vector<parsed_row> rows = parse_rows(std::string(out.text()));
    // Returns from this function when there are no rows, since front() and back() below need at
    // least one.
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), 12u);
    long long sum = 0;
    int p50_rows = 0, p99_rows = 0;
    for (const parsed_row &r : rows) {
        sum += r.count;
        // A total of 0 is raised to 1 for the comparison, because the lowest edge possible is 1
        // microsecond and the histogram puts such a total in its first row.
        long long within = 0;
        for (const std::int64_t t : totals)
            within += std::max<std::int64_t>(t, 1) >= r.low_us &&
                      std::max<std::int64_t>(t, 1) < r.high_us;
        EXPECT_EQ(r.count, within) << r.low_us;
        if (r.p50) {
            ++p50_rows;
            // The low edge is inclusive and the high one exclusive. A p50 of exactly 1024
            // therefore has to be marked on the row that starts at 1.024 ms, not on the one that
            // ends there.
            EXPECT_LE(r.low_us, summary.p50_us);
            EXPECT_LT(summary.p50_us, r.high_us);
        }
        if (r.p99) {
            ++p99_rows;
            EXPECT_LE(r.low_us, summary.p99_us);
            EXPECT_LT(summary.p99_us, r.high_us);
        }
    }
    // Together with the count per row this shows that no total is lost or counted twice.
    EXPECT_EQ(sum, summary.count);
    // Exactly one row carries each mark, even where both percentiles share a row.
    EXPECT_EQ(p50_rows, 1);
    EXPECT_EQ(p99_rows, 1);
    // Empty rows may stand only between filled ones, so the picture begins at the lowest total and
    // ends at the highest.
    EXPECT_NE(rows.front().count, 0);
    EXPECT_NE(rows.back().count, 0);
    statistics_release(s);
}

TEST(histogram_test, marks_agree_with_the_percentiles_on_a_second_mode) {
    // A fast mode and a slow one of about as many totals: the p50 is the
    // last fast total, right under an edge (1023 us) or right on one
    // (1024 us); the p99 is in the slow mode. One failure that kept its
    // report line counts, as in the statistics.
    const std::pair<int, std::int64_t> fast_cases[] = {{51, 1023}, {50, 1024}};
    for (const auto &[fast, value] : fast_cases) {
        SCOPED_TRACE(value);
        std::vector<std::int64_t> totals(static_cast<std::size_t>(fast), value);
        // The slow totals differ from one another and stay between 44850 and 49603, all inside the
        // octave from 32768 to 65535. The series thus spans at most seven octaves and is not
        // widened, which keeps 1024 a row edge.
        for (int i = fast; i < 100; ++i) totals.push_back(40'000 + 97 * i);
        std::vector<bool> success(totals.size(), true);
        // Index 3 is one of the fast totals, so leaving failures out would make the counts
        // disagree with the totals.
        success[3] = false;
        expect_agreement(totals, success);
    }
}

TEST(histogram_test, marks_agree_with_the_percentiles_on_a_single_outlier) {
    // 999 totals near 0.3 ms and one of 5 s: 15 powers of two, so powers of
    // four; the p99 is no outlier, and shares the p50's row.
    std::vector<std::int64_t> totals;
    // Values from 290 to 309 all lie in octave 8, and 5000000 lies in octave 22. Joined in pairs,
    // octaves 8 to 23 make the eight rows expected below.
    for (int i = 0; i < 999; ++i) totals.push_back(290 + i % 20);
    totals.push_back(5'000'000);
    const std::vector<bool> success(totals.size(), true);
    expect_agreement(totals, success);
    // expect_agreement keeps its series to itself, so the same totals are added again to compare
    // the exact text.
    series_statistics s;
    for (const std::int64_t t : totals) statistics_add(s, t);
    std::array<char, 4096> space{};
    text_sink out{space};
    format_series_histogram(out, s);
    // Edges right-aligned: the widest low edge has 8 characters, the widest
    // high one 9.
    EXPECT_EQ(std::string(out.text()),
              "     0.256 -     1.024 ms |######################################## 999 p50 p99\n"
              "     1.024 -     4.096 ms | 0\n"
              "     4.096 -    16.384 ms | 0\n"
              "    16.384 -    65.536 ms | 0\n"
              "    65.536 -   262.144 ms | 0\n"
              "   262.144 -  1048.576 ms | 0\n"
              "  1048.576 -  4194.304 ms | 0\n"
              "  4194.304 - 16777.216 ms |# 1\n");
    statistics_release(s);
}

// The seed is fixed, but the standard leaves the algorithm of the distribution to the library, so
// the values can differ between platforms. The test therefore checks agreement and not a fixed
// text.
TEST(histogram_test, past_a_million_totals_the_histogram_is_still_exact) {
    std::mt19937_64 random(5);
    // The first parameter is the mean of the logarithm, so the medians are 500 and 80000
    // microseconds.
    std::lognormal_distribution<double> fast(std::log(500.0), 0.4);
    std::lognormal_distribution<double> slow(std::log(80'000.0), 0.3);
    std::vector<std::int64_t> totals;
    // One total in seven is slow, about 14 percent. That leaves the p50 among the fast ones and
    // puts the p99 well inside the slow mode, so the two marks test different parts of the
    // picture.
    for (int i = 0; i < 1'200'000; ++i)
        totals.push_back(static_cast<std::int64_t>(i % 7 == 0 ? slow(random) : fast(random)));
    expect_agreement(totals, std::vector<bool>(totals.size(), true));
}

}  // namespace
