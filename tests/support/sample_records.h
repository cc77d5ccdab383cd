// Exchange records whose every figure a test sets, and series made of them,
// for the reports' tests and the monitoring engines' fixture. Header-only:
// for targets that link the report library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "exchange_outcome.h"
#include "exchange_record.h"
#include "series.h"

struct sample_exchange {
    std::int64_t total_us = 1000;
    std::int64_t connect_us = -1;  // -1: not measured
    std::int64_t first_byte_us = -1;
    std::int64_t tunnel_us = -1;  // set: through a tunnel
    std::int64_t tls_us = -1;
    int status = 200;
    cache_verdict verdict = cache_verdict::hit;
    exchange_failure failure = exchange_failure::none;
    std::optional<std::int64_t> age = std::nullopt;
    std::optional<std::int64_t> ttl = std::nullopt;
    std::string_view layer = {};
    bool stale = false;
};

/// The wall clock at the start of exchange 1: 2026-12-21T00:08:00Z; each
/// later one a second after the one before.
inline constexpr std::int64_t sample_wall_seconds = 1'797'811'680;

inline time_pair after(time_pair start, std::int64_t microseconds) {
    const std::int64_t total = start.microseconds + microseconds;
    return {start.seconds + total / 1'000'000, total % 1'000'000};
}

inline exchange_record sample_record(const sample_exchange &e, std::int64_t sequence) {
    exchange_record r;
    r.sequence = sequence;
    r.wall_start = {sample_wall_seconds + sequence - 1, 250'000};
    r.start = {100 + sequence, 0};
    r.has_started = true;
    r.end = after(r.start, e.total_us);
    r.has_connected = e.connect_us >= 0;
    if (r.has_connected) r.connected = after(r.start, e.connect_us);
    r.has_first_byte = e.first_byte_us >= 0;
    if (r.has_first_byte) r.first_byte = after(r.start, e.first_byte_us);
    r.through_tunnel = e.tunnel_us >= 0;
    r.has_tunnel_open = r.through_tunnel;
    if (r.has_tunnel_open) r.tunnel_open = after(r.start, e.tunnel_us);
    r.over_tls = e.tls_us >= 0;
    r.has_tls_done = r.over_tls;
    if (r.has_tls_done) r.tls_done = after(r.start, e.tls_us);
    r.status = e.status;
    r.verdict = e.verdict;
    r.failure = e.failure;
    r.facts.age = e.age;
    r.facts.ttl = e.ttl;
    if (e.ttl || e.stale) r.facts.stale = e.stale;
    const std::size_t length = std::min(e.layer.size(), layer_name_limit);
    std::copy_n(e.layer.data(), length, r.facts.answered_by.bytes.data());
    r.facts.answered_by.length = length;
    return r;
}

/// Adds `e` as exchange number s.exchanges + 1, classified as a series that
/// goes on after failures (-c) classifies it unless said otherwise.
inline void add_sample(series &s, const sample_exchange &e, bool series_goes_on = true) {
    series_add(s, sample_record(e, s.exchanges + 1), classify(e.failure, series_goes_on));
}
