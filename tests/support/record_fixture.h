// Records for the tests of the report formatters, built from the times the
// test chooses, and the local time their lines print.
#pragma once

#include <cstdint>
#include <ctime>

#include "exchange_record.h"

/// 2026-12-21 00:08:00 local time.
inline std::tm fixed_local() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 21;
    local.tm_hour = 0;
    local.tm_min = 8;
    local.tm_sec = 0;
    return local;
}

/// A record that started at 100 s on the monotonic clock, with its phases
/// at the given microseconds after that (-1: not reached).
inline exchange_record timed_record(std::int64_t sequence, std::int64_t connect_us,
                                    std::int64_t first_us, std::int64_t total_us,
                                    std::int64_t bytes) {
    exchange_record r;
    r.sequence = sequence;
    r.start = {100, 0};
    r.has_started = true;
    const auto at = [](std::int64_t us) { return time_pair{100 + us / 1000000, us % 1000000}; };
    r.has_connected = connect_us >= 0;
    if (r.has_connected) r.connected = at(connect_us);
    r.has_first_byte = first_us >= 0;
    if (r.has_first_byte) r.first_byte = at(first_us);
    r.end = at(total_us);
    r.bytes = bytes;
    return r;
}
