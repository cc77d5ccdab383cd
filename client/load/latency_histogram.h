// Latencies of a load run in bounded memory, however long it runs: log
// buckets of nanoseconds, one per nanosecond below 1024, then 512 per power
// of two, each 1/512 of its lower edge wide, so that a bucket's midpoint is
// within 1/1024 (under 0.1 %) of any value in it. Values from 2^46 ns (about
// 19.5 hours) count in the last bucket. The same layout everywhere, so the
// bucket counts of runs on several machines add up to those of one run.
//
// One thread writes a histogram while another may read it for a status
// line: each count is read and written whole (relaxed atomic accesses,
// plain moves on the machines the tool runs on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int latency_sub_bits = 9;  // 512 buckets per power of two
inline constexpr int latency_top_exponent = 45;
inline constexpr std::int64_t latency_exact_below = std::int64_t{1} << (latency_sub_bits + 1);
inline constexpr std::size_t latency_bucket_count =
    static_cast<std::size_t>(latency_exact_below) +
    static_cast<std::size_t>(latency_top_exponent - latency_sub_bits) *
        (std::size_t{1} << latency_sub_bits);

/// The bucket of `value_ns` (negative counts as 0).
std::size_t latency_bucket_of(std::int64_t value_ns);

/// The lowest value of bucket `index`, and how many values it spans.
std::int64_t latency_bucket_low(std::size_t index);
std::int64_t latency_bucket_width(std::size_t index);

struct latency_histogram {
    std::int64_t *counts = nullptr;  // latency_bucket_count of them
    std::int64_t count = 0;
    std::int64_t min_ns = 0;
    std::int64_t max_ns = 0;
    std::int64_t sum_ns = 0;  // saturates
};

/// Gives `h` its buckets, all zero; their pages are touched only as values
/// land in them.
void histogram_make(latency_histogram &h);

/// Gives the buckets back.
void histogram_release(latency_histogram &h);

/// Adds one value, as the one thread that writes `h`.
void histogram_add(latency_histogram &h, std::int64_t value_ns);

/// Adds what `from` holds into `into` (which only the caller writes),
/// reading `from` count by count while its writer may go on.
void histogram_merge(latency_histogram &into, latency_histogram &from);

/// Sets every count of `h` to 0.
void histogram_clear(latency_histogram &h);

/// The value at rank ceil(N * parts / whole) (nearest rank: parts / whole
/// 999 / 1000 is p99.9): the midpoint of its bucket, kept within min and
/// max; 0 when `h` is empty.
std::int64_t histogram_percentile(const latency_histogram &h, std::int64_t parts,
                                  std::int64_t whole);

/// The same over the values of all of `hs` together.
std::int64_t joint_percentile(std::span<const latency_histogram> hs, std::int64_t parts,
                              std::int64_t whole);

/// The count, min and max of all of `hs` together.
struct joint_extent {
    std::int64_t count = 0;
    std::int64_t min_ns = 0;
    std::int64_t max_ns = 0;
    std::int64_t sum_ns = 0;
};
joint_extent joint_extent_of(std::span<const latency_histogram> hs);
