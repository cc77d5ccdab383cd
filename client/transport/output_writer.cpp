/*
 * Loops until the span is empty, bracketing both the write and the poll after EAGAIN so that a
 * timer firing there is put off by on_alarm.
 */
#include "output_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "time_limit.h"

void wait_for_output() {
    begin_output_wait();
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    while (poll(&output, 1, -1) < 0 && errno == EINTR) {
    }
    end_output_wait();
}

int write_output(std::span<const char> bytes) {
    while (!bytes.empty()) {
        begin_output_wait();
        const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
        end_output_wait();
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            wait_for_output();
            continue;
        }
        if (written < 0) return errno;
        // A zero count would not shrink `bytes`, so the loop would never end.
        if (written == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}
