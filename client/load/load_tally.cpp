#include "load_tally.h"

#include <atomic>

namespace {

std::int64_t read_count(std::int64_t &count) {
    return std::atomic_ref<std::int64_t>(count).load(std::memory_order_relaxed);
}

template <std::size_t n>
void add_counts(std::array<std::int64_t, n> &into, std::array<std::int64_t, n> &from) {
    for (std::size_t i = 0; i < n; ++i) into[i] += read_count(from[i]);
}

void merge_counts(load_counts &into, load_counts &from) {
    into.sent += read_count(from.sent);
    into.replies += read_count(from.replies);
    add_counts(into.verdicts, from.verdicts);
    add_counts(into.statuses, from.statuses);
    add_counts(into.failures, from.failures);
    into.late += read_count(from.late);
    const std::int64_t slip = read_count(from.worst_slip_ns);
    if (slip > into.worst_slip_ns) into.worst_slip_ns = slip;
    const std::int64_t last = read_count(from.last_sent_ns);
    if (last > into.last_sent_ns) into.last_sent_ns = last;
    into.bytes += read_count(from.bytes);
    into.opened += read_count(from.opened);
    into.replaced += read_count(from.replaced);
}

}  // namespace

void bump(std::int64_t &count, std::int64_t by) {
    std::atomic_ref<std::int64_t> shared(count);
    shared.store(shared.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

void raise_to(std::int64_t &count, std::int64_t value) {
    std::atomic_ref<std::int64_t> shared(count);
    if (value > shared.load(std::memory_order_relaxed))
        shared.store(value, std::memory_order_relaxed);
}

void tally_make(load_tally &t) {
    t.counts = load_counts{};
    for (latency_histogram &h : t.latency) histogram_make(h);
    histogram_make(t.wait);
    histogram_make(t.service);
}

void tally_release(load_tally &t) {
    for (latency_histogram &h : t.latency) histogram_release(h);
    histogram_release(t.wait);
    histogram_release(t.service);
}

void tally_merge(load_tally &into, load_tally &from) {
    merge_counts(into.counts, from.counts);
    for (std::size_t i = 0; i < load_verdict_kinds; ++i)
        histogram_merge(into.latency[i], from.latency[i]);
    histogram_merge(into.wait, from.wait);
    histogram_merge(into.service, from.service);
}

void tally_clear(load_tally &t) {
    t.counts = load_counts{};
    for (latency_histogram &h : t.latency) histogram_clear(h);
    histogram_clear(t.wait);
    histogram_clear(t.service);
}

std::int64_t failed_requests(const load_counts &counts) {
    std::int64_t failed = 0;
    for (const std::int64_t count : counts.failures) failed += count;
    return failed;
}
