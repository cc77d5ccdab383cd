#include "write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "broken_pipe.h"
#include "interrupt.h"
#include "time_limit.h"

int write_all(int fd, std::span<const char> bytes, write_target target) {
    const std::sig_atomic_t pipes_seen = broken_pipes;
    while (!bytes.empty()) {
        if (target == write_target::peer) arm_transfer_alarm();
        // A cache that has gone is an error to report, not a signal that ends the process.
        const ssize_t written = target == write_target::peer
                                    ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                    : write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR && target == write_target::file) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;  // not for a non-empty write, but never a spin
        if (broken_pipes != pipes_seen) return EPIPE;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        // A signal that cut a send short does not fail it: the interrupt or
        // the time limit ends the wait here, or the next send would wait again.
        if (!bytes.empty() && target == write_target::peer &&
            (stop_requested || transfer_timed_out))
            return EINTR;
    }
    return 0;
}
