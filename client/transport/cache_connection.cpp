#include "cache_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "interrupt.h"
#include "time_limit.h"

namespace {

int wanted_family(family_choice choice) {
    switch (choice) {
        case family_choice::ipv4_only:
            return AF_INET;
        case family_choice::ipv6_only:
            return AF_INET6;
        case family_choice::any:
            break;
    }
    return AF_UNSPEC;
}

// Waits for a connection attempt in progress to finish within the limit,
// or the run's deadline (--max-time) when that comes first.
int finish_connect(int fd, unsigned seconds) {
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, wait_bound_ms(seconds));
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

connect_outcome connect_one(const socket_address &address, const socket_address *bind_to,
                            unsigned seconds, time_pair *start) {
    connect_outcome outcome;
    // Non-blocking only while connecting, so the attempt can be bounded.
    const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        outcome.failed_step = connect_step::socket;
        outcome.error = errno;
        return outcome;
    }
    if (bind_to != nullptr && bind(fd, bind_to->get(), bind_to->length) != 0) {
        outcome.failed_step = connect_step::bind;
        outcome.error = errno;
        close(fd);
        return outcome;
    }
    if (start != nullptr) {
        monotonic_time(start);
        outcome.started = true;
    }
    // An interrupt from here on shuts the socket, which also ends an attempt
    // in progress, so one that lands just before the wait is not missed.
    interruptible_socket = fd;
    int result = connect(fd, address.get(), address.length);
    // Once the attempt is under way, so the shutdown ends it or, when it
    // completed at once, the reads after it.
    shut_if_interrupted(fd);
    if (result != 0 && errno == EINPROGRESS) result = finish_connect(fd, seconds);
    if (result == 0 && fcntl(fd, F_SETFL, 0) == 0) {
        outcome.fd = fd;
        return outcome;
    }
    outcome.failed_step = connect_step::connect;
    outcome.error = errno;
    interruptible_socket = -1;
    close(fd);
    return outcome;
}

const socket_address *local_for(const local_addresses &local, int family) {
    if (family == AF_INET && local.has_v4) return &local.v4;
    if (family == AF_INET6 && local.has_v6) return &local.v6;
    return nullptr;
}

connect_outcome connect_first(std::span<const socket_address> addresses,
                              const local_addresses *local, unsigned seconds, time_pair *start) {
    connect_outcome outcome;
    outcome.failed_step = connect_step::connect;
    outcome.error = EAFNOSUPPORT;  // no address of a family the socket can take
    bool started = false;
    bool tried = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const socket_address *bind_to =
            local != nullptr ? local_for(*local, addresses[i].family()) : nullptr;
        // Only addresses of a bound address's family can be reached from it.
        if (local != nullptr && bind_to == nullptr) continue;
        tried = true;
        // The exchange starts at its first attempt; fallbacks count in it.
        outcome = connect_one(addresses[i], bind_to, seconds, started ? nullptr : start);
        started = started || outcome.started;
        outcome.started = started;
        if (outcome.fd >= 0) {
            outcome.index = i;
            return outcome;
        }
        // Another address cannot mend a socket or bind failure, nor an
        // interrupt the user asked for.
        if (outcome.failed_step != connect_step::connect || outcome.error == EINTR) return outcome;
    }
    // Every address passed over: they share a family the local name lacks
    // (of both families, one would have been tried).
    if (!tried && local != nullptr && !addresses.empty()) {
        outcome.failed_step = connect_step::no_local_family;
        outcome.family = addresses[0].family();
    }
    return outcome;
}

namespace {

// Looks the local address up once, keeping its first address of each family.
void look_up_local(cache_target &target, int family) {
    if (target.bind_host == nullptr || target.bind_looked_up) return;
    target.bind_looked_up = true;
    local_addresses &local = target.bind_to;
    address_list found;
    if (look_up_addresses(target.bind_host, family, 0, found) != lookup_result::found) return;
    for (std::size_t i = 0; i < found.count; ++i) {
        const socket_address &address = found.entries[i];
        if (address.family() == AF_INET && !local.has_v4) {
            local.v4 = address;
            local.has_v4 = true;
        } else if (address.family() == AF_INET6 && !local.has_v6) {
            local.v6 = address;
            local.has_v6 = true;
        }
    }
}

// Looks the cache's name up once per run, whatever the answer: a run that
// goes on past a name that fails does not wait for the resolver each round.
lookup_result look_up_cache(cache_target &target, int family, std::int64_t &resolve_us) {
    if (target.looked_up) return lookup_result::found;
    const lookup_result found =
        target.failed_lookup != lookup_result::found
            ? target.failed_lookup
            : look_up_addresses(target.host, family, target.port, target.addresses, &resolve_us);
    if (found == lookup_result::found)
        target.looked_up = true;
    else
        target.failed_lookup = found;
    return found;
}

}  // namespace

connect_outcome connect_cache(cache_target &target, time_pair *start) {
    const int family = wanted_family(target.families);
    look_up_local(target, family);
    const local_addresses &local = target.bind_to;
    // The local address is settled first, as a socket is bound before it
    // connects.
    if (target.bind_host != nullptr && !local.has_v4 && !local.has_v6) {
        connect_outcome outcome;
        outcome.failed_step = connect_step::bind;
        outcome.error = EADDRNOTAVAIL;
        return outcome;
    }
    std::int64_t resolve_us = -1;
    if (const lookup_result found = look_up_cache(target, family, resolve_us);
        found != lookup_result::found) {
        connect_outcome outcome;
        outcome.failed_step =
            found == lookup_result::unknown ? connect_step::lookup : connect_step::no_family;
        outcome.family = family;
        outcome.resolve_us = resolve_us;
        return outcome;
    }
    const local_addresses *bind_to = target.bind_host != nullptr ? &local : nullptr;
    const std::span<const socket_address> all(target.addresses.entries.data(),
                                              target.addresses.count);
    // Once an address has connected, it serves every later exchange.
    const std::span<const socket_address> tried =
        target.has_chosen ? all.subspan(target.chosen_index, 1) : all;
    connect_outcome outcome = connect_first(tried, bind_to, target.limit_s, start);
    outcome.resolve_us = resolve_us;
    if (outcome.fd >= 0) {
        outcome.index += target.has_chosen ? target.chosen_index : 0;
        target.has_chosen = true;
        target.chosen_index = outcome.index;
    }
    return outcome;
}

std::string_view chosen_address_text(cache_target &target) {
    if (target.has_chosen && target.chosen_text[0] == '\0')
        address_text(target.addresses.entries[target.chosen_index], target.chosen_text);
    return target.chosen_text.data();
}
