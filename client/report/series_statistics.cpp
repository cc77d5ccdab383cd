#include "series_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "alloc.h"

namespace {

// The nearest-rank percentile of sorted, non-empty `sorted`: its
// ceil(p/100*N)-th smallest value, in integers so that no rank is off by one.
std::int64_t nearest_rank(std::span<const std::int64_t> sorted, std::int64_t percent) {
    const auto n = static_cast<std::int64_t>(sorted.size());
    const std::int64_t rank = std::max<std::int64_t>(1, (percent * n + 99) / 100);
    return sorted[static_cast<std::size_t>(rank - 1)];
}

[[noreturn]] void out_of_memory() {
    notify_and_abort("client: ERROR: out of memory for the ping statistics.\n");
}

void grow(std::int64_t *&values, std::size_t &count, std::size_t &capacity, std::int64_t value) {
    if (count == capacity) {
        // An endless series grows by doubling; the C library's allocator
        // takes sizes beyond an int, which the checked ones do not.
        const std::size_t grown_capacity = capacity == 0 ? 64 : capacity * 2;
        void *grown = std::realloc(values, grown_capacity * sizeof *values);
        if (grown == nullptr) out_of_memory();
        values = static_cast<std::int64_t *>(grown);
        capacity = grown_capacity;
    }
    values[count++] = value;
}

}  // namespace

series_statistics::series_statistics(series_statistics &&other) noexcept
    : totals_us(std::exchange(other.totals_us, nullptr)),
      count(std::exchange(other.count, 0)),
      capacity(std::exchange(other.capacity, 0)),
      unsuccessful(std::exchange(other.unsuccessful, {})) {}

series_statistics &series_statistics::operator=(series_statistics &&other) noexcept {
    if (this != &other) {
        std::free(totals_us);
        std::free(unsuccessful.values);
        totals_us = std::exchange(other.totals_us, nullptr);
        count = std::exchange(other.count, 0);
        capacity = std::exchange(other.capacity, 0);
        unsuccessful = std::exchange(other.unsuccessful, {});
    }
    return *this;
}

series_statistics::~series_statistics() {
    std::free(totals_us);
    std::free(unsuccessful.values);
}

void statistics_add(series_statistics &s, std::int64_t total_us, bool success) {
    grow(s.totals_us, s.count, s.capacity, total_us);
    if (!success) {
        sample_block &u = s.unsuccessful;
        grow(u.values, u.count, u.capacity, total_us);
    }
}

void statistics_release(series_statistics &s) { s = series_statistics{}; }

statistics_summary statistics_summarize(const series_statistics &s, samples_of which) {
    statistics_summary summary;
    if (s.count == 0) return summary;
    auto *copy = static_cast<std::int64_t *>(std::malloc(s.count * sizeof(std::int64_t)));
    if (copy == nullptr) out_of_memory();
    const std::span<std::int64_t> all(copy, s.count);
    std::copy_n(s.totals_us, s.count, all.begin());
    std::sort(all.begin(), all.end());
    std::size_t n = all.size();
    if (which == samples_of::successes && s.unsuccessful.count > 0) {
        // Takes out one occurrence of each unsuccessful total: both sorted,
        // one merge pass.
        const std::span<std::int64_t> out(s.unsuccessful.values, s.unsuccessful.count);
        std::sort(out.begin(), out.end());
        std::size_t kept = 0;
        std::size_t next_out = 0;
        for (const std::int64_t value : all) {
            while (next_out < out.size() && out[next_out] < value) ++next_out;
            if (next_out < out.size() && out[next_out] == value) {
                ++next_out;
                continue;
            }
            all[kept++] = value;
        }
        n = kept;
    }
    if (n > 0) {
        const std::span<const std::int64_t> sorted = all.first(n);
        summary.count = static_cast<std::int64_t>(n);
        summary.min_us = sorted.front();
        summary.max_us = sorted.back();
        // Two passes in long double: the mean first, then the squared
        // deviations from it, which cannot cancel the way sum(x^2) - n*mean^2 can.
        long double sum = 0;
        for (const std::int64_t v : sorted) sum += static_cast<long double>(v);
        const long double mean = sum / static_cast<long double>(n);
        long double squares = 0;
        for (const std::int64_t v : sorted) {
            const long double d = static_cast<long double>(v) - mean;
            squares += d * d;
        }
        summary.avg_us = static_cast<double>(mean);
        // A double root: with math errors off it is one instruction, no library.
        summary.mdev_us = std::sqrt(static_cast<double>(squares / static_cast<long double>(n)));
        summary.p50_us = nearest_rank(sorted, 50);
        summary.p90_us = nearest_rank(sorted, 90);
        summary.p99_us = nearest_rank(sorted, 99);
    }
    std::free(copy);
    return summary;
}
