#include "series_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "rounding.h"

namespace {

// The nearest-rank percentile of sorted, non-empty `sorted`: its
// ceil(p/100*N)-th smallest value, in integers so that no rank is off by one.
std::int64_t nearest_rank(std::span<const std::int64_t> sorted, std::int64_t percent) {
    const auto n = static_cast<std::int64_t>(sorted.size());
    const std::int64_t rank = std::max<std::int64_t>(1, (percent * n + 99) / 100);
    return sorted[static_cast<std::size_t>(rank - 1)];
}

}  // namespace

void statistics_add(series_statistics &s, std::int64_t total_us) {
    if (s.count == s.capacity) {
        // An endless series grows by doubling; the C library's allocator
        // takes sizes beyond an int, which the checked ones do not.
        const std::size_t capacity = s.capacity == 0 ? 64 : s.capacity * 2;
        void *grown = std::realloc(s.totals_us, capacity * sizeof *s.totals_us);
        if (grown == nullptr)
            notify_and_abort("client: ERROR: out of memory for the ping statistics.\n");
        s.totals_us = static_cast<std::int64_t *>(grown);
        s.capacity = capacity;
    }
    s.totals_us[s.count++] = total_us;
}

void statistics_release(series_statistics &s) {
    std::free(s.totals_us);
    s = series_statistics{};
}

statistics_summary statistics_summarize(series_statistics &s) {
    statistics_summary summary;
    if (s.count == 0) return summary;
    auto *copy = static_cast<std::int64_t *>(std::malloc(s.count * sizeof(std::int64_t)));
    if (copy == nullptr)
        notify_and_abort("client: ERROR: out of memory for the ping statistics.\n");
    std::memcpy(copy, s.totals_us, s.count * sizeof(std::int64_t));
    const std::span<std::int64_t> sorted(copy, s.count);
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<std::int64_t>(sorted.size());
    summary.count = n;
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
    std::free(copy);
    return summary;
}

std::string_view milliseconds_text(std::int64_t microseconds, std::span<char, 32> out) {
    char *at = out.data();
    // The magnitude in unsigned arithmetic, so that the most negative value is exact too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(microseconds);
    if (microseconds < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    at = std::to_chars(at, out.data() + out.size(), magnitude / 1000).ptr;
    std::uint64_t fraction = magnitude % 1000;
    *at++ = '.';
    for (int i = 2; i >= 0; --i) {
        at[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    at += 3;
    return {out.data(), static_cast<std::size_t>(at - out.data())};
}

std::string_view milliseconds_text(double microseconds, std::span<char, 32> out) {
    if (!std::isfinite(microseconds)) {
        const std::string_view word = std::isnan(microseconds) ? "nan"
                                      : microseconds > 0       ? "inf"
                                                               : "-inf";
        std::copy(word.begin(), word.end(), out.begin());
        return {out.data(), word.size()};
    }
    const double rounded = round_half_away(microseconds);
    if (rounded >= -0x1p63 && rounded < 0x1p63) {
        return milliseconds_text(static_cast<std::int64_t>(rounded), out);
    }
    // Too large for 32 characters in fixed notation; the C library's
    // shortest form, as the tool links no floating-point to_chars.
    const int length = std::snprintf(out.data(), out.size(), "%.17g", rounded / 1000);
    return {out.data(),
            length > 0 ? std::min(static_cast<std::size_t>(length), out.size() - 1) : 0};
}
