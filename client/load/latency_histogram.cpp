#include "latency_histogram.h"

#include <atomic>
#include <bit>
#include <limits>

#include "alloc.h"

namespace {

std::int64_t read_count(std::int64_t &count) {
    return std::atomic_ref<std::int64_t>(count).load(std::memory_order_relaxed);
}

void write_count(std::int64_t &count, std::int64_t value) {
    std::atomic_ref<std::int64_t>(count).store(value, std::memory_order_relaxed);
}

constexpr std::size_t per_power = std::size_t{1} << latency_sub_bits;

}  // namespace

std::size_t latency_bucket_of(std::int64_t value_ns) {
    if (value_ns < latency_exact_below)
        return value_ns < 0 ? 0 : static_cast<std::size_t>(value_ns);
    const auto value = static_cast<std::uint64_t>(value_ns);
    const int exponent = static_cast<int>(std::bit_width(value)) - 1;  // 10 or more
    if (exponent > latency_top_exponent) return latency_bucket_count - 1;
    const std::size_t offset = (value >> (exponent - latency_sub_bits)) - per_power;
    return static_cast<std::size_t>(latency_exact_below) +
           static_cast<std::size_t>(exponent - latency_sub_bits - 1) * per_power + offset;
}

std::int64_t latency_bucket_low(std::size_t index) {
    if (index < static_cast<std::size_t>(latency_exact_below))
        return static_cast<std::int64_t>(index);
    const std::size_t above = index - static_cast<std::size_t>(latency_exact_below);
    const int exponent = static_cast<int>(above / per_power) + latency_sub_bits + 1;
    const auto mantissa = static_cast<std::int64_t>(per_power + above % per_power);
    return mantissa << (exponent - latency_sub_bits);
}

std::int64_t latency_bucket_width(std::size_t index) {
    if (index < static_cast<std::size_t>(latency_exact_below)) return 1;
    const std::size_t above = index - static_cast<std::size_t>(latency_exact_below);
    const int exponent = static_cast<int>(above / per_power) + latency_sub_bits + 1;
    return std::int64_t{1} << (exponent - latency_sub_bits);
}

void histogram_make(latency_histogram &h) {
    h = latency_histogram{};
    h.counts = static_cast<std::int64_t *>(
        xcalloc(static_cast<int>(latency_bucket_count), sizeof(std::int64_t)));
}

void histogram_release(latency_histogram &h) {
    release_if_set(h.counts);
    h = latency_histogram{};
}

void histogram_add(latency_histogram &h, std::int64_t value_ns) {
    if (value_ns < 0) value_ns = 0;
    std::int64_t &bucket = h.counts[latency_bucket_of(value_ns)];
    write_count(bucket, read_count(bucket) + 1);
    const std::int64_t count = read_count(h.count);
    if (count == 0 || value_ns < read_count(h.min_ns)) write_count(h.min_ns, value_ns);
    if (count == 0 || value_ns > read_count(h.max_ns)) write_count(h.max_ns, value_ns);
    const std::int64_t sum = read_count(h.sum_ns);
    write_count(h.sum_ns, sum > std::numeric_limits<std::int64_t>::max() - value_ns
                              ? std::numeric_limits<std::int64_t>::max()
                              : sum + value_ns);
    // The count last: a reader that sees it sees the value's bucket.
    std::atomic_ref<std::int64_t>(h.count).store(count + 1, std::memory_order_release);
}

void histogram_merge(latency_histogram &into, latency_histogram &from) {
    const std::int64_t count =
        std::atomic_ref<std::int64_t>(from.count).load(std::memory_order_acquire);
    if (count == 0) return;
    const std::int64_t low = read_count(from.min_ns);
    const std::int64_t high = read_count(from.max_ns);
    if (into.count == 0 || low < into.min_ns) into.min_ns = low;
    if (into.count == 0 || high > into.max_ns) into.max_ns = high;
    const std::int64_t sum = read_count(from.sum_ns);
    into.sum_ns = into.sum_ns > std::numeric_limits<std::int64_t>::max() - sum
                      ? std::numeric_limits<std::int64_t>::max()
                      : into.sum_ns + sum;
    // The buckets are summed for their count, which may run ahead of the
    // count read above while the writer goes on.
    std::int64_t summed = 0;
    for (std::size_t i = 0; i < latency_bucket_count; ++i) {
        // Only counts that are there are written: untouched pages stay so.
        const std::int64_t c = read_count(from.counts[i]);
        if (c == 0) continue;
        into.counts[i] += c;
        summed += c;
    }
    into.count += summed;
}

void histogram_clear(latency_histogram &h) {
    // Only the buckets in use are written: a page of zeros never written
    // stays unmapped, which keeps the run's memory to the buckets it used.
    for (std::size_t i = 0; i < latency_bucket_count; ++i)
        if (h.counts[i] != 0) h.counts[i] = 0;
    h.count = h.min_ns = h.max_ns = h.sum_ns = 0;
}

std::int64_t histogram_percentile(const latency_histogram &h, std::int64_t parts,
                                  std::int64_t whole) {
    return joint_percentile(std::span(&h, 1), parts, whole);
}

joint_extent joint_extent_of(std::span<const latency_histogram> hs) {
    joint_extent e;
    for (const latency_histogram &h : hs) {
        if (h.count == 0) continue;
        if (e.count == 0 || h.min_ns < e.min_ns) e.min_ns = h.min_ns;
        if (e.count == 0 || h.max_ns > e.max_ns) e.max_ns = h.max_ns;
        e.count += h.count;
        e.sum_ns = e.sum_ns > std::numeric_limits<std::int64_t>::max() - h.sum_ns
                       ? std::numeric_limits<std::int64_t>::max()
                       : e.sum_ns + h.sum_ns;
    }
    return e;
}

std::int64_t joint_percentile(std::span<const latency_histogram> hs, std::int64_t parts,
                              std::int64_t whole) {
    const joint_extent e = joint_extent_of(hs);
    if (e.count == 0 || whole <= 0) return 0;
    const auto product = static_cast<__int128>(e.count) * parts;
    auto rank = static_cast<std::int64_t>((product + whole - 1) / whole);
    if (rank < 1) rank = 1;
    if (rank > e.count) rank = e.count;
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < latency_bucket_count; ++i) {
        for (const latency_histogram &h : hs)
            if (h.count != 0) seen += h.counts[i];
        if (seen < rank) continue;
        const std::int64_t middle = latency_bucket_low(i) + latency_bucket_width(i) / 2;
        if (middle < e.min_ns) return e.min_ns;
        return middle > e.max_ns ? e.max_ns : middle;
    }
    return e.max_ns;
}
