// The cache's addresses: looked up once per run and ordered so that a
// dual-stack name reaches the same cache as an IPv4-only client would.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>

struct addrinfo;

struct socket_address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

/// More addresses of one family than any name reasonably has; the rest of
/// that family are not tried. Kept per family, so that the other family is
/// always tried after the first.
inline constexpr std::size_t max_addresses_per_family = 16;

inline constexpr std::size_t max_addresses = 2 * max_addresses_per_family;

// The count before the entries, and the fields a run reads on every
// exchange before the large ones in the records that hold a list: a run
// that uses one address then touches one page of it.
struct address_list {
    std::size_t count = 0;
    std::array<socket_address, max_addresses> entries{};
};

/// The resolver's `results` with IPv4 addresses first, then IPv6 ones, each
/// in the resolver's order, without repeats, at most max_addresses_per_family
/// of each; only `family` when it is not AF_UNSPEC; each with `port`.
address_list order_addresses(const addrinfo *results, int family, std::uint16_t port);

/// What a look-up found: the name is unknown to the resolver, or known but
/// without an address of the wanted family ("-6" for an IPv4-only name).
enum class lookup_result { found, unknown, no_family };

/// Looks up `host` (a name, an IPv4 literal, or an IPv6 literal bare, with a
/// zone, or in brackets) and orders its addresses. `resolver_us`, when
/// given, gets the microseconds the resolver took, and is left as it was
/// when the resolver was not asked (an IPv4 literal is its own address).
lookup_result look_up_addresses(const char *host, int family, std::uint16_t port,
                                address_list &list, std::int64_t *resolver_us = nullptr);

/// "127.0.0.1:3128", or "[::1]:3128" for IPv6, into `text`.
void address_text(const socket_address &address, std::array<char, 80> &text);
