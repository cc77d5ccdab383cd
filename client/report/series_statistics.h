// Statistics over the total times of a ping series' exchanges.
#pragma once

#include <cstddef>
#include <cstdint>

/// A block of totals in arrival order.
struct sample_block {
    std::int64_t *values = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

/// The totals of a series in arrival order, and apart the few of them that
/// do not count as successes; move-only, it gives its blocks back when it goes.
struct series_statistics {
    std::int64_t *totals_us = nullptr;  // every total, in order
    std::size_t count = 0;
    std::size_t capacity = 0;
    sample_block unsuccessful;  // the totals among them that are no success

    series_statistics() = default;
    series_statistics(const series_statistics &) = delete;
    series_statistics &operator=(const series_statistics &) = delete;
    series_statistics(series_statistics &&other) noexcept;
    series_statistics &operator=(series_statistics &&other) noexcept;
    ~series_statistics();
};

/// Adds a total of microseconds (0 or more), a success unless said otherwise.
void statistics_add(series_statistics &s, std::int64_t total_us, bool success = true);

/// Gives back the totals' block; `s` is then empty again.
void statistics_release(series_statistics &s);

struct statistics_summary {
    std::int64_t count = 0;
    std::int64_t min_us = 0, max_us = 0;
    double avg_us = 0, mdev_us = 0;  // mdev: population standard deviation, as ping prints it
    std::int64_t p50_us = 0, p90_us = 0, p99_us = 0;  // nearest rank: the ceil(p/100*N)-th smallest
};

/// Which totals a summary is over.
enum class samples_of { all, successes };

/// The summary; count 0 (and zeros) when there is no sample. Sorts a copy of
/// the totals: `s` keeps them in arrival order, and more may be added after.
statistics_summary statistics_summarize(const series_statistics &s,
                                        samples_of which = samples_of::all);
