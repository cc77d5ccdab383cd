#include "net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "clock.h"

namespace {

struct address_record {
    sockaddr_in address{};
    bool resolved = false;
};

address_record local_address;
address_record cache_address;

// The first IPv4 address of `host`; false when there is none.
bool look_up(const char *host, address_record &record) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    const bool usable = result->ai_family == AF_INET && result->ai_addrlen == sizeof(sockaddr_in);
    if (usable) {
        std::memcpy(&record.address, result->ai_addr, sizeof(sockaddr_in));
        record.address.sin_family = AF_INET;
        record.resolved = true;
    }
    freeaddrinfo(result);
    return usable;
}

}  // namespace

int bind_local(int socket, const char *host) {
    if (!local_address.resolved) {
        if (!look_up(host, local_address)) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        local_address.address.sin_port = 0;
    }
    return bind(socket, reinterpret_cast<const sockaddr *>(&local_address.address),
                sizeof local_address.address);
}

int connect_cache(int socket, const char *host, int port, time_pair *start) {
    if (!cache_address.resolved) {
        const int saved = errno;
        if (!look_up(host, cache_address)) {
            // Tells the caller the name was not resolved, whatever the
            // resolver left behind.
            errno = 0;
            return -1;
        }
        errno = saved;
        cache_address.address.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    }
    if (start != nullptr) monotonic_time(start);
    return connect(socket, reinterpret_cast<const sockaddr *>(&cache_address.address),
                   sizeof cache_address.address);
}
