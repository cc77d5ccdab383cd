// The buckets of a series' text histogram (-G): [2^k, 2^(k+1)) microseconds,
// one row each from the lowest non-empty bucket to the highest, empty ones
// between them shown; when that is more than 12 rows, the edges are widened
// to powers of 4, then 8, and so on (2^w for w = 1, 2, 3, ..., edges at
// 2^(w*j) us) until at most 12 rows remain. Pure: counts in, rows out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// How many totals lie in each power of two of microseconds: [2^k, 2^(k+1))
/// counts in k; a total under 1 us counts in k = 0.
using octave_counts = std::array<std::int64_t, 63>;

/// The k of a total of microseconds.
int octave_of(std::int64_t total_us);

inline constexpr std::size_t histogram_max_rows = 12;

struct histogram_row {
    int low_exponent = 0;  // the row spans [2^low_exponent, 2^high_exponent) us
    int high_exponent = 0;
    std::int64_t count = 0;
};

struct histogram {
    int widening = 1;  // w: the edges are powers of 2^w
    std::size_t rows = 0;
    std::array<histogram_row, histogram_max_rows> row{};
};

/// The rows for `octaves`; none when every count is 0.
histogram plan_histogram(const octave_counts &octaves);

/// The index of the row holding a total of microseconds; `h.rows` when none
/// does.
std::size_t histogram_row_of(const histogram &h, std::int64_t total_us);
