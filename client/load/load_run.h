// A load run: its threads, each with its own event loop over its share of
// the connections and of the schedule, started together; the figures of
// all of them added up once a second and at the end.
#pragma once

#include <cstdint>

#include "load_settings.h"
#include "load_tally.h"

/// The rate one thread holds with room to spare; a run asking more gets a
/// thread for each such part, up to the threads it may use.
inline constexpr std::int64_t rate_per_thread = 25'000;

/// The most threads a run uses.
inline constexpr int max_load_threads = 8;

/// How many threads a run uses: one for each rate_per_thread asked (all of
/// `threads_at_most` for a closed loop), never more than its connections.
int load_threads_for(load_rate rate, int connections, int threads_at_most);

struct load_result {
    load_tally tally;             // every thread's figures added up
    std::int64_t elapsed_ns = 0;  // from the start of the schedule to the end
    // What the rate achieved is over: for a schedule run to its end, the
    // time it asked for its requests (N / R), or longer when their sends
    // slipped past it; else the time elapsed.
    std::int64_t span_ns = 0;
    std::int64_t planned = -1;   // the requests of the schedule; -1: until the time is up
    bool stopped = false;        // a stop signal ended it
    std::int64_t in_flight = 0;  // requests under way then, in no count
    int threads = 1;
    // When request 0 was due, by the wall clock (nanoseconds since 1970),
    // so that times taken elsewhere (a capture of the wire) meet the schedule.
    std::int64_t start_wall_ns = 0;
};

enum class load_start { ran, no_loop, no_thread };

/// Runs `settings` to its end; `result` gets the figures (its tally made
/// here, for the caller to release). no_loop and no_thread, with errno set,
/// when an event loop or a thread could not be made: nothing was sent.
load_start run_load_engine(const load_settings &settings, load_result &result);
