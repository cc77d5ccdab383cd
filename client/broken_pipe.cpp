/*
 * Turns SIGPIPE from the end of the process into a notice on standard error, after which the
 * interrupted write fails with EPIPE.
 */
#include "broken_pipe.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

void on_broken_pipe(int) {
    // An array, not a pointer, so that sizeof counts the text; the write leaves out its final NUL.
    constexpr char message[] = "SIGPIPE received.\n";
    // Only async-signal-safe calls here; a failed notice has nowhere to go.
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
}

void install_pipe_handler() {
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGPIPE, &action, nullptr) != 0) {
        std::fputs("Cannot set PIPE signal.\n", stderr);
        std::exit(-1);
    }
}
