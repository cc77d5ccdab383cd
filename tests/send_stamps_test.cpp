// The kernel's stamps of a load run's sends: which request each belongs
// to when a connection carries many, the messages that carry one, and the
// stamps of a real loopback connection found by their requests.
#include "send_stamps.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "wait.h"

namespace {

// ---- Pairing ----

// One step on a connection: a send of `bytes` (the first of its request or
// not), or a stamp with `key` offered.
struct step {
    enum { send, stamp } kind;
    std::uint32_t value;
    bool first = false;
};

struct pairing_case {
    std::string name;
    std::uint32_t written_before;  // the connection's count before the steps
    std::vector<step> steps;
    std::uint32_t taken_key;  // the stamp that must be taken; none: UINT32_MAX
};

constexpr std::uint32_t none = UINT32_MAX;

std::vector<pairing_case> pairing_cases() {
    return {
        {"one send", 0, {{step::send, 87, true}, {step::stamp, 86}}, 86},
        {"the next request's stamp, not the last one's",
         0,
         {{step::send, 87, true},
          {step::stamp, 86},
          {step::send, 90, true},
          {step::stamp, 86},
          {step::stamp, 176}},
         176},
        {"an earlier request's stamp late",
         0,
         {{step::send, 87, true}, {step::send, 90, true}, {step::stamp, 86}},
         none},
        {"a request in two sends: the first one's",
         0,
         {{step::send, 10, true}, {step::send, 77}, {step::stamp, 86}, {step::stamp, 9}},
         9},
        {"the count wrapped", 0xffffff00u, {{step::send, 0x200, true}, {step::stamp, 0xff}}, 0xff},
        {"a stamp one byte off", 100, {{step::send, 50, true}, {step::stamp, 148}}, none},
        {"a first send of nothing",
         0,
         {{step::send, 0, true}, {step::send, 40, true}, {step::stamp, 39}},
         39},
    };
}

TEST(send_stamps_test, a_stamp_pairs_with_its_own_requests_first_send) {
    for (const pairing_case &c : pairing_cases()) {
        stamp_track t;
        t.on = true;
        t.written = c.written_before;
        std::int64_t taken_at = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step &s = c.steps[i];
            // Each stamp a time of its own, to tell which was taken.
            const auto at = static_cast<std::int64_t>(1000 + i);
            if (s.kind == step::send)
                stamps_note_send(t, s.value, s.first);
            else if (stamps_offer(t, send_stamp{s.value, at}))
                taken_at = at;
        }
        std::int64_t expected_at = 0;
        for (std::size_t i = 0; i < c.steps.size() && c.taken_key != none; ++i)
            if (c.steps[i].kind == step::stamp && c.steps[i].value == c.taken_key)
                expected_at = static_cast<std::int64_t>(1000 + i);
        EXPECT_EQ(taken_at, expected_at) << c.name;
        EXPECT_EQ(t.wall_ns, expected_at) << c.name;
        const std::int64_t clock = 5;
        EXPECT_EQ(stamped_send_ns(t, 7, clock), expected_at != 0 ? expected_at - 7 : clock)
            << c.name;
    }
}

TEST(send_stamps_test, without_stamps_the_clock_reading_stands) {
    stamp_track t;  // the kernel refused them
    stamps_note_send(t, 87, true);
    EXPECT_FALSE(t.wanted);
    EXPECT_FALSE(stamps_offer(t, send_stamp{86, 1000}));
    EXPECT_EQ(stamped_send_ns(t, 7, 5), 5);
}

// ---- Messages ----

struct message_parts {
    bool stamp = true;
    int stamp_type = SO_TIMESTAMPING_OLD;
    std::int64_t stamp_ns = 1'700'000'000'123'456'789;
    bool error = true;
    int error_level = SOL_IP;
    std::uint32_t ee_errno = ENOMSG;
    std::uint8_t origin = SO_EE_ORIGIN_TIMESTAMPING;
    std::uint32_t info = SCM_TSTAMP_SND;
    std::uint32_t key = 4242;
};

struct built_message {
    alignas(cmsghdr) char control[256] = {};
    msghdr header{};
};

// The error queue's message of `parts`, cmsg after cmsg as the kernel lays them out.
void build(built_message &m, const message_parts &parts) {
    std::size_t used = 0;
    const auto append = [&m, &used](int level, int type, const void *data, std::size_t size) {
        auto *part = reinterpret_cast<cmsghdr *>(m.control + used);
        part->cmsg_level = level;
        part->cmsg_type = type;
        part->cmsg_len = CMSG_LEN(size);
        std::memcpy(CMSG_DATA(part), data, size);
        used += CMSG_SPACE(size);
    };
    if (parts.stamp) {
        timespec stamps[3] = {};
        stamps[0].tv_sec = static_cast<time_t>(parts.stamp_ns / 1'000'000'000);
        stamps[0].tv_nsec = static_cast<long>(parts.stamp_ns % 1'000'000'000);
        append(SOL_SOCKET, parts.stamp_type, stamps, sizeof stamps);
    }
    if (parts.error) {
        sock_extended_err error{};
        error.ee_errno = parts.ee_errno;
        error.ee_origin = parts.origin;
        error.ee_info = parts.info;
        error.ee_data = parts.key;
        append(parts.error_level, parts.error_level == SOL_IP ? IP_RECVERR : IPV6_RECVERR, &error,
               sizeof error);
    }
    m.header.msg_control = m.control;
    m.header.msg_controllen = used;
}

TEST(send_stamps_test, only_a_software_stamp_of_a_send_is_read) {
    struct message_case {
        std::string name;
        message_parts parts;
        bool read;
    };
    const std::vector<message_case> cases = {
        {"a stamp of a send", {}, true},
        {"its 64-bit form", {.stamp_type = SO_TIMESTAMPING_NEW}, true},
        {"on an IPv6 socket", {.error_level = SOL_IPV6}, true},
        {"no stamp", {.stamp = false}, false},
        {"no key", {.error = false}, false},
        {"a stamp when the peer acknowledged", {.info = SCM_TSTAMP_ACK}, false},
        {"a stamp of the packet scheduler", {.info = SCM_TSTAMP_SCHED}, false},
        {"an error of the connection",
         {.ee_errno = ECONNREFUSED, .origin = SO_EE_ORIGIN_ICMP},
         false},
        {"a copy's completion", {.origin = SO_EE_ORIGIN_ZEROCOPY}, false},
        {"a hardware stamp only", {.stamp_ns = 0}, false},
    };
    for (const message_case &c : cases) {
        built_message m;
        build(m, c.parts);
        send_stamp s;
        ASSERT_EQ(parse_send_stamp(m.header, s), c.read) << c.name;
        if (!c.read) continue;
        EXPECT_EQ(s.key, c.parts.key) << c.name;
        EXPECT_EQ(s.wall_ns, c.parts.stamp_ns) << c.name;
    }
}

// ---- A real connection ----

std::int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A loopback connection and its accepted end.
struct connection_pair {
    int client = -1;
    int server = -1;
    connection_pair() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            close(listener);
            return;
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~connection_pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    connection_pair(const connection_pair &) = delete;
    connection_pair &operator=(const connection_pair &) = delete;
};

// Sends `bytes` bytes as one send() and notes it; the wall clock before and after.
void send_noted(int fd, stamp_track &t, std::size_t bytes, bool first, std::int64_t &before,
                std::int64_t &after) {
    const std::string data(bytes, 'r');
    before = wall_ns();
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    after = wall_ns();
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes));
    stamps_note_send(t, bytes, first);
}

bool error_queue_empty(int fd) {
    pollfd wait{fd, 0, 0};
    return poll(&wait, 1, 0) == 0 || (wait.revents & POLLERR) == 0;
}

TEST(send_stamps_test, each_request_on_a_connection_gets_its_own_sends_stamp) {
    const connection_pair pair;
    ASSERT_GE(pair.server, 0) << std::strerror(errno);
    stamp_track t;
    stamps_start(pair.client, t);
    if (!t.on) GTEST_SKIP() << "this kernel stamps no sends: " << std::strerror(errno);
    std::int64_t before = 0;
    std::int64_t after = 0;
    // The first request in one send, its stamp read at once as the load loop does.
    send_noted(pair.client, t, 87, true, before, after);
    ASSERT_TRUE(wait_until([&] { return stamps_collect(pair.client, t, 1); }));
    EXPECT_GE(t.wall_ns, before);
    EXPECT_LE(t.wall_ns, after);
    // The second in two sends, the stamps read only after both: the one
    // taken is the first send's, made before the second send began.
    std::int64_t second_before = 0;
    std::int64_t second_after = 0;
    send_noted(pair.client, t, 40, true, before, after);
    send_noted(pair.client, t, 50, false, second_before, second_after);
    ASSERT_TRUE(wait_until([&] { return stamps_collect(pair.client, t, 16); }));
    EXPECT_GE(t.wall_ns, before);
    EXPECT_LE(t.wall_ns, after);
    EXPECT_LT(t.wall_ns, second_before);
    // Whatever the queue held is read: it keeps no EPOLLERR up.
    ASSERT_TRUE(wait_until([&] {
        stamps_collect(pair.client, t, 16);
        return error_queue_empty(pair.client);
    }));
    // A third whose stamp comes while a fourth is on its way: the fourth
    // takes its own, never the third's.
    send_noted(pair.client, t, 30, true, before, after);
    send_noted(pair.client, t, 20, true, second_before, second_after);
    ASSERT_TRUE(wait_until([&] { return stamps_collect(pair.client, t, 16); }));
    EXPECT_GE(t.wall_ns, second_before);
    EXPECT_LE(t.wall_ns, second_after);
}

}  // namespace
