// Whether the machine lets a load run open its connections: a descriptor
// for each (RLIMIT_NOFILE, raised to what the run needs when the hard limit
// allows it) and a local port for each (the kernel's ephemeral range, all
// connections going to one address). Checked before the run, so that a run
// too large is told so rather than failing connection by connection.
#pragma once

#include <cstdint>

struct limit_check {
    bool descriptors_short = false;
    std::int64_t descriptors_needed = 0;
    std::int64_t soft_limit = 0;  // after raising it as far as allowed
    std::int64_t hard_limit = 0;
    bool ports_short = false;
    std::int64_t port_low = 0;  // the ephemeral range, when it could be read
    std::int64_t port_high = 0;
};

/// How many descriptors a run of `connections` over `threads` threads
/// needs in all.
constexpr std::int64_t descriptors_for(std::int64_t connections, int threads) {
    // Each thread's event loop, the stop descriptor, standard streams and slack.
    return connections + threads + 16;
}

/// Checks for `connections` over `threads`, raising the soft descriptor
/// limit as far as needed and allowed.
limit_check check_load_limits(std::int64_t connections, int threads);
