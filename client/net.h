// Reaching the cache: its addresses are looked up once per run and tried in
// turn until one connects; that one serves every later exchange of the run.
#pragma once

#include <cstddef>
#include <span>

#include "address_list.h"
#include "time_pair.h"

/// Which step of reaching the cache failed.
enum class connect_step { none, lookup, socket, bind, connect };

struct connect_outcome {
    int fd = -1;  // the connected socket, or -1
    connect_step failed = connect_step::none;
    int error = 0;  // the error number of the failed step
};

/// Connects a new socket to `address` within `seconds`: the platform's
/// "Connection timed out" when the handshake has not completed by then.
/// `bind_to` (or null) is bound first; `start`, when given, gets the
/// monotonic time just before the attempt.
connect_outcome connect_one(const socket_address &address, const socket_address *bind_to,
                            unsigned seconds, time_pair *start);

/// Tries each of `addresses` in order and returns the first connection, with
/// `index` set to its address; otherwise the last attempt's failure. A
/// failure to create or bind a socket ends the walk at once.
connect_outcome connect_first(std::span<const socket_address> addresses,
                              const socket_address *bind_to, unsigned seconds, time_pair *start,
                              std::size_t &index);

/// Connects to the cache of this run's options (host, port, families, local
/// address, time limit). `start` gets the time just before the first attempt.
connect_outcome connect_cache(time_pair *start);

/// The address of the cache that connected, "127.0.0.1:3128" or
/// "[::1]:3128"; empty before the first connection.
const char *connected_address();
