/*
 * Makes SIGINT set a flag and print a notice instead of killing the process, provided the signal
 * still has its default action.
 */
#include "interrupt.h"

#include <unistd.h>

volatile std::sig_atomic_t stop_requested = 0;

void on_interrupt(int) {
    stop_requested = 1;
    constexpr char message[] = "Interrupted.\n";
    // Unlike stdio, write may be called in a signal handler.
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
}

void install_interrupt_handler() {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read ends with the interrupt
    sigaction(SIGINT, &action, nullptr);
}
