// Reaching the cache: IPv6 literals, the order of a name's addresses, the
// walk to the next address, the local address's family and the time limit
// on connection attempts and on transfers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "address_list.h"
#include "cache_connection.h"
#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "wait.h"

namespace {

// The Content-Length matches the two bytes of the body, so a client that honours it sees a
// complete reply.
const std::string ok_reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Whether `name` resolves to an address of `family` on this machine.
bool resolves(const char *name, int family) {
    // The hints restrict the lookup to one family, so a name with just the other family counts as
    // not resolving. The list is freed only after success, as a failed lookup leaves none to free.
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0) return false;
    freeaddrinfo(result);
    return true;
}

// The names CI's machine carries in its hosts file: one with both loopback
// addresses, one with only the IPv6 one.
constexpr const char *dual_name = "client-dual.test";
constexpr const char *ipv6_only_name = "client-v6only.test";

// The IPv4 run comes first and serves as the reference: every way of naming the IPv6 cache must
// give the same output and send the same request bytes.
TEST(client_address_test, an_ipv6_cache_gets_the_same_bytes_as_an_ipv4_one) {
    scripted_cache cache4({.reply = ok_reply});
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true});
    const std::vector<std::string> options = {"-r", "-H", "X-A: 1\\n", "http://e/"};
    std::vector<std::string> to4 = {"-h", "127.0.0.1", "-p", std::to_string(cache4.port())};
    to4.insert(to4.end(), options.begin(), options.end());
    const client_result r4 = run_client(to4);
    ASSERT_EQ(r4.status, 0) << r4.err;
    // Bare, in brackets, with only IPv6 asked for, and from a bound address.
    const std::vector<std::vector<std::string>> ways = {
        {"-h", "::1"}, {"-h", "[::1]"}, {"-6", "-h", "::1"}, {"-l", "::1", "-h", "::1"}};
    for (const auto &way : ways) {
        std::vector<std::string> to6 = way;
        to6.insert(to6.end(), {"-p", std::to_string(cache6.port())});
        to6.insert(to6.end(), options.begin(), options.end());
        const client_result r6 = run_client(to6);
        EXPECT_EQ(r6.status, 0) << way[1] << r6.err;
        EXPECT_EQ(r6.out, r4.out) << way[1];
    }
    // The client's exit does not by itself mean that the cache has finished with its side, so the
    // requests are read after the wait.
    cache6.wait_idle();
    // The number of requests is asserted first, because the loop below would pass without checking
    // anything if none had arrived.
    ASSERT_EQ(cache6.received().size(), ways.size());
    for (const std::string &request : cache6.received()) EXPECT_EQ(request, cache4.received()[0]);
}

// Both spellings of the host must lead to the same URL, with one pair of brackets and without the
// port.
TEST(client_address_test, manager_pages_of_an_ipv6_cache_get_brackets) {
    scripted_cache cache({.reply = ok_reply, .ipv6 = true});
    const std::string port = std::to_string(cache.port());
    for (const char *host : {"::1", "[::1]"}) {
        const client_result r = run_client({"-h", host, "-p", port, "mgr:info"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    cache.wait_idle();
    ASSERT_EQ(cache.received().size(), 2u);
    for (const std::string &request : cache.received())
        EXPECT_EQ(request, "GET cache_object://[::1]/info HTTP/1.0\r\nAccept: */*\r\n\r\n");
}

TEST(client_address_test, a_local_address_of_the_other_family_fails_clearly) {
    scripted_cache cache({.reply = ok_reply, .ipv6 = true});
    const std::string port = std::to_string(cache.port());
    const client_result r = run_client({"-l", "127.0.0.1", "-h", "::1", "-p", port, "u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to ::1:" + port +
                         ": no IPv6 local address for -l 127.0.0.1\n");
    EXPECT_EQ(cache.connections(), 0);
    // And a family the option excludes leaves no address for a literal.
    const client_result v4 = run_client({"-4", "-h", "::1", "-p", port, "u"});
    EXPECT_EQ(v4.status, 1);
    EXPECT_EQ(v4.err,
              "client: ERROR: Cannot connect to ::1:" + port + ": ::1 has no IPv4 address\n");
    const client_result v6 = run_client({"-6", "-h", "127.0.0.1", "-p", port, "u"});
    EXPECT_EQ(v6.err, "client: ERROR: Cannot connect to 127.0.0.1:" + port +
                          ": 127.0.0.1 has no IPv6 address\n");
}

TEST(client_address_test, a_family_that_is_missing_is_named) {
    scripted_cache cache4({.reply = ok_reply});
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true});
    const std::string port4 = std::to_string(cache4.port());
    const std::string port6 = std::to_string(cache6.port());
    struct row {
        std::vector<std::string> arguments;
        std::string message;
    };
    const row rows[] = {
        {{"-l", "::1", "-h", "127.0.0.1", "-p", port4, "u"},
         "client: ERROR: Cannot connect to 127.0.0.1:" + port4 +
             ": no IPv4 local address for -l ::1\n"},
        {{"-l", "[::1]", "-h", "127.0.0.1", "-p", port4, "u"},
         "client: ERROR: Cannot connect to 127.0.0.1:" + port4 +
             ": no IPv4 local address for -l [::1]\n"},
        {{"-l", "127.0.0.1", "-h", "::1", "-p", port6, "u"},
         "client: ERROR: Cannot connect to ::1:" + port6 +
             ": no IPv6 local address for -l 127.0.0.1\n"},
        {{"-6", "-h", "[::1]", "-4", "-p", port6, "u"},
         "client: ERROR: Cannot connect to [::1]:" + port6 + ": [::1] has no IPv4 address\n"},
        // A name the resolver does not know stays unknown.
        {{"-6", "-h", "no-such-host.invalid", "-p", port6, "u"},
         "client: ERROR: Cannot connect to no-such-host.invalid:" + port6 + ": Host unknown.\n"},
    };
    for (const row &c : rows) {
        const client_result r = run_client(c.arguments);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // The local address of the right family still connects.
    EXPECT_EQ(run_client({"-l", "::1", "-h", "::1", "-p", port6, "u"}).status, 0);
    EXPECT_EQ(cache4.connections(), 0);
    EXPECT_EQ(cache6.connections(), 1);
}

TEST(client_address_test, a_v4_only_name_asked_for_ipv6_says_so) {
    if (resolves("localhost", AF_INET6))
        GTEST_SKIP() << "localhost has an IPv6 address in this machine's hosts file";
    const client_result r = run_client({"-6", "-h", "localhost", "-p", "9", "u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "client: ERROR: Cannot connect to localhost:9: localhost has no IPv6 address\n");
}

TEST(client_address_test, a_zone_on_a_link_local_literal_is_understood) {
    // No cache listens there; the point is that the literal with its zone is
    // an address (a refused or unreachable attempt), not an unknown host.
    const client_result r = run_client({"-h", "fe80::1%lo", "-p", "9", "-T", "2", "u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Host unknown"), std::string::npos) << r.err;
    // Only the start of the message is compared, because the reason after it depends on the
    // machine's network setup. rfind with position 0 matches at the beginning or not at all.
    EXPECT_EQ(r.err.rfind("client: ERROR: Cannot connect to fe80::1%lo:9: ", 0), 0u) << r.err;
}

// A resolver result of the given addresses, in the given order.
struct fake_results {
    // The entries point into storage and at one another. Moving the struct keeps those pointers
    // good, since the vectors hand over their buffers, but a copy would still point into the
    // original.
    std::vector<sockaddr_storage> storage;
    std::vector<addrinfo> entries;
};

// Builds the linked list a resolver would return without asking one, so a test decides the order
// and the duplicates itself. The ports stay 0.
fake_results results_of(const std::vector<std::string> &literals) {
    fake_results fake;
    // Both vectors get their final size before any pointer is taken; growing them inside the loop
    // could move the elements and leave the earlier pointers dangling.
    fake.storage.resize(literals.size());
    fake.entries.resize(literals.size());
    for (std::size_t i = 0; i < literals.size(); ++i) {
        addrinfo &entry = fake.entries[i];
        // A colon tells the families apart: an IPv6 literal contains at least two, a dotted IPv4
        // one none.
        const bool v6 = literals[i].find(':') != std::string::npos;
        entry.ai_family = v6 ? AF_INET6 : AF_INET;
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_addr = reinterpret_cast<sockaddr *>(&fake.storage[i]);
        if (v6) {
            auto &a = reinterpret_cast<sockaddr_in6 &>(fake.storage[i]);
            a.sin6_family = AF_INET6;
            inet_pton(AF_INET6, literals[i].c_str(), &a.sin6_addr);
            entry.ai_addrlen = sizeof a;
        } else {
            auto &a = reinterpret_cast<sockaddr_in &>(fake.storage[i]);
            a.sin_family = AF_INET;
            inet_pton(AF_INET, literals[i].c_str(), &a.sin_addr);
            entry.ai_addrlen = sizeof a;
        }
        // The last entry ends the chain with null, as in a list from getaddrinfo. With 5 literals,
        // entry 4 gets the null.
        entry.ai_next = i + 1 < literals.size() ? &fake.entries[i + 1] : nullptr;
    }
    return fake;
}

// Turns the used part of the list, its first count entries, into text, so that two lists can be
// compared as strings and a mismatch is readable.
std::vector<std::string> texts_of(const address_list &list) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < list.count; ++i) {
        std::array<char, 80> text{};
        address_text(list.entries[i], text);
        texts.emplace_back(text.data());
    }
    return texts;
}

TEST(client_address_test, ipv4_addresses_come_first_then_ipv6_in_resolver_order) {
    const fake_results fake =
        results_of({"2001:db8::1", "192.0.2.7", "::1", "192.0.2.5", "192.0.2.7"});
    struct order_case {
        int family;
        std::vector<std::string> expected;
    };
    const order_case cases[] = {
        {AF_UNSPEC, {"192.0.2.7:80", "192.0.2.5:80", "[2001:db8::1]:80", "[::1]:80"}},
        {AF_INET, {"192.0.2.7:80", "192.0.2.5:80"}},
        {AF_INET6, {"[2001:db8::1]:80", "[::1]:80"}},
    };
    for (const order_case &c : cases) {
        EXPECT_EQ(texts_of(order_addresses(fake.entries.data(), c.family, 80)), c.expected)
            << c.family;
    }
    // A null result list is accepted and gives an empty address list.
    EXPECT_EQ(order_addresses(nullptr, AF_UNSPEC, 80).count, 0u);
}

TEST(client_address_test, each_family_keeps_its_own_cap_so_the_other_is_still_tried) {
    // Seventeen IPv4 addresses and then ::1: the IPv4 ones beyond the cap go,
    // ::1 stays, after the IPv4 ones it keeps.
    std::vector<std::string> literals;
    for (int i = 1; i <= 17; ++i) literals.push_back("192.0.2." + std::to_string(i));
    literals.emplace_back("::1");
    const fake_results fake = results_of(literals);
    std::vector<std::string> expected;
    for (int i = 1; i <= 16; ++i) expected.push_back("192.0.2." + std::to_string(i) + ":80");
    expected.emplace_back("[::1]:80");
    EXPECT_EQ(texts_of(order_addresses(fake.entries.data(), AF_UNSPEC, 80)), expected);
    // Asked for IPv6 alone, the IPv4 ones do not count against it.
    EXPECT_EQ(texts_of(order_addresses(fake.entries.data(), AF_INET6, 80)),
              std::vector<std::string>{"[::1]:80"});
}

TEST(client_address_test, the_local_address_is_bound_for_every_exchange_of_a_series) {
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client({"-g", "3", "-I", "0.01", "-l", "127.0.0.2", "-h",
                                        "127.0.0.1", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cache.peers(), (std::vector<std::string>{"127.0.0.2", "127.0.0.2", "127.0.0.2"}));
}

TEST(client_address_test, the_walk_moves_past_a_refusing_address_to_one_that_listens) {
    scripted_cache cache({.reply = ok_reply, .ipv6 = true});
    const int refused = free_port();
    const fake_results fake = results_of({"::1", "127.0.0.1"});
    address_list list = order_addresses(fake.entries.data(), AF_UNSPEC, 0);
    ASSERT_EQ(list.count, 2u);
    // 127.0.0.1 comes first and refuses; ::1 listens.
    reinterpret_cast<sockaddr_in &>(list.entries[0].storage).sin_port = htons(refused);
    reinterpret_cast<sockaddr_in6 &>(list.entries[1].storage).sin6_port = htons(cache.port());
    time_pair start{};
    const connect_outcome outcome =
        connect_first(std::span(list.entries.data(), list.count), nullptr, 5, &start);
    ASSERT_GE(outcome.fd, 0) << std::strerror(outcome.error);
    EXPECT_EQ(outcome.index, 1u);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(start.seconds != 0 || start.microseconds != 0);
    close(outcome.fd);

    // Every address refusing: the last attempt's error.
    const connect_outcome none =
        connect_first(std::span(list.entries.data(), 1), nullptr, 5, nullptr);
    EXPECT_EQ(none.fd, -1);
    EXPECT_EQ(none.failed_step, connect_step::connect);
    EXPECT_EQ(none.error, ECONNREFUSED);
}

TEST(client_address_test, a_dual_stack_name_falls_back_to_ipv6_and_keeps_it) {
    if (!resolves(dual_name, AF_INET) || !resolves(dual_name, AF_INET6))
        GTEST_SKIP() << dual_name
                     << " has not both loopback addresses in this machine's hosts file";
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true});
    const std::string port = std::to_string(cache6.port());
    // Nothing listens on 127.0.0.1 at that port: the IPv4 attempt is refused.
    client_process p = start_client({"-g", "2", "-I", "3", "-h", dual_name, "-p", port, "u"});
    // The IPv4 listener may start only after the first exchange is over, or that exchange could
    // reach it. The interval of 3 s leaves time to bring it up before the second one.
    wait_until([&] { return cache6.finished() == 1; });
    // An IPv4 listener now: a client that walked the list again would reach it.
    scripted_cache cache4({.reply = ok_reply, .port = cache6.port()});
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both exchanges belong to ::1: the second one reused the address that had worked instead of
    // trying IPv4 first again.
    EXPECT_EQ(cache6.connections(), 2);
    EXPECT_EQ(cache4.connections(), 0);
}

TEST(client_address_test, ipv6_only_names_work_and_minus_4_finds_none) {
    if (!resolves(ipv6_only_name, AF_INET6))
        GTEST_SKIP() << ipv6_only_name << " is not in this machine's hosts file";
    scripted_cache cache({.reply = ok_reply, .ipv6 = true});
    const std::string port = std::to_string(cache.port());
    const client_result plain = run_client({"-h", ipv6_only_name, "-p", port, "u"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const client_result six = run_client({"-6", "-h", ipv6_only_name, "-p", port, "u"});
    EXPECT_EQ(six.status, 0) << six.err;
    const client_result four = run_client({"-4", "-h", ipv6_only_name, "-p", port, "u"});
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(four.err, std::string("client: ERROR: Cannot connect to ") + ipv6_only_name + ":" +
                            port + ": " + ipv6_only_name + " has no IPv4 address\n");
    EXPECT_EQ(cache.connections(), 2);
}

TEST(client_address_test, minus_6_picks_the_ipv6_address_of_a_dual_stack_name) {
    if (!resolves(dual_name, AF_INET) || !resolves(dual_name, AF_INET6))
        GTEST_SKIP() << dual_name
                     << " has not both loopback addresses in this machine's hosts file";
    scripted_cache cache4({.reply = ok_reply});
    // Both caches listen on the same port number, so the address family alone decides which of
    // them a run reaches.
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true, .port = cache4.port()});
    const std::string port = std::to_string(cache4.port());
    EXPECT_EQ(run_client({"-6", "-h", dual_name, "-p", port, "u"}).status, 0);
    EXPECT_EQ(run_client({"-h", dual_name, "-p", port, "u"}).status, 0);
    EXPECT_EQ(cache6.connections(), 1);  // -6
    EXPECT_EQ(cache4.connections(), 1);  // IPv4 first by default
}

// A listener that accepts nothing, with its queue filled: a new handshake is
// dropped, so a connection attempt neither completes nor is refused.
struct full_listener {
    int fd = -1;
    int port = 0;
    // These connections are held open for the life of the object, because closing them could make
    // room in the queue and let a new handshake through.
    std::vector<int> fillers;
    full_listener() {
        // The port is set by this call and used by the next, so the queue can only be filled after
        // the listener exists.
        fd = listen_unaccepted(port);
        fillers = fill_listen_queue(port);
    }
    ~full_listener() {
        for (int filler : fillers) close(filler);
        close(fd);
    }
};

TEST(client_address_test, a_connection_attempt_that_hangs_ends_at_the_limit) {
    full_listener listener;
    const long started = now_ms();
    const client_result r =
        run_client({"-T", "1", "-h", "127.0.0.1", "-p", std::to_string(listener.port), "u"});
    const long took = now_ms() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to 127.0.0.1:" + std::to_string(listener.port) +
                         ": " + std::strerror(ETIMEDOUT) + "\n");
    // The lower bound shows that the client waited for the limit of -T instead of failing early;
    // the upper one leaves ample room for a loaded machine.
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 20000);  // far below the kernel's own two minutes
}

TEST(client_address_test, a_stalled_transfer_ends_by_the_alarm_after_the_limit_set) {
    // The head is also the stall point: the cache sends exactly these bytes and then goes quiet,
    // so " and the rest" never reaches the client.
    const std::string head = "HTTP/1.0 200 OK\r\n\r\npartial";
    scripted_cache cache(
        {.reply = head + " and the rest", .stall_after = static_cast<long>(head.size())});
    const long started = now_ms();
    const client_result r = run_client({"-T", "1", "-p", std::to_string(cache.port()), "u"});
    const long took = now_ms() - started;
    EXPECT_EQ(r.status, -1);
    // The process is ended by the signal and does not exit by itself, hence status -1 above. What
    // had arrived before the stall must still have been written out, as the next check shows.
    EXPECT_EQ(r.signal, SIGALRM);
    EXPECT_EQ(r.out, head);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 20000);
}

TEST(client_address_test, a_local_name_with_both_families_binds_the_family_of_each_attempt) {
    if (!resolves(dual_name, AF_INET) || !resolves(dual_name, AF_INET6))
        GTEST_SKIP() << dual_name
                     << " has not both loopback addresses in this machine's hosts file";
    // Only ::1 listens: the IPv4 attempt (bound to 127.0.0.1) is refused and
    // the IPv6 one, bound to ::1, connects; the second exchange uses it again.
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true});
    const std::string port = std::to_string(cache6.port());
    const client_result r =
        run_client({"-g", "2", "-I", "0.01", "-l", dual_name, "-h", dual_name, "-p", port, "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both exchanges came from ::1. A source address chosen once for the IPv4 attempt and kept
    // could not have been used for the IPv6 one.
    EXPECT_EQ(cache6.peers(), (std::vector<std::string>{"::1", "::1"}));
}

TEST(client_address_test, the_connect_phase_includes_the_time_lost_on_earlier_addresses) {
    if (!resolves(dual_name, AF_INET) || !resolves(dual_name, AF_INET6))
        GTEST_SKIP() << dual_name
                     << " has not both loopback addresses in this machine's hosts file";
    // The IPv4 address hangs until the one-second limit; ::1 then connects.
    full_listener hanging;
    // The IPv6 cache takes the port number of the full IPv4 listener, since the client uses one
    // port for both addresses of the name.
    scripted_cache cache6({.reply = ok_reply, .ipv6 = true, .port = hanging.port});
    const client_result r =
        run_client({"-T", "1", "-J", "-h", dual_name, "-p", std::to_string(hanging.port), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string key = "\"connect\":";
    const std::size_t at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The value is in seconds and stod stops at the comma after it. At least 1.0 means that the
    // clock started with the hanging IPv4 attempt; measured from the ::1 attempt alone, the time
    // would be close to 0.
    EXPECT_GE(std::stod(r.out.substr(at + key.size())), 1.0) << r.out;
    EXPECT_EQ(cache6.connections(), 1);
}

}  // namespace

namespace {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

}  // namespace

TEST(client_address_test, the_name_is_looked_up_once_and_its_time_told_on_that_exchange) {
    scripted_cache cache({.reply = ok_reply});
    const std::string port = std::to_string(cache.port());
    struct row {
        const char *host;
        bool looked_up;  // the resolver is asked for the name
    };
    for (const row c : {row{"localhost", true}, row{"127.0.0.1", false}}) {
        SCOPED_TRACE(c.host);
        const client_result r =
            run_client({"-J", "-E", "-g", "3", "-I", "0.001", "-h", c.host, "-p", port, "u"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> objects = split_lines(r.out);
        ASSERT_EQ(objects.size(), 4u) << r.out;
        for (std::size_t i = 0; i < 3; ++i) {
            const nlohmann::ordered_json e = nlohmann::ordered_json::parse(objects[i]);
            // The last key, after every key there was before it.
            EXPECT_EQ(std::prev(e.end()).key(), "resolve") << objects[i];
            if (i == 0 && c.looked_up) {
                ASSERT_TRUE(e["resolve"].is_number()) << objects[i];
                EXPECT_GE(e["resolve"].get<double>(), 0.0);
                // Before the exchange's start, so outside its total.
                EXPECT_LT(e["resolve"].get<double>(), 10.0);
            } else {
                EXPECT_TRUE(e["resolve"].is_null()) << objects[i];
            }
        }
        // -E tells it once, on the first exchange, as its last line.
        const std::regex resolve_line("resolve: [0-9]+\\.[0-9]{3} ms");
        std::size_t told = 0;
        std::string before_told;
        for (const std::string &line : split_lines(r.err)) {
            if (std::regex_match(line, resolve_line)) {
                ++told;
                continue;
            }
            if (told == 0) before_told += line + "\n";
        }
        EXPECT_EQ(told, c.looked_up ? 1u : 0u) << r.err;
        if (c.looked_up) {
            EXPECT_NE(before_told.find("[1]: "), std::string::npos) << r.err;
            EXPECT_EQ(before_told.find("[2]: "), std::string::npos) << r.err;
        }
    }
}
