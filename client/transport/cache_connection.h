// Reaching the cache: its addresses are looked up once per run and tried in
// turn until one connects; that one serves every later exchange of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "address_list.h"
#include "time_pair.h"

/// Which step of reaching the cache failed. `no_family`: the cache's name
/// has no address of the family asked for; `no_local_family`: none of its
/// addresses has the family of a local address to bind.
enum class connect_step { none, lookup, socket, bind, connect, no_family, no_local_family };

struct connect_outcome {
    int fd = -1;  // the connected socket, or -1
    connect_step failed_step = connect_step::none;
    int error = 0;          // the error number of the failed step
    std::size_t index = 0;  // which of the addresses connected
    bool started = false;   // an attempt was made: the start time was taken
    // With no_family and no_local_family: the family that had no address.
    int family = AF_UNSPEC;
    // The resolver's microseconds for the cache's name, when asked now; -1 else.
    std::int64_t resolve_us = -1;
};

/// The local addresses to bind, one of each family a local name has: each
/// address of the cache is reached from the one of its family.
struct local_addresses {
    bool has_v4 = false;
    bool has_v6 = false;
    socket_address v4;
    socket_address v6;
};

/// The local address of `family`, or none.
const socket_address *local_for(const local_addresses &local, int family);

/// Which address families of the cache's name are tried.
enum class family_choice { any, ipv4_only, ipv6_only };

/// The cache of a run and what was learnt about it: its addresses once
/// looked up, the local address, and the address that connected first.
/// All zero until set, so that a run's many targets take no initialized
/// memory: whoever builds one sets its host, port and limit.
struct cache_target {
    const char *host = nullptr;
    std::uint16_t port = 0;
    family_choice families = family_choice::any;
    const char *bind_host = nullptr;  // a local address to bind, or none
    unsigned limit_s = 0;             // the longest wait for a connection attempt

    bool looked_up = false;
    // The name had no address: it is not asked again.
    lookup_result failed_lookup = lookup_result::found;
    bool has_chosen = false;  // an address connected and is used from now on
    std::size_t chosen_index = 0;
    bool bind_looked_up = false;
    address_list addresses;
    local_addresses bind_to;
    std::array<char, 80> chosen_text{};
};

/// Connects a new socket to `address` within `seconds`: the platform's
/// "Connection timed out" when the handshake has not completed by then.
/// `bind_to` (or null) is bound first; `start`, when given, gets the
/// monotonic time just before the attempt.
connect_outcome connect_one(const socket_address &address, const socket_address *bind_to,
                            unsigned seconds, time_pair *start);

/// Tries each of `addresses` in order and returns the first connection, with
/// its index; otherwise the last attempt's failure. With `local`, each is
/// bound to the local address of its family first, and one without such a
/// local address is passed over; when that leaves none, the failure is
/// no_local_family with the addresses' family. A failure to create or bind a
/// socket ends the walk at once.
connect_outcome connect_first(std::span<const socket_address> addresses,
                              const local_addresses *local, unsigned seconds, time_pair *start);

/// Connects to `target`, looking up its names on first use (and timing the
/// resolver then, in the outcome's `resolve_us`). `start` gets the time just
/// before the first attempt.
connect_outcome connect_cache(cache_target &target, time_pair *start);

/// The address of `target` that connected, "127.0.0.1:3128" or "[::1]:3128";
/// empty before the first connection. Formatted on first use.
std::string_view chosen_address_text(cache_target &target);
