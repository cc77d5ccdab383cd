#include "interrupt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t interruptible_socket = -1;

void on_interrupt(int) {
    const int saved = errno;
    stop_requested = 1;
    // A read blocked now ends with the signal; one about to start would
    // not, so its side of the connection is closed (shutdown is safe here).
    if (interruptible_socket >= 0) shutdown(interruptible_socket, SHUT_RD);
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

bool install_interrupt_handler() {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return true;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read ends with the interrupt
    return sigaction(SIGINT, &action, nullptr) == 0;
}
