// Statistics over the total times of a ping series' successful exchanges,
// and the millisecond text they are reported in.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct series_statistics {              // a plain record the ping loop owns
    std::int64_t *totals_us = nullptr;  // every successful total, in order
    std::size_t count = 0;
    std::size_t capacity = 0;
};

void statistics_add(series_statistics &s, std::int64_t total_us);

/// Gives back the totals' block; `s` is then empty again.
void statistics_release(series_statistics &s);

struct statistics_summary {
    std::int64_t count = 0;
    std::int64_t min_us = 0, max_us = 0;
    double avg_us = 0, mdev_us = 0;  // mdev: population standard deviation, as ping prints it
    std::int64_t p50_us = 0, p90_us = 0, p99_us = 0;  // nearest rank: the ceil(p/100*N)-th smallest
};

/// The summary; count 0 (and zeros) when there is no sample. Sorts a copy of
/// the totals: `s` keeps them in arrival order, and more may be added after.
statistics_summary statistics_summarize(series_statistics &s);

/// Formats microseconds as milliseconds with three decimals into `out`:
/// 1234 -> "1.234", 0 -> "0.000", -1500 -> "-1.500"; exact for every value.
std::string_view milliseconds_text(std::int64_t microseconds, std::span<char, 32> out);

/// Same for a fractional value, rounded to the nearest microsecond (halves
/// away from zero). NaN and infinities give "nan", "inf" and "-inf".
std::string_view milliseconds_text(double microseconds, std::span<char, 32> out);
