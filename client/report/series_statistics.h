// Statistics over the total times of a ping series' exchanges, in bounded
// memory however long the series runs: the totals themselves up to 65 536,
// for exact percentiles; past that, log buckets whose percentiles are within
// 0.1 % of the true ones. Count, min, max, average and deviation
// come from running sums and stay exact at any length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "histogram.h"

/// How many totals are kept one by one; the one after them moves every
/// total into the log buckets. Half a MiB of totals, and as much again for
/// the sorted copy a summary takes: a series of any length stays within a
/// few MiB.
inline constexpr std::size_t exact_sample_limit = 65'536;

/// The log buckets: one per microsecond below 2^10, then 2^9 per power of
/// two, each 1/512 of its lower edge wide. A bucket's midpoint is within
/// 1/1024 (under 0.1 %) of any value in it; every power of two is an edge.
inline constexpr int bucket_bits = 9;
inline constexpr std::int64_t one_per_value_below = std::int64_t{1} << (bucket_bits + 1);
inline constexpr std::size_t bucket_count =
    static_cast<std::size_t>(one_per_value_below) +
    std::size_t{63 - (bucket_bits + 1)} * (std::size_t{1} << bucket_bits);

/// The bucket of a total of microseconds (0 or more).
std::size_t bucket_of(std::int64_t total_us);

/// The lowest total of bucket `index`, and how many totals it spans.
std::int64_t bucket_low(std::size_t index);
std::int64_t bucket_width(std::size_t index);

/// Running sums over some of the totals, exact whatever their count (while
/// the squares add up to under 2^128: microseconds of days, by the billion).
struct sample_moments {
    std::int64_t count = 0;
    std::int64_t min_us = 0, max_us = 0;
    unsigned __int128 sum = 0;
    unsigned __int128 sum_squares = 0;
};

/// The totals of a series, the successes and the others apart. Move-only; it
/// gives its blocks back when it goes.
struct series_statistics {
    // Every total in arrival order while there are at most
    // exact_sample_limit, each one that is no success stored as -1 - total;
    // none once they moved into the buckets.
    std::int64_t *totals_us = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    sample_moments successes;
    sample_moments unsuccessful;
    // Past the limit: bucket_count counts of the successes, then as many of
    // the others.
    std::int64_t *buckets = nullptr;

    series_statistics() = default;
    series_statistics(const series_statistics &) = delete;
    series_statistics &operator=(const series_statistics &) = delete;
    series_statistics(series_statistics &&other) noexcept;
    series_statistics &operator=(series_statistics &&other) noexcept;
    ~series_statistics();
};

/// Adds a total of microseconds (0 or more), a success unless said otherwise.
void statistics_add(series_statistics &s, std::int64_t total_us, bool success = true);

/// Gives back the totals' blocks; `s` is then empty again.
void statistics_release(series_statistics &s);

struct statistics_summary {
    std::int64_t count = 0;
    std::int64_t min_us = 0, max_us = 0;
    double avg_us = 0, mdev_us = 0;  // mdev: population standard deviation, as ping prints it
    std::int64_t p50_us = 0, p90_us = 0, p99_us = 0;  // nearest rank: the ceil(p/100*N)-th smallest
};

/// Which totals a summary is over.
enum class samples_of { all, successes };

/// The summary; count 0 (and zeros) when there is no sample. Percentiles are
/// exact while the totals are kept, else the midpoint of the bucket that
/// holds the true one, kept within min and max. `s` stays as it was, and
/// more may be added after.
statistics_summary statistics_summarize(const series_statistics &s,
                                        samples_of which = samples_of::all);

/// How many of the totals lie in each power of two of microseconds (as the
/// histogram counts them). Exact at any count, as every bucket lies within
/// one power of two.
octave_counts statistics_octaves(const series_statistics &s, samples_of which = samples_of::all);
