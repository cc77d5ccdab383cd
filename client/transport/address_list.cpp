#include "address_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "clock.h"

namespace {

// The whole structure is compared, so IPv6 addresses that differ only in their zone stay distinct.
bool same_address(const socket_address &a, const socket_address &b) {
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

void add_family(const addrinfo *results, int family, std::uint16_t port, address_list &list) {
    // The limit counts from here: after 16 IPv4 entries, IPv6 can still fill places 16 to 31.
    const std::size_t first = list.count;
    for (const addrinfo *entry = results; entry != nullptr; entry = entry->ai_next) {
        if (list.count - first == max_addresses_per_family) return;
        if (entry->ai_family != family) continue;
        // An exact size keeps the copy within `storage` and makes the port's place below valid.
        const bool fits = family == AF_INET ? entry->ai_addrlen == sizeof(sockaddr_in)
                                            : entry->ai_addrlen == sizeof(sockaddr_in6);
        if (!fits) continue;
        socket_address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        // The port goes in before the comparison, as the entries already listed carry theirs.
        if (family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&address.storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6 *>(&address.storage)->sin6_port = htons(port);
        bool repeated = false;
        for (std::size_t i = 0; i < list.count; ++i)
            repeated = repeated || same_address(list.entries[i], address);
        if (!repeated) list.entries[list.count++] = address;
    }
}

// An IPv4 address in dotted form is its own only address: the resolver would
// answer just it, but only after setting up the heap for its answer. True
// when `host` is one, with the list made.
bool dotted_v4(const char *host, int family, std::uint16_t port, address_list &list) {
    sockaddr_in address{};
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return false;
    list.count = 0;
    if (family == AF_INET6) return true;
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&list.entries[0].storage, &address, sizeof address);
    list.entries[0].length = sizeof address;
    list.count = 1;
    return true;
}

}  // namespace

address_list order_addresses(const addrinfo *results, int family, std::uint16_t port) {
    address_list list;
    // AF_UNSPEC passes both tests, so both families are added.
    if (family != AF_INET6) add_family(results, AF_INET, port, list);
    if (family != AF_INET) add_family(results, AF_INET6, port, list);
    return list;
}

lookup_result look_up_addresses(const char *host, int family, std::uint16_t port,
                                address_list &list, std::int64_t *resolver_us) {
    // "[::1]" is the form URLs use; the resolver wants the literal alone.
    std::array<char, 256> bare{};
    const std::string_view text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        if (text.size() - 2 >= bare.size()) return lookup_result::unknown;
        std::memcpy(bare.data(), text.data() + 1, text.size() - 2);
        host = bare.data();
    }
    if (dotted_v4(host, family, port, list))
        return list.count > 0 ? lookup_result::found : lookup_result::no_family;
    // Both families are asked for and the unwanted one dropped here: asked
    // for IPv4 alone, the resolver turns a hosts file's ::1 into 127.0.0.1.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    time_pair asked{};
    time_pair answered{};
    monotonic_time(&asked);
    const int failed = getaddrinfo(host, nullptr, &hints, &results);
    monotonic_time(&answered);
    if (resolver_us != nullptr) *resolver_us = span_us(asked, answered);
    if (failed != 0 || results == nullptr) return lookup_result::unknown;
    list = order_addresses(results, family, port);
    freeaddrinfo(results);
    return list.count > 0 ? lookup_result::found : lookup_result::no_family;
}

void address_text(const socket_address &address, std::array<char, 80> &text) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    // Numeric flags, so no name lookup can delay this.
    if (getnameinfo(address.get(), address.length, host.data(), host.size(), service.data(),
                    service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        // A failure leaves an empty text, which chosen_address_text takes as not yet formatted.
        text[0] = '\0';
        return;
    }
    const bool v6 = address.family() == AF_INET6;
    std::snprintf(text.data(), text.size(), v6 ? "[%s]:%s" : "%s:%s", host.data(), service.data());
}
