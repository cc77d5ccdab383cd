#include "reply_output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output_writer.h"
#include "time_limit.h"

namespace {

constexpr int wanted_pipe_size = 1 << 20;

// Enlarges a pipe so each splice moves more; the size it really has.
std::size_t enlarge_pipe(int fd, std::size_t fallback) {
    fcntl(fd, F_SETPIPE_SZ, wanted_pipe_size);
    const int size = fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : fallback;
}

// True when a descriptor is still free for the connection after the relay
// pipe took two: with descriptors short, the buffer serves instead.
bool descriptor_left(int fd) {
    const int probe = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    close(probe);
    return true;
}

// Moves what the relay pipe holds to standard output; 0, or the error of
// standard output. Where the kernel cannot splice into the file (one opened
// for appending, say), the bytes go through the buffer and so does the rest
// of the run.
int drain_relay(output_plan &plan, std::size_t length) {
    while (length > 0) {
        if (plan.path == output_path::splice_relay) {
            begin_output_wait();
            const ssize_t moved =
                splice(plan.relay[0], nullptr, STDOUT_FILENO, nullptr, length, SPLICE_F_MOVE);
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
            if (moved == 0) return EIO;
            if (errno != EINVAL) return errno;
            plan.path = output_path::buffered;
        }
        const ssize_t count =
            read(plan.relay[0], plan.buffer.data(), std::min(length, plan.buffer.size()));
        if (count < 0) return errno;
        if (count == 0) return EIO;
        const int error = write_output(plan.buffer.first(static_cast<std::size_t>(count)));
        if (error != 0) return error;
        length -= static_cast<std::size_t>(count);
    }
    return 0;
}

move_result read_failed() { return {-1, errno, 0}; }
move_result output_failed(int error) { return {-1, 0, error}; }

// What one try along a path did: a move, or nothing yet (standard output
// was waited for, or the path fell back to the buffer) and another try.
struct move_try {
    bool done = true;
    move_result result;
};

constexpr move_try try_again{false, {}};

// Dropped in the kernel; bytes still to be kept are read into the capture.
move_result move_discard(output_plan &plan, int socket, std::size_t wanted, bool keeping) {
    if (keeping) {
        const std::span<char> room = plan.capture->room();
        const ssize_t count = recv(socket, room.data(), std::min(wanted, room.size()), 0);
        if (count < 0) return read_failed();
        plan.capture->grew(static_cast<std::size_t>(count));
        return {count, 0, 0};
    }
    const ssize_t count = recv(socket, plan.discard_target.data(),
                               std::min(wanted, plan.discard_target.size()), MSG_TRUNC);
    if (count < 0) return read_failed();
    return {count, 0, 0};
}

// Socket to the standard output pipe in the kernel. Never blocks on the
// pipe: a full one is waited for apart, outside the time limit.
move_try move_splice_pipe(output_plan &plan, int socket, std::size_t wanted) {
    const ssize_t count =
        splice(socket, nullptr, STDOUT_FILENO, nullptr, wanted, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count >= 0) return {true, {count, 0, 0}};
    if (errno == EAGAIN) {
        wait_for_output();
        return try_again;
    }
    // The socket is ours and open: these errors are standard output's.
    if (errno == EPIPE || errno == EBADF) return {true, output_failed(errno)};
    if (errno != EINVAL) return {true, read_failed()};
    plan.path = output_path::buffered;
    return try_again;
}

// Socket to the private pipe, then on to standard output, in the kernel.
move_try move_relay(output_plan &plan, int socket, std::size_t wanted) {
    const ssize_t count = splice(socket, nullptr, plan.relay[1], nullptr, wanted, SPLICE_F_MOVE);
    if (count > 0) {
        const int error = drain_relay(plan, static_cast<std::size_t>(count));
        if (error != 0) return {true, output_failed(error)};
    }
    if (count >= 0) return {true, {count, 0, 0}};
    if (errno != EINVAL) return {true, read_failed()};
    plan.path = output_path::buffered;
    return try_again;
}

// Read into the transfer buffer (and kept from there), then written.
move_result move_buffered(output_plan &plan, int socket, std::size_t wanted, bool keeping) {
    const ssize_t count = read(socket, plan.buffer.data(), std::min(wanted, plan.buffer.size()));
    if (count < 0) return read_failed();
    const std::span<const char> bytes = plan.buffer.first(static_cast<std::size_t>(count));
    if (keeping) plan.capture->keep(bytes);
    const int error = write_output(bytes);
    if (error != 0) return output_failed(error);
    return {count, 0, 0};
}

}  // namespace

void plan_output(output_plan &plan, bool print_body) {
    struct stat status {};
    // Unknown, standard output is written to: the first write reports what is wrong.
    const bool known = print_body && fstat(STDOUT_FILENO, &status) == 0;
    const bool dev_null = known && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3) &&
                          (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY;
    if (!print_body || dev_null) {
        plan.path = output_path::discard;
        plan.splice_chunk = plan.discard_target.size();
    } else if (!known) {
        plan.path = output_path::buffered;
    } else if (S_ISFIFO(status.st_mode)) {
        plan.path = output_path::splice_pipe;
        plan.splice_chunk = enlarge_pipe(STDOUT_FILENO, plan.buffer.size());
    } else if (S_ISREG(status.st_mode) && pipe2(plan.relay, O_CLOEXEC) == 0 &&
               descriptor_left(plan.relay[0])) {
        plan.path = output_path::splice_relay;
        plan.splice_chunk = enlarge_pipe(plan.relay[1], plan.buffer.size());
    } else {
        if (plan.relay[0] >= 0) {
            close(plan.relay[0]);
            close(plan.relay[1]);
            plan.relay[0] = plan.relay[1] = -1;
        }
        plan.path = output_path::buffered;
    }
    if (plan.path == output_path::buffered) plan.splice_chunk = plan.buffer.size();
}

move_result move_once(output_plan &plan, int socket, std::size_t wanted) {
    for (;;) {
        arm_transfer_alarm();
        if (plan.progress != nullptr && !progress_wait(*plan.progress, socket, plan.capture))
            return read_failed();
        // Bytes still to be kept go through the buffer, whatever the path;
        // the kernel moves the rest.
        const bool keeping = plan.capture != nullptr && !plan.capture->full();
        move_try step;
        switch (keeping && plan.path != output_path::discard ? output_path::buffered : plan.path) {
            case output_path::discard:
                return move_discard(plan, socket, wanted, keeping);
            case output_path::splice_pipe:
                step = move_splice_pipe(plan, socket, wanted);
                break;
            case output_path::splice_relay:
                step = move_relay(plan, socket, wanted);
                break;
            case output_path::buffered:
                return move_buffered(plan, socket, wanted, keeping);
        }
        if (step.done) return step.result;
    }
}
