#include "series_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace {

// The nearest-rank percentile of sorted, non-empty `sorted`: its
// ceil(p/100*N)-th smallest value, in integers so that no rank is off by one.
std::int64_t nearest_rank(const std::vector<std::int64_t> &sorted, std::int64_t percent) {
    const auto n = static_cast<std::int64_t>(sorted.size());
    const std::int64_t rank = std::max<std::int64_t>(1, (percent * n + 99) / 100);
    return sorted[static_cast<std::size_t>(rank - 1)];
}

}  // namespace

void statistics_add(series_statistics &s, std::int64_t total_us) {
    s.totals_us.push_back(total_us);
}

statistics_summary statistics_summarize(series_statistics &s) {
    statistics_summary summary;
    if (s.totals_us.empty()) return summary;
    std::vector<std::int64_t> sorted = s.totals_us;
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
    summary.mdev_us = static_cast<double>(std::sqrt(squares / static_cast<long double>(n)));
    summary.p50_us = nearest_rank(sorted, 50);
    summary.p90_us = nearest_rank(sorted, 90);
    summary.p99_us = nearest_rank(sorted, 99);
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
    const double rounded = std::round(microseconds);
    if (rounded >= -0x1p63 && rounded < 0x1p63) {
        return milliseconds_text(static_cast<std::int64_t>(rounded), out);
    }
    // Too large for 32 characters in fixed notation.
    const auto end = std::to_chars(out.data(), out.data() + out.size(), rounded / 1000).ptr;
    return {out.data(), static_cast<std::size_t>(end - out.data())};
}
