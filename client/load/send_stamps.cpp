#include "send_stamps.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// A software stamp of each send, without the packet's bytes, keyed by the
// byte it ends with (so that a stamp finds its request).
constexpr unsigned stamp_flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                                 SOF_TIMESTAMPING_OPT_TSONLY | SOF_TIMESTAMPING_OPT_ID;

// Room for a stamp and its extended error, with some to spare.
constexpr std::size_t control_room = 256;

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t fraction) {
    return seconds * 1'000'000'000 + fraction;
}

// The first stamp of a timestamping message's `Stamps`, the software one.
template <typename Stamps>
bool first_stamp(const cmsghdr &part, std::int64_t &wall_ns) {
    if (part.cmsg_len < CMSG_LEN(sizeof(Stamps))) return false;
    Stamps stamps{};
    std::memcpy(&stamps, CMSG_DATA(&part), sizeof stamps);
    wall_ns = nanoseconds(stamps.ts[0].tv_sec, stamps.ts[0].tv_nsec);
    return true;
}

// The software stamp of a timestamping message, in either layout.
bool software_stamp(const cmsghdr &part, std::int64_t &wall_ns) {
    if (part.cmsg_type == SO_TIMESTAMPING_OLD) return first_stamp<scm_timestamping>(part, wall_ns);
    if (part.cmsg_type == SO_TIMESTAMPING_NEW)
        return first_stamp<scm_timestamping64>(part, wall_ns);
    return false;
}

bool is_extended_error(const cmsghdr &part) {
    return (part.cmsg_level == SOL_IP && part.cmsg_type == IP_RECVERR) ||
           (part.cmsg_level == SOL_IPV6 && part.cmsg_type == IPV6_RECVERR);
}

}  // namespace

void stamps_start(int fd, stamp_track &t) {
    t = stamp_track{};
    const int flags = static_cast<int>(stamp_flags);
    t.on = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

void stamps_note_send(stamp_track &t, std::size_t bytes, bool first) {
    if (bytes == 0) return;
    const auto count = static_cast<std::uint32_t>(bytes);
    if (first) {
        t.wanted = t.on;
        t.key = t.written + count - 1;
        t.wall_ns = 0;
    }
    t.written += count;
}

bool stamps_offer(stamp_track &t, const send_stamp &s) {
    if (!t.wanted || s.key != t.key) return false;
    t.wanted = false;
    t.wall_ns = s.wall_ns;
    return true;
}

bool parse_send_stamp(msghdr &message, send_stamp &s) {
    bool stamped = false;
    bool keyed = false;
    for (cmsghdr *part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET) {
            stamped = software_stamp(*part, s.wall_ns) && s.wall_ns != 0;
        } else if (is_extended_error(*part) &&
                   part->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(part), sizeof error);
            keyed = error.ee_errno == ENOMSG && error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING &&
                    error.ee_info == SCM_TSTAMP_SND;
            s.key = error.ee_data;
        }
    }
    return stamped && keyed;
}

bool stamps_collect(int fd, stamp_track &t, int at_most) {
    for (int i = 0; i < at_most; ++i) {
        alignas(cmsghdr) std::array<char, control_room> control{};
        msghdr message{};
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        send_stamp s;
        if (parse_send_stamp(message, s)) stamps_offer(t, s);
    }
    return !t.wanted && t.wall_ns != 0;
}

std::int64_t stamped_send_ns(const stamp_track &t, std::int64_t wall_offset_ns,
                             std::int64_t clock_ns) {
    if (t.wanted || t.wall_ns == 0) return clock_ns;
    return t.wall_ns - wall_offset_ns;
}
