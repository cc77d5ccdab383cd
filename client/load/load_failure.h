// The ways a request of a load run can fail, each counted apart while the
// run goes on: the connection it needed was refused or could not be made,
// the request could not be written, the reply was cut by a reset or a
// close, the cache stalled past the time limit, its time to be sent never
// came before the run ended, or (through a tunnel) the cache did not open
// the tunnel or TLS with the origin failed.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "table_order.h"

enum class load_failure {
    connect,  // the connection it was to go on was refused (or its attempt failed)
    socket,   // no socket could be made for it (out of descriptors, ports or memory)
    write,    // writing the request failed
    reset,    // reading the reply ended with an error, a reset mostly
    closed,   // the cache closed the connection before the reply ended
    timeout,  // a connection attempt or the reply waited past the time limit
    unsent,   // due, but no connection was free for it before the run ended
    tunnel,   // the cache refused the tunnel, or closed or broke it before it opened
    tls,      // the TLS handshake with the origin failed
};

inline constexpr std::size_t load_failure_kinds = 9;

struct load_failure_row {
    load_failure kind;
    std::string_view name;  // in the reports, text and JSON alike
};

inline constexpr std::array<load_failure_row, load_failure_kinds> load_failure_rows = {{
    {load_failure::connect, "connect"},
    {load_failure::socket, "socket"},
    {load_failure::write, "write"},
    {load_failure::reset, "reset"},
    {load_failure::closed, "closed"},
    {load_failure::timeout, "timeout"},
    {load_failure::unsent, "unsent"},
    {load_failure::tunnel, "tunnel"},
    {load_failure::tls, "tls"},
}};

// Each row sits at its kind's index.
static_assert(rows_in_key_order(load_failure_rows, &load_failure_row::kind));
