// When a request left, by the kernel's own stamp (SO_TIMESTAMPING's
// software stamp of a send, read from the socket's error queue): the time
// the program reads its clock before send() falls several microseconds
// before the bytes reach the device, through the system call and the TCP
// stack, which a service time of tens of microseconds cannot carry. Where
// there is no stamp (a kernel that refuses the option, or one that never
// came), the clock reading stands. Asked for by --send-stamps, since the
// error queue's read and the kernel's stamping cost CPU on every request.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

/// A send's stamp: which byte it is of (the kernel's count of the bytes
/// written since the stamps began, less one: the last byte of that send),
/// and when, by the wall clock.
struct send_stamp {
    std::uint32_t key = 0;
    std::int64_t wall_ns = 0;
};

/// One connection's stamps: which one its request waits for.
struct stamp_track {
    bool on = false;            // the kernel stamps this connection's sends
    bool wanted = false;        // its request's first send waits for its stamp
    std::uint32_t written = 0;  // bytes written since the stamps began (wrapping, as the kernel's)
    std::uint32_t key = 0;      // the key of the stamp wanted
    std::int64_t wall_ns = 0;   // that stamp once it came, else 0
};

/// Asks the kernel to stamp each send on `fd`, which must carry nothing
/// yet unsent, so that its count of bytes starts with `t`'s. `t.on` says
/// whether it agreed.
void stamps_start(int fd, stamp_track &t);

/// Notes `bytes` written by one send(); `first`: the first of a request,
/// whose stamp is then the one wanted (and an earlier request's no longer).
void stamps_note_send(stamp_track &t, std::size_t bytes, bool first);

/// Takes `s` when it is the stamp wanted; any other (a later send of the
/// same request, an earlier request's) is passed over.
bool stamps_offer(stamp_track &t, const send_stamp &s);

/// The stamp a message read from the error queue carries; false when it
/// carries none of a send (an error, another kind of stamp).
bool parse_send_stamp(msghdr &message, send_stamp &s);

/// Reads up to `at_most` stamps from `fd`'s error queue (fewer when it
/// empties) and offers each to `t`; true when the wanted one has come.
bool stamps_collect(int fd, stamp_track &t, int at_most);

/// When the request of `t` left, on the monotonic clock: its stamp, less
/// the wall clock's distance to the monotonic one, when it came; else
/// `clock_ns`, the program's reading.
std::int64_t stamped_send_ns(const stamp_track &t, std::int64_t wall_offset_ns,
                             std::int64_t clock_ns);
