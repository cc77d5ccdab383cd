// When the requests of a load run are due: request i at the start plus i/R
// on the monotonic clock, whatever the replies do, so that a stall of the
// cache cannot slow the schedule down (the requests due during it wait, and
// the wait counts in their latency). The threads of a run share it: thread
// t of T takes the requests t, t + T, t + 2T, ... Pure arithmetic.
#pragma once

#include <cstdint>

/// The fastest rate the schedule takes, in requests a second.
inline constexpr std::int64_t max_rate_per_s = 100'000'000;

/// The rate as thousandths of a request a second: "0.5" is 500; 0 means a
/// closed loop (each connection sends again once its reply is in).
struct load_rate {
    std::int64_t milli_per_s = 0;
};

/// Nanoseconds from the start to the moment request `index` (from 0) is
/// due, rounded down; 0 for every request of a closed loop.
std::int64_t due_offset_ns(load_rate rate, std::int64_t index);

/// How many requests fall due before `duration_ns` has passed: those with an
/// offset below it. For a closed loop, none is known (-1).
std::int64_t requests_due_within(load_rate rate, std::int64_t duration_ns);

/// The requests of a run: `requests` (0: none given) and those due within
/// `duration_ns` (0: none given), whichever is fewer; -1 when neither bounds
/// it (a closed loop that only its duration ends).
std::int64_t planned_requests(load_rate rate, std::int64_t requests, std::int64_t duration_ns);

/// How many of `total` requests (-1: unbounded) thread `thread` of `threads`
/// takes: those whose index leaves `thread` when divided by `threads`.
std::int64_t thread_share(std::int64_t total, int thread, int threads);

/// The index in the whole schedule of the `k`-th request (from 0) of thread
/// `thread` of `threads`.
constexpr std::int64_t schedule_index(std::int64_t k, int thread, int threads) {
    return k * threads + thread;
}
