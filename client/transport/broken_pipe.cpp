#include "broken_pipe.h"

#include <unistd.h>

#include <cerrno>

volatile std::sig_atomic_t broken_pipes = 0;

namespace {

// Set when the last notice could not be written because standard error is a
// broken pipe: the signal that write raised arrives as the next invocation.
volatile std::sig_atomic_t notice_raised_echo = 0;

}  // namespace

void on_broken_pipe(int) {
    // Only async-signal-safe calls here, and the interrupted code's errno kept.
    const int saved_errno = errno;
    if (notice_raised_echo) {
        notice_raised_echo = 0;
    } else {
        broken_pipes = broken_pipes + 1;
        constexpr char message[] = "SIGPIPE received.\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0 && errno == EPIPE)
            notice_raised_echo = 1;
    }
    errno = saved_errno;
}

bool install_pipe_handler() {
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}
