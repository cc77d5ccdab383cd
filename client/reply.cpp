#include "reply.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "messages.h"
#include "timed_io.h"
#include "transfer_buffer.h"

std::array<char, transfer_buffer_size> transfer_buffer;

namespace {

// What a discarding receive names as its buffer. TCP drops the bytes without
// writing here, so the pages are never touched; only its size counts: one
// call may drop this much.
std::array<char, 1 << 20> discard_target;

enum class output_path {
    discard,       // read in the kernel and dropped
    splice_pipe,   // standard output is a pipe: socket to pipe in the kernel
    splice_relay,  // socket to a private pipe to standard output, all in the kernel
    buffered,      // read into the transfer buffer, then written
};

output_path path = output_path::buffered;
bool keep_start = false;
std::array<char, kept_limit> kept;
std::size_t kept_length = 0;
// Where the arrival of the current reply's first byte is noted, until it is.
time_pair *first_byte_slot = nullptr;
int relay[2] = {-1, -1};
// Bytes one call may move, set by the output path.
std::size_t splice_chunk = transfer_buffer_size;

constexpr int wanted_pipe_size = 1 << 20;

// Enlarges a pipe so each splice moves more; the size it really has.
std::size_t enlarge_pipe(int fd) {
    fcntl(fd, F_SETPIPE_SZ, wanted_pipe_size);
    const int size = fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : transfer_buffer_size;
}

[[noreturn]] void output_failed() { fail_errno("client: ERROR: write to standard output"); }

// Waits until standard output takes bytes again: a full pipe, or one its
// owner set to non-blocking. The cache is not waited for meanwhile, so the
// time limit does not run.
void wait_for_output() {
    begin_output_wait();
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    while (poll(&output, 1, -1) < 0 && errno == EINTR) {
    }
    end_output_wait();
}

void write_out(const char *data, std::size_t length) {
    while (length > 0) {
        begin_output_wait();
        const ssize_t written = write(STDOUT_FILENO, data, length);
        end_output_wait();
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            wait_for_output();
            continue;
        }
        if (written <= 0) output_failed();
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void keep(const char *data, std::size_t length) {
    const std::size_t room = kept.size() - kept_length;
    const std::size_t taken = length < room ? length : room;
    std::copy_n(data, taken, kept.data() + kept_length);
    kept_length += taken;
}

// How many bytes the next call may ask for: `limit` < 0 means no limit.
std::size_t next_request(std::int64_t limit, std::int64_t moved, std::size_t chunk) {
    if (limit < 0) return chunk;
    return static_cast<std::size_t>(
        std::min<std::int64_t>(limit - moved, static_cast<std::int64_t>(chunk)));
}

// Moves what the relay pipe holds to standard output. Where the kernel cannot
// splice into the file (one opened for appending, say), the bytes go through
// the buffer and so does the rest of the run.
void drain_relay(std::size_t length) {
    while (length > 0) {
        if (path == output_path::splice_relay) {
            begin_output_wait();
            const ssize_t moved =
                splice(relay[0], nullptr, STDOUT_FILENO, nullptr, length, SPLICE_F_MOVE);
            end_output_wait();
            if (moved > 0) {
                length -= static_cast<std::size_t>(moved);
                continue;
            }
            if (moved < 0 && errno == EINTR) continue;
            if (moved < 0 && errno == EAGAIN) {
                wait_for_output();
                continue;
            }
            if (moved == 0 || errno != EINVAL) output_failed();
            path = output_path::buffered;
        }
        const ssize_t count =
            read(relay[0], transfer_buffer.data(), std::min(length, transfer_buffer.size()));
        if (count <= 0) output_failed();
        write_out(transfer_buffer.data(), static_cast<std::size_t>(count));
        length -= static_cast<std::size_t>(count);
    }
}

// One move of at most `wanted` bytes from the socket; the count, 0 at the end
// of the reply, or -1 after an error, which ends the reply like its end.
ssize_t move_once(int socket, std::size_t wanted) {
    for (;;) {
        arm_transfer_alarm();
        ssize_t count = 0;
        switch (path) {
            case output_path::discard:
                if (keep_start && kept_length < kept.size()) {
                    count = recv(socket, kept.data() + kept_length,
                                 std::min(wanted, kept.size() - kept_length), 0);
                    if (count > 0) kept_length += static_cast<std::size_t>(count);
                    return count;
                }
                return recv(socket, discard_target.data(), std::min(wanted, discard_target.size()),
                            MSG_TRUNC);
            case output_path::splice_pipe:
                // Never blocks on the pipe: a full one is waited for apart,
                // outside the time limit.
                count = splice(socket, nullptr, STDOUT_FILENO, nullptr, wanted,
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (count >= 0) return count;
                if (errno == EAGAIN) {
                    wait_for_output();
                    break;
                }
                // The socket is ours and open: these errors are standard output's.
                if (errno == EPIPE || errno == EBADF) output_failed();
                if (errno != EINVAL) return count;
                path = output_path::buffered;
                break;
            case output_path::splice_relay:
                count = splice(socket, nullptr, relay[1], nullptr, wanted, SPLICE_F_MOVE);
                if (count > 0) drain_relay(static_cast<std::size_t>(count));
                if (count >= 0 || errno != EINVAL) return count;
                path = output_path::buffered;
                break;
            case output_path::buffered:
                count =
                    read(socket, transfer_buffer.data(), std::min(wanted, transfer_buffer.size()));
                if (count > 0) write_out(transfer_buffer.data(), static_cast<std::size_t>(count));
                return count;
        }
    }
}

int reply_error = 0;

void note_first_byte() {
    if (first_byte_slot == nullptr) return;
    monotonic_time(first_byte_slot);
    first_byte_slot = nullptr;
}

// Moves reply bytes until the end of the connection or until `limit` bytes
// (< 0: no limit) have moved; the count moved.
std::int64_t move_bytes(int socket, std::int64_t limit) {
    std::int64_t moved = 0;
    while (limit < 0 || moved < limit) {
        const ssize_t count = move_once(socket, next_request(limit, moved, splice_chunk));
        if (count <= 0) {
            if (count < 0) reply_error = errno;
            break;
        }
        note_first_byte();
        moved += count;
    }
    return moved;
}

// The head (and a chunked body) is read through the buffer so its framing
// can be followed; a counted or unframed body then moves like any reply.
std::int64_t copy_framed(int socket, reply_framing *framing) {
    if (framing == nullptr) return move_bytes(socket, -1);
    std::int64_t received = 0;
    for (;;) {
        switch (framing->state) {
            case framing_state::complete:
                return received;
            case framing_state::until_close:
                return received + move_bytes(socket, -1);
            case framing_state::counted_body: {
                const std::int64_t moved = move_bytes(socket, framing->remaining);
                framing->remaining -= moved;
                if (framing->remaining == 0) framing->state = framing_state::complete;
                return received + moved;
            }
            default:
                break;
        }
        const ssize_t count = timed_read(socket, transfer_buffer.data(), transfer_buffer.size());
        if (count <= 0) {
            if (count < 0) reply_error = errno;
            return received;
        }
        note_first_byte();
        const std::size_t kept_now =
            framing_feed(*framing, {transfer_buffer.data(), static_cast<std::size_t>(count)});
        received += static_cast<std::int64_t>(kept_now);
        if (keep_start) keep(transfer_buffer.data(), kept_now);
        if (path != output_path::discard) write_out(transfer_buffer.data(), kept_now);
    }
}

// True when a descriptor is still free for the connection after the relay
// pipe took two: with descriptors short, the buffer serves instead.
bool descriptor_left() {
    const int probe = fcntl(relay[0], F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    close(probe);
    return true;
}

}  // namespace

void prepare_reply_output(bool print_body, bool keep_reply_start) {
    keep_start = keep_reply_start;
    struct stat status {};
    if (!print_body) {
        path = output_path::discard;
        splice_chunk = discard_target.size();
    } else if (fstat(STDOUT_FILENO, &status) != 0) {
        // The first write reports what is wrong with standard output.
        path = output_path::buffered;
    } else if (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3) &&
               (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
        path = output_path::discard;  // /dev/null, open for writing
        splice_chunk = discard_target.size();
    } else if (S_ISFIFO(status.st_mode)) {
        path = output_path::splice_pipe;
        splice_chunk = enlarge_pipe(STDOUT_FILENO);
    } else if (S_ISREG(status.st_mode) && pipe2(relay, O_CLOEXEC) == 0 && descriptor_left()) {
        path = output_path::splice_relay;
        splice_chunk = enlarge_pipe(relay[1]);
    } else {
        if (relay[0] >= 0) {
            close(relay[0]);
            close(relay[1]);
            relay[0] = relay[1] = -1;
        }
        path = output_path::buffered;
    }
}

std::string_view kept_reply_start() { return {kept.data(), kept_length}; }

void forget_kept_reply() { kept_length = 0; }

reply_copy copy_reply(int socket, reply_framing *framing, time_pair *first_byte) {
    kept_length = 0;
    reply_error = 0;
    first_byte_slot = first_byte;
    reply_copy result;
    result.bytes = copy_framed(socket, framing);
    result.error = reply_error;
    first_byte_slot = nullptr;
    return result;
}
