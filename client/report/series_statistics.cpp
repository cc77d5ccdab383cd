/*
 * Keeps the total times of a series and turns them into a summary or into counts per power of two.
 * statistics_add updates the running moments of the successes or of the others, then stores the
 * total in a growing block or, past exact_sample_limit, as a count in a log bucket. The `buckets`
 * pointer tells which form is in use: null means the block. Summaries take count, extremes,
 * average and deviation from the moments, and percentiles from the stored form.
 */
#include "series_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "alloc.h"

namespace {

// The nearest-rank position of percentile `percent` among `n` totals: the
// ceil(p/100*N)-th smallest, in integers so that no rank is off by one.
std::int64_t rank_of(std::int64_t percent, std::int64_t n) {
    // Adding 99 before the division rounds up: for 90 % of 10 totals, 999 / 100 gives rank 9, and
    // for 99 %, 1089 / 100 gives rank 10.
    return std::max<std::int64_t>(1, (percent * n + 99) / 100);
}

[[noreturn]] void out_of_memory() {
    notify_and_abort("client: ERROR: out of memory for the ping statistics.\n");
}

// A total as stored in the block: successes as they are, the others apart.
constexpr std::int64_t stored(std::int64_t total_us, bool success) {
    // The -1 keeps an unsuccessful total of 0 apart from a success of 0; 5 becomes -6, and
    // total_of turns it back into 5. This needs a total that is not negative.
    return success ? total_us : -1 - total_us;
}
constexpr std::int64_t total_of(std::int64_t value) { return value >= 0 ? value : -1 - value; }
constexpr bool is_success(std::int64_t value) { return value >= 0; }

void moments_add(sample_moments &m, std::int64_t total_us) {
    if (m.count == 0 || total_us < m.min_us) m.min_us = total_us;
    if (m.count == 0 || total_us > m.max_us) m.max_us = total_us;
    ++m.count;
    // Widened before it is multiplied, since the square of a total of about 51 minutes already
    // passes the signed 64-bit range.
    const auto value = static_cast<unsigned __int128>(total_us);
    m.sum += value;
    m.sum_squares += value * value;
}

sample_moments merged(const sample_moments &a, const sample_moments &b) {
    // An empty side must not take part: its min_us of 0 would pass for the smallest total.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    sample_moments m;
    m.count = a.count + b.count;
    m.min_us = std::min(a.min_us, b.min_us);
    m.max_us = std::max(a.max_us, b.max_us);
    m.sum = a.sum + b.sum;
    m.sum_squares = a.sum_squares + b.sum_squares;
    return m;
}

// The population deviation from exact sums: n * variance is
// sum_squares - sum^2 / n, taken apart as sum = q n + r so that every
// product stays within the sums' range and only r^2 / n (below n) is a
// fraction.
double deviation(const sample_moments &m) {
    // For totals 1, 2 and 4: sum 7 gives q 2 and r 1, `whole` is 21 - 12 - 4 = 5, the spread 5 -
    // 1/3, the variance about 1.556 and the result about 1.247. The count must not be 0, which
    // statistics_summarize rules out before the call.
    const auto n = static_cast<unsigned __int128>(m.count);
    const unsigned __int128 q = m.sum / n;
    const unsigned __int128 r = m.sum % n;
    const unsigned __int128 whole = m.sum_squares - q * q * n - 2 * q * r;
    const long double spread = static_cast<long double>(whole) -
                               static_cast<long double>(r * r) / static_cast<long double>(n);
    // Held at 0 or more so that rounding cannot hand a negative number to the root.
    const long double variance = std::max<long double>(0, spread) / static_cast<long double>(n);
    // A double root: with math errors off it is one instruction, no library.
    return std::sqrt(static_cast<double>(variance));
}

std::int64_t *allocate_values(std::size_t count) {
    auto *values = static_cast<std::int64_t *>(std::malloc(count * sizeof(std::int64_t)));
    if (values == nullptr) out_of_memory();
    return values;
}

// Moves every kept total into the buckets and gives the block back.
void move_into_buckets(series_statistics &s) {
    s.buckets = static_cast<std::int64_t *>(std::calloc(2 * bucket_count, sizeof(std::int64_t)));
    if (s.buckets == nullptr) out_of_memory();
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::int64_t value = s.totals_us[i];
        const std::size_t half = is_success(value) ? 0 : bucket_count;
        ++s.buckets[half + bucket_of(total_of(value))];
    }
    std::free(s.totals_us);
    s.totals_us = nullptr;
    s.count = 0;
    s.capacity = 0;
}

void keep(series_statistics &s, std::int64_t value) {
    if (s.count == s.capacity) {
        // Doubling up to the limit, and not beyond it; the C library's
        // allocator takes sizes beyond an int, which the checked ones do not.
        const std::size_t grown_capacity =
            s.capacity == 0 ? 64 : std::min(s.capacity * 2, exact_sample_limit);
        // On the first call the pointer is null and realloc allocates afresh; later it carries the
        // kept totals over. The capacity doubles from 64 to 524288, then goes to 1000000 instead
        // of 1048576.
        void *grown = std::realloc(s.totals_us, grown_capacity * sizeof *s.totals_us);
        if (grown == nullptr) out_of_memory();
        s.totals_us = static_cast<std::int64_t *>(grown);
        s.capacity = grown_capacity;
    }
    s.totals_us[s.count++] = value;
}

// The percentiles of the kept totals of `which`, exactly.
void exact_percentiles(const series_statistics &s, samples_of which, std::int64_t n,
                       statistics_summary &summary) {
    // Sorting a copy leaves the block in arrival order. `n` must be the number of totals that
    // `which` selects, as the ranks index the sorted copy.
    std::int64_t *copy = allocate_values(static_cast<std::size_t>(n));
    std::size_t length = 0;
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::int64_t value = s.totals_us[i];
        if (which == samples_of::all || is_success(value)) copy[length++] = total_of(value);
    }
    const std::span<std::int64_t> sorted(copy, length);
    std::sort(sorted.begin(), sorted.end());
    const auto at_rank = [&](std::int64_t percent) {
        return sorted[static_cast<std::size_t>(rank_of(percent, n) - 1)];
    };
    summary.p50_us = at_rank(50);
    summary.p90_us = at_rank(90);
    summary.p99_us = at_rank(99);
    std::free(copy);
}

// The percentiles from the buckets: the midpoint of the bucket that holds
// each rank, within the exact min and max.
void bucket_percentiles(const series_statistics &s, samples_of which, std::int64_t n,
                        statistics_summary &summary) {
    const std::int64_t percents[] = {50, 90, 99};
    std::int64_t *const results[] = {&summary.p50_us, &summary.p90_us, &summary.p99_us};
    std::size_t next = 0;
    std::int64_t below = 0;
    // The percentiles rise, so one pass over the buckets finds them all, with `below` counting the
    // totals up to and including bucket i.
    for (std::size_t i = 0; i < bucket_count && next < 3; ++i) {
        below += s.buckets[i];
        if (which == samples_of::all) below += s.buckets[bucket_count + i];
        // A loop, as one crowded bucket can hold several ranks. The clamp matters at the edges: if
        // each total is 1024, the bucket's midpoint is 1025 but the result is 1024.
        while (next < 3 && below >= rank_of(percents[next], n)) {
            const std::int64_t middle = bucket_low(i) + bucket_width(i) / 2;
            *results[next++] = std::clamp(middle, summary.min_us, summary.max_us);
        }
    }
}

}  // namespace

std::size_t bucket_of(std::int64_t total_us) {
    if (total_us < one_per_value_below)
        return static_cast<std::size_t>(std::max<std::int64_t>(0, total_us));
    // 3000 has octave 11 and shift 2; 3000 >> 2 is 750, so `within` is 238 and the bucket is 1024
    // + 512 + 238 = 1774.
    const int octave = std::bit_width(static_cast<std::uint64_t>(total_us)) - 1;
    const int shift = octave - bucket_bits;
    const auto within = static_cast<std::size_t>((total_us >> shift) - (1 << bucket_bits));
    return static_cast<std::size_t>(one_per_value_below) +
           static_cast<std::size_t>(octave - (bucket_bits + 1)) * (1 << bucket_bits) + within;
}

std::int64_t bucket_low(std::size_t index) {
    if (index < static_cast<std::size_t>(one_per_value_below))
        return static_cast<std::int64_t>(index);
    // Undoes bucket_of: index 1774 gives past 750, shift 2 and within 238, so the lowest total is
    // 750 << 2 = 3000; bucket_width gives 4, for 3000 to 3003.
    const std::size_t past = index - static_cast<std::size_t>(one_per_value_below);
    const int shift = static_cast<int>(past >> bucket_bits) + 1;
    const auto within = static_cast<std::int64_t>(past & ((1 << bucket_bits) - 1));
    return ((std::int64_t{1} << bucket_bits) + within) << shift;
}

std::int64_t bucket_width(std::size_t index) {
    if (index < static_cast<std::size_t>(one_per_value_below)) return 1;
    const std::size_t past = index - static_cast<std::size_t>(one_per_value_below);
    return std::int64_t{1} << ((past >> bucket_bits) + 1);
}

// The source is left empty, its pointers null, so that its destructor does not free blocks that
// now belong to this object.
series_statistics::series_statistics(series_statistics &&other) noexcept
    : totals_us(std::exchange(other.totals_us, nullptr)),
      count(std::exchange(other.count, 0)),
      capacity(std::exchange(other.capacity, 0)),
      successes(std::exchange(other.successes, {})),
      unsuccessful(std::exchange(other.unsuccessful, {})),
      buckets(std::exchange(other.buckets, nullptr)) {}

series_statistics &series_statistics::operator=(series_statistics &&other) noexcept {
    if (this != &other) {
        std::free(totals_us);
        std::free(buckets);
        totals_us = std::exchange(other.totals_us, nullptr);
        count = std::exchange(other.count, 0);
        capacity = std::exchange(other.capacity, 0);
        successes = std::exchange(other.successes, {});
        unsuccessful = std::exchange(other.unsuccessful, {});
        buckets = std::exchange(other.buckets, nullptr);
    }
    return *this;
}

series_statistics::~series_statistics() {
    std::free(totals_us);
    std::free(buckets);
}

void statistics_add(series_statistics &s, std::int64_t total_us, bool success) {
    // A negative total counts as 0; stored as it is, its sign would mark it as unsuccessful.
    total_us = std::max<std::int64_t>(0, total_us);
    moments_add(success ? s.successes : s.unsuccessful, total_us);
    // Tested before the new total is stored, so one million totals stay exact and the next one
    // triggers the move, then lands in a bucket itself.
    if (s.buckets == nullptr && s.count == exact_sample_limit) move_into_buckets(s);
    if (s.buckets != nullptr)
        ++s.buckets[(success ? 0 : bucket_count) + bucket_of(total_us)];
    else
        keep(s, stored(total_us, success));
}

void statistics_release(series_statistics &s) { s = series_statistics{}; }

statistics_summary statistics_summarize(const series_statistics &s, samples_of which) {
    const sample_moments m =
        which == samples_of::all ? merged(s.successes, s.unsuccessful) : s.successes;
    statistics_summary summary;
    // Without samples the zeros stand; going on would divide by a count of 0.
    if (m.count == 0) return summary;
    summary.count = m.count;
    summary.min_us = m.min_us;
    summary.max_us = m.max_us;
    summary.avg_us =
        static_cast<double>(static_cast<long double>(m.sum) / static_cast<long double>(m.count));
    summary.mdev_us = deviation(m);
    // Comes after min_us and max_us are set, as bucket_percentiles clamps to them.
    if (s.buckets == nullptr)
        exact_percentiles(s, which, m.count, summary);
    else
        bucket_percentiles(s, which, m.count, summary);
    return summary;
}

octave_counts statistics_octaves(const series_statistics &s, samples_of which) {
    octave_counts counts{};
    const auto octave = [](std::int64_t total_us) {
        return static_cast<std::size_t>(octave_of(total_us));
    };
    if (s.buckets == nullptr) {
        for (std::size_t i = 0; i < s.count; ++i) {
            const std::int64_t value = s.totals_us[i];
            if (which == samples_of::all || is_success(value)) ++counts[octave(total_of(value))];
        }
        return counts;
    }
    for (std::size_t i = 0; i < bucket_count; ++i) {
        std::int64_t in_bucket = s.buckets[i];
        if (which == samples_of::all) in_bucket += s.buckets[bucket_count + i];
        // The lowest total can speak for the whole bucket because no bucket crosses a power of
        // two.
        counts[octave(bucket_low(i))] += in_bucket;
    }
    return counts;
}
