#include "net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "interrupt.h"
#include "options.h"
#include "timed_io.h"

namespace {

struct run_addresses {
    bool looked_up = false;
    address_list cache;
    bool kept = false;  // an address connected and is used from now on
    std::size_t kept_index = 0;
    bool bind_looked_up = false;
    bool bind_found = false;
    socket_address bind_to;
    std::array<char, 80> connected_text{};
};

run_addresses run;

int wanted_family(address_choice choice) {
    switch (choice) {
        case address_choice::ipv4_only:
            return AF_INET;
        case address_choice::ipv6_only:
            return AF_INET6;
        case address_choice::any:
            break;
    }
    return AF_UNSPEC;
}

// Waits for a connection attempt in progress to finish within the limit.
int finish_connect(int fd, unsigned seconds) {
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, static_cast<int>(seconds * 1000));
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
        outcome.failed = connect_step::socket;
        outcome.error = errno;
        return outcome;
    }
    if (bind_to != nullptr && bind(fd, bind_to->get(), bind_to->length) != 0) {
        outcome.failed = connect_step::bind;
        outcome.error = errno;
        close(fd);
        return outcome;
    }
    if (start != nullptr) monotonic_time(start);
    // An interrupt from here on shuts the socket, which also ends an attempt
    // in progress, so one that lands just before the wait is not missed.
    interruptible_socket = fd;
    int result = connect(fd, address.get(), address.length);
    if (result != 0 && errno == EINPROGRESS) result = finish_connect(fd, seconds);
    if (result == 0 && fcntl(fd, F_SETFL, 0) == 0) {
        outcome.fd = fd;
        return outcome;
    }
    outcome.failed = connect_step::connect;
    outcome.error = errno;
    interruptible_socket = -1;
    close(fd);
    return outcome;
}

connect_outcome connect_first(std::span<const socket_address> addresses,
                              const socket_address *bind_to, unsigned seconds, time_pair *start,
                              std::size_t &index) {
    connect_outcome outcome;
    outcome.failed = connect_step::connect;
    outcome.error = EAFNOSUPPORT;  // no address of a family the socket can take
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The exchange starts at its first attempt; fallbacks count in it.
        outcome = connect_one(addresses[i], bind_to, seconds, i == 0 ? start : nullptr);
        if (outcome.fd >= 0) {
            index = i;
            return outcome;
        }
        // Another address cannot mend a socket or bind failure, nor an
        // interrupt the user asked for.
        if (outcome.failed != connect_step::connect || outcome.error == EINTR) return outcome;
    }
    return outcome;
}

connect_outcome connect_cache(time_pair *start) {
    const int family = wanted_family(options.families);
    const auto port = static_cast<std::uint16_t>(options.cache_port & 0xffff);
    if (options.bind_host != nullptr && !run.bind_looked_up) {
        run.bind_looked_up = true;
        address_list local;
        run.bind_found = look_up_addresses(options.bind_host, family, 0, local);
        if (run.bind_found) run.bind_to = local.entries[0];
    }
    // The local address is settled first, as a socket is bound before it
    // connects.
    if (options.bind_host != nullptr && !run.bind_found) {
        connect_outcome outcome;
        outcome.failed = connect_step::bind;
        outcome.error = EADDRNOTAVAIL;
        return outcome;
    }
    if (!run.looked_up) {
        if (!look_up_addresses(options.cache_host, family, port, run.cache)) {
            connect_outcome outcome;
            outcome.failed = connect_step::lookup;
            return outcome;
        }
        run.looked_up = true;
    }
    const socket_address *bind_to = options.bind_host != nullptr ? &run.bind_to : nullptr;
    if (run.kept) {
        return connect_one(run.cache.entries[run.kept_index], bind_to, transfer_limit(), start);
    }
    // Only addresses of the bound address's family can be reached from it.
    std::array<socket_address, max_addresses> usable{};
    std::array<std::size_t, max_addresses> original{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < run.cache.count; ++i) {
        if (bind_to != nullptr && run.cache.entries[i].family() != bind_to->family()) continue;
        usable[count] = run.cache.entries[i];
        original[count++] = i;
    }
    std::size_t index = 0;
    const connect_outcome outcome =
        connect_first(std::span(usable.data(), count), bind_to, transfer_limit(), start, index);
    if (outcome.fd >= 0) {
        run.kept = true;
        run.kept_index = original[index];
    }
    return outcome;
}

const char *connected_address() {
    // Formatted on first use, outside any measured span.
    if (run.kept && run.connected_text[0] == '\0')
        address_text(run.cache.entries[run.kept_index], run.connected_text);
    return run.connected_text.data();
}
