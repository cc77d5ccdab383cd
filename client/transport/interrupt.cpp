#include "interrupt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t interruptible_socket = -1;
volatile std::sig_atomic_t termination_requested = 0;

namespace {

// Stops the series and ends the wait under way at once (shutdown is safe here).
void stop_series() {
    stop_requested = 1;
    if (interruptible_socket >= 0) shutdown(interruptible_socket, SHUT_RD);
}

// Installs `handler` for `signal_number`, unless the signal is ignored or
// already handled. No restart: a blocked read ends with the signal.
bool install_stop_handler(int signal_number, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return true;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

void on_interrupt(int) {
    const int saved = errno;
    // A read blocked now ends with the signal; one about to start would
    // not, so its side of the connection is closed.
    stop_series();
    constexpr char message[] = "Interrupted.\n";
    // Nothing can be done here about a failed notice.
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
    errno = saved;
}

void shut_if_interrupted(int fd) {
    if (!stop_requested) return;
    const int saved = errno;
    shutdown(fd, SHUT_RD);
    errno = saved;
}

void on_termination(int) {
    const int saved = errno;
    // Ends the series as an interrupt does, silently: the run then ends by
    // this signal once its summary is out.
    termination_requested = 1;
    stop_series();
    errno = saved;
}

bool install_interrupt_handler() { return install_stop_handler(SIGINT, on_interrupt); }

bool install_termination_handler() { return install_stop_handler(SIGTERM, on_termination); }
